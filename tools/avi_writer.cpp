// Motion-JPEG in a classic AVI file.
#include "avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace mjpeg_encode {

namespace {

// Writes one Motion-JPEG stream as a header, frame chunks and a trailing idx1 index. Begin puts
// down a provisional header, AddFrame appends a chunk and keeps its index entry in memory, and
// Finish writes the index and then overwrites the header with the final counts. The calls must
// come in that order, because each one writes at the file's current position. The running totals
// supply both the header fields and the offsets in the index.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kIndexEntryBytes = 16;
// The movi list's type field, where idx1 offsets count from.
constexpr uint64_t kMoviTypeOffset = kAviHeaderBytes - 4;

class LittleEndianBuffer {
 public:
  // Keeps the low 16 bits only: 0x1234 is stored as 34 12.
  void U16(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
  }
  // Takes 64 bits so that callers need no casts, but stores only the low 32; a value that may be
  // larger has to be capped first.
  void U32(uint64_t value) {
    U16(static_cast<uint32_t>(value & 0xFFFF));
    U16(static_cast<uint32_t>(value >> 16 & 0xFFFF));
  }
  // The array of five is four characters and the terminator, which is not copied. A literal of
  // another length does not compile.
  void FourCc(const char (&code)[5]) { bytes_.insert(bytes_.end(), code, code + 4); }
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// RIFF chunks start at even offsets: 5 becomes 6, while 6 stays 6.
uint64_t Padded(uint64_t size) { return size + (size & 1); }

}  // namespace

// The totals change field values but never the length, which is what lets Finish replace the
// header in place.
std::vector<uint8_t> BuildAviHeader(const AviStreamInfo& info, const AviTotals& totals) {
  const double framesPerSecond = info.rate.PerSecond();
  const uint64_t microsecondsPerFrame = static_cast<uint64_t>(std::llround(1e6 / framesPerSecond));
  // The worst case, as if every frame were the largest: 100000 bytes at 25 frames per second give
  // 2500000. Capped to fit its 32-bit field.
  const uint64_t bytesPerSecond = std::min<uint64_t>(
      UINT32_MAX, static_cast<uint64_t>(std::ceil(totals.largestFrame * framesPerSecond)));
  const uint32_t suggestedBuffer = totals.largestFrame + kChunkHeaderBytes;

  LittleEndianBuffer out;
  out.FourCc("RIFF");
  // A RIFF size leaves out its own eight bytes, the code and the size field.
  out.U32(totals.fileBytes - 8);
  out.FourCc("AVI ");
  out.FourCc("LIST");
  out.U32(192);  // hdrl: its type, avih (8 + 56) and the strl list (12 + 116)
  out.FourCc("hdrl");

  out.FourCc("avih");
  out.U32(56);
  out.U32(std::min<uint64_t>(microsecondsPerFrame, UINT32_MAX));
  out.U32(bytesPerSecond);
  out.U32(0);  // padding granularity
  out.U32(kAvifHasIndex);
  out.U32(totals.frames);
  out.U32(0);  // initial frames
  out.U32(1);  // streams
  out.U32(suggestedBuffer);
  out.U32(info.width);
  out.U32(info.height);
  out.Zeros(16);

  out.FourCc("LIST");
  out.U32(116);  // strl: its type, strh (8 + 56) and strf (8 + 40)
  out.FourCc("strl");
  out.FourCc("strh");
  out.U32(56);
  out.FourCc("vids");
  out.FourCc("MJPG");
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  out.U32(0);  // initial frames
  out.U32(info.rate.denominator);  // scale
  out.U32(info.rate.numerator);    // rate: rate / scale frames per second
  out.U32(0);                      // start
  out.U32(totals.frames);          // length
  out.U32(suggestedBuffer);
  out.U32(UINT32_MAX);  // quality: the default
  out.U32(0);           // sample size: varies per frame
  out.U16(0);           // frame rectangle: left, top, right, bottom
  out.U16(0);
  // A width of 40000 is cut to 32767 here; the avih and strf fields still carry the full size.
  out.U16(std::min<uint32_t>(info.width, INT16_MAX));  // signed 16-bit fields
  out.U16(std::min<uint32_t>(info.height, INT16_MAX));

  out.FourCc("strf");
  out.U32(40);
  out.U32(40);  // BITMAPINFOHEADER size
  out.U32(info.width);
  out.U32(info.height);
  out.U16(1);   // planes
  out.U16(24);  // bits per pixel once decoded
  out.FourCc("MJPG");
  out.U32(std::min<uint64_t>(UINT32_MAX, uint64_t{info.width} * info.height * 3));
  out.Zeros(16);  // pixels per metre, colours used and important

  out.FourCc("LIST");
  out.U32(totals.moviBytes);
  out.FourCc("movi");
  return std::move(out.Bytes());
}

// RIFF sizes and idx1 offsets are 32-bit fields, so a higher limit is lowered to what they can
// express.
AviWriter::AviWriter(std::FILE* file, const AviStreamInfo& info, uint64_t sizeLimit)
    : file_(file), info_(info), sizeLimit_(std::min<uint64_t>(sizeLimit, UINT32_MAX)) {}

bool AviWriter::WriteBytes(const void* data, size_t size) {
  // Size 0 succeeds without touching `data`, so an index with no entries needs no special case.
  if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
  failure_ = std::strerror(errno);
  return false;
}

bool AviWriter::Begin() {
  const std::vector<uint8_t> header = BuildAviHeader(info_, totals_);
  return WriteBytes(header.data(), header.size());
}

AviWriter::AddResult AviWriter::AddFrame(const uint8_t* jpeg, size_t size) {
  const uint64_t chunkBytes = kChunkHeaderBytes + Padded(size);
  // Counts what Finish will still append: the idx1 header and one entry per frame, this one
  // included. A 1001-byte frame takes 8 + 1002 for its chunk, plus 16 for its entry.
  const uint64_t finishedBytes = totals_.fileBytes + chunkBytes + kChunkHeaderBytes +
                                 (uint64_t{totals_.frames} + 1) * kIndexEntryBytes;
  // Checked before anything is written, so a refused frame leaves the file ready for Finish.
  if (finishedBytes > sizeLimit_) return AddResult::WouldPassLimit;

  LittleEndianBuffer chunkHeader;
  chunkHeader.FourCc("00dc");
  // The true size, without the pad byte that may follow the data.
  chunkHeader.U32(size);
  const uint8_t pad = 0;
  if (!WriteBytes(chunkHeader.Bytes().data(), kChunkHeaderBytes) || !WriteBytes(jpeg, size) ||
      ((size & 1) != 0 && !WriteBytes(&pad, 1))) {
    return AddResult::WriteFailed;
  }
  LittleEndianBuffer entry;
  entry.FourCc("00dc");
  entry.U32(kAviifKeyframe);
  // Must be read before fileBytes grows below, while it still marks the start of this chunk.
  entry.U32(totals_.fileBytes - kMoviTypeOffset);
  entry.U32(size);
  index_.insert(index_.end(), entry.Bytes().begin(), entry.Bytes().end());

  totals_.frames += 1;
  totals_.largestFrame = std::max(totals_.largestFrame, static_cast<uint32_t>(size));
  totals_.moviBytes += chunkBytes;
  totals_.fileBytes += chunkBytes;
  return AddResult::Written;
}

bool AviWriter::Finish() {
  LittleEndianBuffer indexHeader;
  indexHeader.FourCc("idx1");
  indexHeader.U32(index_.size());
  if (!WriteBytes(indexHeader.Bytes().data(), kChunkHeaderBytes) ||
      !WriteBytes(index_.data(), index_.size())) {
    return false;
  }
  AviTotals finished = totals_;
  // The index is added to a copy, so the running totals keep describing the frames alone.
  finished.fileBytes += kChunkHeaderBytes + index_.size();
  const std::vector<uint8_t> header = BuildAviHeader(info_, finished);
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    failure_ = std::string("cannot go back to the header: ") + std::strerror(errno);
    return false;
  }
  if (!WriteBytes(header.data(), header.size())) return false;
  // Buffered bytes may reach the disk only now, so a full disk can first show up here.
  if (std::fflush(file_) != 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace mjpeg_encode
