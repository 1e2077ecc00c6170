// The four kinds of output.
#include "frame_sink.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace mjpeg_encode {

namespace {

// Chooses the output form from its name and writes compressed frames in that form. OutputKindOf
// classifies the name with the help of ParseSequencePattern, and OpenFrameSink builds the matching
// sink. The file sinks create their files inside Write, so a run without frames touches nothing on
// disk. Callers write frames in order, call Finish once after the last, and read the sink's
// problem text when either returns false.
constexpr int kMaxSequenceDigits = 20;

bool EndsWithIgnoringCase(const std::string& name, const std::string& ending) {
  if (name.size() < ending.size()) return false;
  // Comparing from the back lines up the endings; the size test above keeps the reversed walk
  // inside `name`.
  return std::equal(ending.rbegin(), ending.rend(), name.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Reads errno, so it has to be called before anything else can change it.
std::string CannotWrite(const std::string& name) {
  return "cannot write '" + name + "': " + std::strerror(errno);
}

bool WriteAll(std::FILE* file, const uint8_t* data, size_t size) {
  return std::fwrite(data, 1, size, file) == size;
}

// Frames back to back, into standard output or into a file created with
// the first frame.
class StreamSink : public FrameSink {
 public:
  StreamSink(std::FILE* file, std::string name, bool ownsFile, OutputRules rules = {})
      : file_(file), name_(std::move(name)), ownsFile_(ownsFile), rules_(std::move(rules)) {}
  // Closes a file that Finish did not reach; standard output is not owned and stays open.
  ~StreamSink() override {
    if (ownsFile_) std::fclose(file_);
  }
  bool Write(const uint8_t* jpeg, size_t size) override {
    // A null file means that no frame has arrived yet, as standard output is passed in already
    // open.
    if (file_ == nullptr) {
      file_ = CreateOutputFile(name_, rules_, &problem_);
      if (file_ == nullptr) return false;
      ownsFile_ = true;
    }
    if (WriteAll(file_, jpeg, size)) return true;
    problem_ = CannotWrite(name_);
    return false;
  }
  bool Finish() override {
    if (file_ == nullptr) return true;
    // Standard output is not closed here, so the flush is what brings its late write errors to
    // light.
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = !ownsFile_ || std::fclose(file_) == 0;
    // The file is gone after fclose even if that failed, so the destructor must not close it
    // again.
    ownsFile_ = false;
    if (flushed && closed) return true;
    problem_ = CannotWrite(name_);
    return false;
  }

 private:
  std::FILE* file_;
  std::string name_;
  bool ownsFile_;
  OutputRules rules_;
};

// Writes each frame to a file of its own, opened and closed within Write, so nothing is pending
// when Finish is called.
class SequenceSink : public FrameSink {
 public:
  SequenceSink(SequencePattern pattern, OutputRules rules, uint64_t first)
      : pattern_(std::move(pattern)), rules_(std::move(rules)), next_(first) {}
  bool Write(const uint8_t* jpeg, size_t size) override {
    const std::string name = pattern_.NameOf(next_);
    // The rules are applied again for each name, since the check before the run covers just the
    // first.
    std::FILE* file = CreateOutputFile(name, rules_, &problem_);
    if (file == nullptr) return false;
    bool written = WriteAll(file, jpeg, size);
    // Buffered data may reach the disk only at closing, so a failed close counts as a failed
    // write.
    if (std::fclose(file) != 0) written = false;
    if (!written) {
      problem_ = CannotWrite(name);
      return false;
    }
    // The number advances only after a complete file.
    ++next_;
    return true;
  }
  bool Finish() override { return true; }

 private:
  SequencePattern pattern_;
  OutputRules rules_;
  uint64_t next_;
};

// An AVI file, created with the first frame.
class AviSink : public FrameSink {
 public:
  AviSink(std::string name, const AviStreamInfo& info, uint64_t sizeLimit, OutputRules rules)
      : name_(std::move(name)), info_(info), sizeLimit_(sizeLimit), rules_(std::move(rules)) {}
  ~AviSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Write(const uint8_t* jpeg, size_t size) override {
    if (!writer_ && !Begin()) return false;
    switch (writer_->AddFrame(jpeg, size)) {
      case AviWriter::AddResult::Written:
        return true;
      case AviWriter::AddResult::WouldPassLimit:
        // The frame that would not fit is left out and the file remains valid for finishing, so
        // this message tells how many frames it holds.
        problem_ = "stopped before frame " + std::to_string(writer_->FrameCount()) + ": '" +
                   name_ + "' would pass the " + LimitText() +
                   " that classic AVI players accept; it holds the " +
                   std::to_string(writer_->FrameCount()) +
                   " frames before. Write a .mjpeg stream or numbered JPEG files for longer "
                   "recordings, or lower --quality";
        return false;
      case AviWriter::AddResult::WriteFailed:
        break;
    }
    problem_ = "cannot write '" + name_ + "': " + writer_->Failure();
    return false;
  }
  bool Finish() override {
    // Without a writer no file was begun, so there is nothing to complete.
    if (!writer_) return true;
    // The writer still needs the open file to complete it, so closing comes second.
    bool finished = writer_->Finish();
    if (std::fclose(file_) != 0) finished = false;
    file_ = nullptr;
    if (!finished) problem_ = "cannot finish '" + name_ + "': " + writer_->Failure();
    return finished;
  }

 private:
  bool Begin() {
    file_ = CreateOutputFile(name_, rules_, &problem_);
    if (file_ == nullptr) return false;
    // The writer works on the file but the sink closes it, in Finish or in the destructor.
    writer_ = std::make_unique<AviWriter>(file_, info_, sizeLimit_);
    if (writer_->Begin()) return true;
    problem_ = "cannot write '" + name_ + "': " + writer_->Failure();
    return false;
  }

  // Whole multiples of kClassicAviLimit are shown as a GiB count, other limits in bytes.
  std::string LimitText() const {
    const uint64_t limit = writer_->SizeLimit();
    if (limit % kClassicAviLimit == 0) {
      return std::to_string(limit / kClassicAviLimit) + " GiB limit";
    }
    return std::to_string(limit) + "-byte limit";
  }

  std::string name_;
  AviStreamInfo info_;
  uint64_t sizeLimit_;
  OutputRules rules_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<AviWriter> writer_;  // made with the file, at the first frame
};

}  // namespace

// Pads with zeros up to `digits` and never cuts: with 5 digits, 42 becomes 00042 and 1234567 stays
// whole. Zero digits means no padding.
std::string SequencePattern::NameOf(uint64_t index) const {
  std::string number = std::to_string(index);
  if (number.size() < static_cast<size_t>(digits)) {
    number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  }
  return prefix + number + suffix;
}

// Copies characters into the prefix until the one conversion is found, then into the suffix. An
// empty result has two meanings: with `error` set the pattern is malformed, with `error` untouched
// the name has no conversion at all.
std::optional<SequencePattern> ParseSequencePattern(const std::string& name, std::string* error) {
  SequencePattern pattern;
  bool found = false;
  std::string* text = &pattern.prefix;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      text->push_back(name[i]);
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      text->push_back('%');
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    const std::string width = name.substr(i + 1, end - i - 1);
    // The length is tested before stoi runs, so a long digit string cannot overflow it. \"05\" and
    // \"020\" pass; \"5\", \"0\" and \"021\" do not.
    const bool zeroPadded = width.size() >= 2 && width.size() <= 3 && width[0] == '0' &&
                            std::stoi(width) >= 1 && std::stoi(width) <= kMaxSequenceDigits;
    const bool wellFormed = end < name.size() && name[end] == 'd' && (width.empty() || zeroPadded);
    // A second conversion is refused too, as a name has room for one number.
    if (!wellFormed || found) {
      *error = "'" + name + "' is not a numbered file pattern: use one conversion, %d or %0Nd "
               "with N up to " + std::to_string(kMaxSequenceDigits) +
               " such as %05d (and %% for a percent sign)";
      return std::nullopt;
    }
    pattern.digits = width.empty() ? 0 : std::stoi(width);
    found = true;
    text = &pattern.suffix;
    // Leaves the index on the 'd', which the loop's increment then steps over.
    i = end;
  }
  if (!found) return std::nullopt;
  return pattern;
}

std::optional<OutputKind> OutputKindOf(const std::string& name, std::string* error) {
  if (name == "-") return OutputKind::StandardOutput;
  // Cleared so that text found here after parsing can come only from a malformed pattern, not from
  // an earlier call.
  error->clear();
  const bool jpegName = EndsWithIgnoringCase(name, ".jpg") || EndsWithIgnoringCase(name, ".jpeg");
  // Patterns are tested before plain endings; otherwise frame_%05d.jpg would be taken for a single
  // JPEG.
  if (ParseSequencePattern(name, error)) {
    if (jpegName) return OutputKind::Sequence;
    *error = "'" + name + "' numbers JPEG files: end it in .jpg or .jpeg, as in frame_%05d.jpg "
             "(a .avi or .mjpeg output holds all the frames in one file)";
    return std::nullopt;
  }
  if (!error->empty()) return std::nullopt;
  if (jpegName) return OutputKind::SingleJpeg;
  if (EndsWithIgnoringCase(name, ".avi")) return OutputKind::Avi;
  if (EndsWithIgnoringCase(name, ".mjpeg") || EndsWithIgnoringCase(name, ".mjpg")) {
    return OutputKind::Stream;
  }
  *error = "cannot tell what to write from the name '" + name +
           "': use a name ending in .avi, .mjpeg or .mjpg, a numbered pattern such as "
           "frame_%05d.jpg, a .jpg name for one frame, or - for standard output";
  return std::nullopt;
}

std::unique_ptr<FrameSink> OpenFrameSink(const std::string& name, const AviStreamInfo& info,
                                         uint64_t aviSizeLimit, const OutputRules& rules,
                                         std::string* error, uint64_t startNumber) {
  const std::optional<OutputKind> kind = OutputKindOf(name, error);
  if (!kind) return nullptr;
  if (*kind == OutputKind::StandardOutput) {
#ifdef _WIN32
    // In text mode Windows would expand each 0x0A byte to two bytes and corrupt the JPEG data.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return std::make_unique<StreamSink>(stdout, "standard output", false);
  }
  if (*kind == OutputKind::Sequence) {
    return std::make_unique<SequenceSink>(*ParseSequencePattern(name, error), rules, startNumber);
  }
  // The null file makes StreamSink create it on the first Write.
  if (*kind == OutputKind::Stream || *kind == OutputKind::SingleJpeg)
    return std::make_unique<StreamSink>(nullptr, name, false, rules);
  return std::make_unique<AviSink>(name, info, aviSizeLimit, rules);
}

}  // namespace mjpeg_encode
