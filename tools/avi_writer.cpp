// Motion-JPEG in an OpenDML AVI file, kept readable while it grows.
#include "avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "file_position.h"

namespace mjpeg_encode {

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint8_t kIndexOfIndexes = 0x00;
constexpr uint8_t kIndexOfChunks = 0x01;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kLegacyEntryBytes = 16;
constexpr size_t kChunkEntryBytes = 8;
constexpr size_t kSuperEntryBytes = 16;
constexpr size_t kIndexHeaderBytes = 24;  // after the chunk header, in indx and ix00
constexpr size_t kDmlhBytes = 248;
constexpr uint64_t kLargestPart = uint64_t{1} << 31;
// A 'RIFF AVIX' part up to its first frame: RIFF, its type and the movi list header.
constexpr size_t kPartHeaderBytes = 24;
constexpr auto kSyncInterval = std::chrono::seconds(1);
// The super index in the header: its chunk's place, where its entries
// start, and where the chunk ends.
constexpr size_t kSuperIndexOffset = 212;
constexpr size_t kSuperEntriesOffset = kSuperIndexOffset + 8 + 24;
constexpr size_t kSuperIndexEnd = kSuperEntriesOffset + kAviSuperIndexEntries * 16;

class LittleEndianBuffer {
 public:
  void U8(uint32_t value) { bytes_.push_back(static_cast<uint8_t>(value)); }
  void U16(uint32_t value) {
    U8(value & 0xFF);
    U8(value >> 8 & 0xFF);
  }
  void U32(uint64_t value) {
    U16(static_cast<uint32_t>(value & 0xFFFF));
    U16(static_cast<uint32_t>(value >> 16 & 0xFFFF));
  }
  void U64(uint64_t value) {
    U32(value & 0xFFFFFFFF);
    U32(value >> 32);
  }
  void FourCc(const char (&code)[5]) { bytes_.insert(bytes_.end(), code, code + 4); }
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

uint64_t Padded(uint64_t size) { return size + (size & 1); }

// The ix00 chunk of a part with this many frames, its header included.
uint64_t ChunkIndexBytes(size_t frames) {
  return kChunkHeaderBytes + kIndexHeaderBytes + frames * kChunkEntryBytes;
}

}  // namespace

AviWriter::AviWriter(std::FILE* file, const AviStreamInfo& info, uint64_t partLimit)
    : file_(file),
      info_(info),
      partLimit_(std::min(partLimit, kLargestPart)),
      checkpointFrames_(static_cast<uint32_t>(
          std::clamp(std::ceil(info.rate.PerSecond()), 1.0, double{UINT32_MAX}))),
      lastSync_(std::chrono::steady_clock::now()) {}

std::vector<uint8_t> AviWriter::BuildHeader() const {
  const double framesPerSecond = info_.rate.PerSecond();
  const uint64_t microsecondsPerFrame = static_cast<uint64_t>(std::llround(1e6 / framesPerSecond));
  const uint64_t bytesPerSecond = std::min<uint64_t>(
      UINT32_MAX, static_cast<uint64_t>(std::ceil(largestFrame_ * framesPerSecond)));
  const uint32_t suggestedBuffer = largestFrame_ + kChunkHeaderBytes;
  const bool firstPartOpen = closedParts_.empty();
  // While the first part is open it ends with the last frame; closed, it
  // holds its ix00 in the movi list and idx1 after it.
  const uint64_t firstPartBytes = firstPartOpen ? fileBytes_ : firstPartBytes_;
  const uint64_t firstMoviEnd = firstPartOpen ? fileBytes_ : firstPartMoviEnd_;
  const uint32_t firstFrames = firstPartOpen ? frames_ : firstPartFrames_;

  LittleEndianBuffer out;
  out.FourCc("RIFF");
  out.U32(firstPartBytes - 8);
  out.FourCc("AVI ");
  out.FourCc("LIST");
  out.U32(33260);  // hdrl: its type, avih (8 + 56), strl (8 + 32916) and odml (8 + 260)
  out.FourCc("hdrl");

  out.FourCc("avih");
  out.U32(56);
  out.U32(std::min<uint64_t>(microsecondsPerFrame, UINT32_MAX));
  out.U32(bytesPerSecond);
  out.U32(0);  // padding granularity
  out.U32(firstPartOpen ? 0 : kAvifHasIndex);
  out.U32(firstFrames);  // the first part's frames; dmlh counts them all
  out.U32(0);  // initial frames
  out.U32(1);  // streams
  out.U32(suggestedBuffer);
  out.U32(info_.width);
  out.U32(info_.height);
  out.Zeros(16);

  out.FourCc("LIST");
  out.U32(32916);  // strl: its type, strh (8 + 56), strf (8 + 40) and indx (8 + 32792)
  out.FourCc("strl");
  out.FourCc("strh");
  out.U32(56);
  out.FourCc("vids");
  out.FourCc("MJPG");
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  out.U32(0);  // initial frames
  out.U32(info_.rate.denominator);  // scale
  out.U32(info_.rate.numerator);    // rate: rate / scale frames per second
  out.U32(0);                       // start
  out.U32(frames_);                 // length
  out.U32(suggestedBuffer);
  out.U32(UINT32_MAX);  // quality: the default
  out.U32(0);           // sample size: varies per frame
  out.U16(0);           // frame rectangle: left, top, right, bottom
  out.U16(0);
  out.U16(std::min<uint32_t>(info_.width, INT16_MAX));  // signed 16-bit fields
  out.U16(std::min<uint32_t>(info_.height, INT16_MAX));

  out.FourCc("strf");
  out.U32(40);
  out.U32(40);  // BITMAPINFOHEADER size
  out.U32(info_.width);
  out.U32(info_.height);
  out.U16(1);   // planes
  out.U16(24);  // bits per pixel once decoded
  out.FourCc("MJPG");
  out.U32(std::min<uint64_t>(UINT32_MAX, uint64_t{info_.width} * info_.height * 3));
  out.Zeros(16);  // pixels per metre, colours used and important

  // The super index, its room for every part reserved: it never moves.
  out.FourCc("indx");
  out.U32(kIndexHeaderBytes + kAviSuperIndexEntries * kSuperEntryBytes);
  out.U16(kSuperEntryBytes / 4);  // longs per entry
  out.U8(0);                      // sub-type
  out.U8(kIndexOfIndexes);
  out.U32(closedParts_.size() + openChunks_.size());
  out.FourCc("00dc");
  out.Zeros(12);
  for (const auto* entries : {&closedParts_, &openChunks_}) {
    for (const SuperIndexEntry& entry : *entries) {
      out.U64(entry.offset);
      out.U32(entry.size);
      out.U32(entry.duration);
    }
  }
  out.Zeros((kAviSuperIndexEntries - closedParts_.size() - openChunks_.size()) * kSuperEntryBytes);

  out.FourCc("LIST");
  out.U32(4 + kChunkHeaderBytes + kDmlhBytes);
  out.FourCc("odml");
  out.FourCc("dmlh");
  out.U32(kDmlhBytes);
  out.U32(frames_);  // every part's frames
  out.Zeros(kDmlhBytes - 4);

  out.FourCc("LIST");
  out.U32(firstMoviEnd - (kAviHeaderBytes - 4));
  out.FourCc("movi");
  return std::move(out.Bytes());
}

std::vector<uint8_t> AviWriter::BuildPartHeader() const {
  LittleEndianBuffer out;
  out.FourCc("RIFF");
  out.U32(fileBytes_ - partStart_ - 8);
  out.FourCc("AVIX");
  out.FourCc("LIST");
  out.U32(fileBytes_ - partMoviType_);
  out.FourCc("movi");
  return std::move(out.Bytes());
}

bool AviWriter::WriteBytes(const void* data, size_t size) {
  if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
  failure_ = std::strerror(errno);
  return false;
}

bool AviWriter::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  if (!SeekFile(file_, offset)) {
    failure_ = std::string("cannot go back to a header: ") + std::strerror(errno);
    return false;
  }
  return WriteBytes(data, size);
}

bool AviWriter::UpdateHeaders(size_t firstChangedEntry) {
  sinceUpdate_ = 0;
  // Once a second of running time the frames so far reach the device
  // before a header counts them, so that a power loss keeps them; not at
  // every update, which an offline encode makes many times a second.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastSync_ >= kSyncInterval) {
    lastSync_ = now;
    if (!SyncFile(file_)) {
      failure_ = std::strerror(errno);
      return false;
    }
  }
  // The counts and sizes, the super index's count of entries and the
  // entries that changed; the others stay as they are.
  const std::vector<uint8_t> header = BuildHeader();
  const size_t entries = closedParts_.size() + openChunks_.size();
  const size_t changedBegin = kSuperEntriesOffset + firstChangedEntry * kSuperEntryBytes;
  const size_t changedEnd = kSuperEntriesOffset + std::max(entries, firstChangedEntry) * kSuperEntryBytes;
  if (!WriteAt(0, header.data(), kSuperEntriesOffset) ||
      !WriteAt(changedBegin, header.data() + changedBegin, changedEnd - changedBegin) ||
      !WriteAt(kSuperIndexEnd, header.data() + kSuperIndexEnd, header.size() - kSuperIndexEnd)) {
    return false;
  }
  if (partStart_ != 0) {
    const std::vector<uint8_t> partHeader = BuildPartHeader();
    if (!WriteAt(partStart_, partHeader.data(), partHeader.size())) return false;
  }
  if (!SeekFile(file_, fileBytes_) || std::fflush(file_) != 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool AviWriter::Begin() {
  const std::vector<uint8_t> header = BuildHeader();
  if (!WriteBytes(header.data(), header.size())) return false;
  if (std::fflush(file_) == 0) return true;
  failure_ = std::strerror(errno);
  return false;
}

bool AviWriter::WriteChunkIndex(uint32_t firstFrame, SuperIndexEntry* entry) {
  const uint32_t frames = partFrames_ - firstFrame;
  LittleEndianBuffer index;
  index.FourCc("ix00");
  index.U32(ChunkIndexBytes(frames) - kChunkHeaderBytes);
  index.U16(kChunkEntryBytes / 4);  // longs per entry
  index.U8(0);                      // sub-type
  index.U8(kIndexOfChunks);
  index.U32(frames);
  index.FourCc("00dc");
  index.U64(partMoviType_);  // the base that entry offsets count from
  index.U32(0);
  std::vector<uint8_t>& bytes = index.Bytes();
  bytes.insert(bytes.end(), partIndex_.begin() + static_cast<ptrdiff_t>(firstFrame * kChunkEntryBytes),
               partIndex_.end());
  if (!WriteBytes(bytes.data(), bytes.size())) return false;
  *entry = {fileBytes_, static_cast<uint32_t>(bytes.size()), frames};
  fileBytes_ += bytes.size();
  return true;
}

bool AviWriter::Checkpoint() {
  if (partIndexedFrames_ < partFrames_) {
    SuperIndexEntry entry;
    if (!WriteChunkIndex(partIndexedFrames_, &entry)) return false;
    partIndexedFrames_ = partFrames_;
    openChunks_.push_back(entry);
    return UpdateHeaders(closedParts_.size() + openChunks_.size() - 1);
  }
  return UpdateHeaders(closedParts_.size() + openChunks_.size());
}

bool AviWriter::ClosePart() {
  SuperIndexEntry entry;
  if (!WriteChunkIndex(0, &entry)) return false;
  if (closedParts_.empty()) {
    firstPartMoviEnd_ = fileBytes_;
    LittleEndianBuffer legacy;
    legacy.FourCc("idx1");
    legacy.U32(legacyIndex_.size());
    if (!WriteBytes(legacy.Bytes().data(), kChunkHeaderBytes) ||
        !WriteBytes(legacyIndex_.data(), legacyIndex_.size())) {
      return false;
    }
    fileBytes_ += kChunkHeaderBytes + legacyIndex_.size();
    firstPartBytes_ = fileBytes_;
    firstPartFrames_ = partFrames_;
    legacyIndex_ = {};
  }
  // The super index then lists the part's one ix00 in place of those of
  // its seconds, which become filler.
  const std::vector<SuperIndexEntry> seconds = std::move(openChunks_);
  openChunks_.clear();
  closedParts_.push_back(entry);
  if (!UpdateHeaders(closedParts_.size() - 1)) return false;
  for (const SuperIndexEntry& second : seconds) {
    if (!WriteAt(second.offset, reinterpret_cast<const uint8_t*>("JUNK"), 4)) return false;
  }
  if (!SeekFile(file_, fileBytes_)) {
    failure_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool AviWriter::StartPart() {
  partStart_ = fileBytes_;
  partMoviType_ = fileBytes_ + kPartHeaderBytes - 4;
  partFrames_ = 0;
  partIndexedFrames_ = 0;
  partIndex_.clear();
  parts_ += 1;
  fileBytes_ += kPartHeaderBytes;
  const std::vector<uint8_t> header = BuildPartHeader();
  // Flushed so that the bytes after the last part read as a part.
  if (!WriteBytes(header.data(), header.size())) return false;
  if (std::fflush(file_) == 0) return true;
  failure_ = std::strerror(errno);
  return false;
}

AviWriter::AddResult AviWriter::AddFrame(const uint8_t* jpeg, size_t size) {
  const uint64_t chunkBytes = kChunkHeaderBytes + Padded(size);
  const bool firstPart = closedParts_.empty();
  // The part once closed: its chunks with this frame, the ix00 of a second
  // that this frame may complete, the ix00 of the part and the first part's idx1.
  const bool completesSecond = sinceUpdate_ + 1 >= checkpointFrames_;
  const uint64_t closedPartBytes =
      fileBytes_ + chunkBytes - partStart_ +
      (completesSecond ? ChunkIndexBytes(partFrames_ + 1 - partIndexedFrames_) : 0) +
      ChunkIndexBytes(partFrames_ + 1) +
      (firstPart ? kChunkHeaderBytes + legacyIndex_.size() + kLegacyEntryBytes : 0);
  const bool newPart =
      partFrames_ > 0 && (closedPartBytes > partLimit_ || openChunks_.size() >= kAviPartSeconds);
  const bool indexFull = newPart && closedParts_.size() + 1 >= kAviMaxParts;
  if (frames_ == UINT32_MAX || indexFull || size > kLargestPart) return AddResult::IndexFull;
  if (newPart && !(ClosePart() && StartPart())) return AddResult::WriteFailed;

  LittleEndianBuffer chunkHeader;
  chunkHeader.FourCc("00dc");
  chunkHeader.U32(size);
  const uint8_t pad = 0;
  if (!WriteBytes(chunkHeader.Bytes().data(), kChunkHeaderBytes) || !WriteBytes(jpeg, size) ||
      ((size & 1) != 0 && !WriteBytes(&pad, 1))) {
    return AddResult::WriteFailed;
  }
  LittleEndianBuffer entries;
  entries.U32(fileBytes_ + kChunkHeaderBytes - partMoviType_);  // ix00: the frame's data
  entries.U32(size);  // its top bit clear: a key frame
  partIndex_.insert(partIndex_.end(), entries.Bytes().begin(), entries.Bytes().end());
  if (firstPart) {
    LittleEndianBuffer entry;
    entry.FourCc("00dc");
    entry.U32(kAviifKeyframe);
    entry.U32(fileBytes_ - partMoviType_);  // idx1: the chunk from the movi type
    entry.U32(size);
    legacyIndex_.insert(legacyIndex_.end(), entry.Bytes().begin(), entry.Bytes().end());
  }

  frames_ += 1;
  partFrames_ += 1;
  largestFrame_ = std::max(largestFrame_, static_cast<uint32_t>(size));
  fileBytes_ += chunkBytes;
  if (++sinceUpdate_ >= checkpointFrames_ && !Checkpoint()) return AddResult::WriteFailed;
  return AddResult::Written;
}

bool AviWriter::Finish() {
  // After a failed write, the file goes on from the last whole frame.
  if (!SeekFile(file_, fileBytes_)) {
    failure_ = std::strerror(errno);
    return false;
  }
  lastSync_ = std::chrono::steady_clock::time_point{};  // the final header follows every frame
  if (!ClosePart()) return false;
  if (std::fflush(file_) != 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace mjpeg_encode
