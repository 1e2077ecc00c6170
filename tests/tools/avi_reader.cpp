// A strict reader of the tool's AVI files.
#include "avi_reader.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

namespace mjpeg_encode_test {

namespace {

uint32_t U16At(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | uint32_t{bytes[at + 1]} << 8;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  return U16At(bytes, at) | U16At(bytes, at + 2) << 16;
}

uint64_t U64At(const std::vector<uint8_t>& bytes, size_t at) {
  return U32At(bytes, at) | uint64_t{U32At(bytes, at + 4)} << 32;
}

std::string FourCcAt(const std::vector<uint8_t>& bytes, size_t at) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Calls `visit(id, headerPosition, bodyPosition, size)` for each chunk in
// [begin, end), checking that every chunk (padded to even) fits.
bool ForEachChunk(const std::vector<uint8_t>& bytes, size_t begin, size_t end,
                  const std::function<bool(const std::string&, size_t, size_t, uint32_t)>& visit,
                  std::string* error) {
  size_t position = begin;
  while (position < end) {
    if (end - position < 8) {
      *error = "a chunk header at " + std::to_string(position) + " is cut off";
      return false;
    }
    const std::string id = FourCcAt(bytes, position);
    const uint32_t size = U32At(bytes, position + 4);
    const size_t padded = size + (size & 1);
    if (end - position - 8 < padded) {
      *error = "chunk '" + id + "' at " + std::to_string(position) + " claims " +
               std::to_string(size) + " bytes, more than its parent holds";
      return false;
    }
    if (!visit(id, position, position + 8, size)) {
      if (error->empty()) *error = "unexpected chunk '" + id + "' at " + std::to_string(position);
      return false;
    }
    position += 8 + padded;
  }
  return true;
}

bool ReadSuperIndex(const std::vector<uint8_t>& bytes, size_t body, uint32_t size, AviContents* avi,
                    std::string* error) {
  if (size < 24 || U16At(bytes, body) != 4 || bytes[body + 3] != 0 ||
      FourCcAt(bytes, body + 8) != "00dc") {
    *error = "indx is not a super index of stream 00dc";
    return false;
  }
  const uint32_t inUse = U32At(bytes, body + 4);
  if (24 + uint64_t{inUse} * 16 > size) {
    *error = "indx claims " + std::to_string(inUse) + " entries, more than it has room for";
    return false;
  }
  avi->hasSuperIndex = true;
  for (uint32_t i = 0; i < inUse; ++i) {
    const size_t entry = body + 24 + size_t{i} * 16;
    avi->superIndex.push_back({U64At(bytes, entry), U32At(bytes, entry + 8), U32At(bytes, entry + 12)});
  }
  return true;
}

bool ReadStreamList(const std::vector<uint8_t>& bytes, size_t begin, size_t end, AviContents* avi,
                    std::string* error) {
  return ForEachChunk(bytes, begin, end, [&](const std::string& id, size_t, size_t body, uint32_t size) {
    if (id == "strh" && size == 56) {
      avi->streamType = FourCcAt(bytes, body);
      avi->handler = FourCcAt(bytes, body + 4);
      avi->scale = U32At(bytes, body + 20);
      avi->rate = U32At(bytes, body + 24);
      avi->length = U32At(bytes, body + 32);
      avi->frameRight = U32At(bytes, body + 52) & 0xFFFF;
      avi->frameBottom = U32At(bytes, body + 52) >> 16;
      return true;
    }
    if (id == "strf" && size == 40) {
      avi->bitmapWidth = U32At(bytes, body + 4);
      avi->bitmapHeight = U32At(bytes, body + 8);
      avi->compression = FourCcAt(bytes, body + 16);
      return U32At(bytes, body) == 40;
    }
    if (id == "indx" && !avi->hasSuperIndex) return ReadSuperIndex(bytes, body, size, avi, error);
    return false;
  }, error);
}

bool ReadHeaderList(const std::vector<uint8_t>& bytes, size_t begin, size_t end, AviContents* avi,
                    std::string* error) {
  return ForEachChunk(bytes, begin, end, [&](const std::string& id, size_t, size_t body, uint32_t size) {
    if (id == "avih" && size == 56) {
      avi->microsecondsPerFrame = U32At(bytes, body);
      avi->flags = U32At(bytes, body + 12);
      avi->totalFrames = U32At(bytes, body + 16);
      avi->streams = U32At(bytes, body + 24);
      avi->suggestedBufferSize = U32At(bytes, body + 28);
      avi->width = U32At(bytes, body + 32);
      avi->height = U32At(bytes, body + 36);
      return true;
    }
    const std::string type = size >= 4 ? FourCcAt(bytes, body) : "";
    if (id == "LIST" && type == "strl") return ReadStreamList(bytes, body + 4, body + size, avi, error);
    if (id == "LIST" && type == "odml" && !avi->hasOdml) {
      return ForEachChunk(bytes, body + 4, body + size,
          [&](const std::string& odmlId, size_t, size_t odmlBody, uint32_t odmlSize) {
            if (odmlId != "dmlh" || odmlSize < 4 || avi->hasOdml) return false;
            avi->hasOdml = true;
            avi->odmlTotalFrames = U32At(bytes, odmlBody);
            return true;
          }, error);
    }
    return false;
  }, error);
}

// A standard index chunk: its entries must list the frames of its part
// from `firstFrame` on, in order.
bool CheckChunkIndex(const std::vector<uint8_t>& bytes, size_t header, size_t body, uint32_t size,
                     const std::vector<size_t>& frameBodies, const AviContents& avi,
                     size_t firstFrame, size_t* listed, std::string* error) {
  const std::string where = "ix00 at " + std::to_string(header);
  if (size < 24 || U16At(bytes, body) != 2 || bytes[body + 3] != 1 ||
      FourCcAt(bytes, body + 8) != "00dc") {
    *error = where + " is not a standard index of stream 00dc";
    return false;
  }
  const uint32_t inUse = U32At(bytes, body + 4);
  const uint64_t base = U64At(bytes, body + 12);
  if (24 + uint64_t{inUse} * 8 != size || firstFrame + inUse > frameBodies.size()) {
    *error = where + " lists " + std::to_string(inUse) + " frames in " + std::to_string(size) +
             " bytes, for the " + std::to_string(frameBodies.size() - firstFrame) + " before it";
    return false;
  }
  for (uint32_t i = 0; i < inUse; ++i) {
    const size_t entry = body + 24 + size_t{i} * 8;
    const size_t frame = firstFrame + i;
    if (base + U32At(bytes, entry) != frameBodies[frame] ||
        U32At(bytes, entry + 4) != avi.frames[frame].size()) {
      *error = where + ": entry " + std::to_string(i) + " does not point at frame " +
               std::to_string(frame) + " as a key frame";
      return false;
    }
  }
  *listed = inUse;
  return true;
}

}  // namespace

bool ReadAvi(const std::vector<uint8_t>& file, AviContents* avi, std::string* error, AviState state) {
  error->clear();
  *avi = AviContents();
  const bool finished = state == AviState::Finished;
  std::vector<size_t> frameChunks, frameBodies;
  std::vector<AviSuperIndexEntry> chunkIndexes;
  size_t firstMoviType = 0;
  size_t position = 0;
  while (file.size() - position >= 12 && FourCcAt(file, position) == "RIFF") {
    const bool first = avi->framesPerPart.empty();
    const std::string type = FourCcAt(file, position + 8);
    const uint64_t end = position + 8 + uint64_t{U32At(file, position + 4)};
    if (type != (first ? "AVI " : "AVIX") || end > file.size() || end < position + 12) {
      *error = "RIFF part " + std::to_string(avi->framesPerPart.size()) + " at " +
               std::to_string(position) + " is not a '" + (first ? "AVI " : "AVIX") +
               "' part that fits the file";
      return false;
    }
    const size_t partFirstFrame = avi->frames.size();
    size_t moviType = 0;
    size_t indexedFrames = 0;
    bool sawHeader = !first;
    const bool walked = ForEachChunk(file, position + 12, end,
        [&](const std::string& id, size_t, size_t body, uint32_t size) {
          const std::string listType = size >= 4 ? FourCcAt(file, body) : "";
          if (id == "LIST" && listType == "hdrl" && !sawHeader) {
            sawHeader = true;
            return ReadHeaderList(file, body + 4, body + size, avi, error);
          }
          if (id == "LIST" && listType == "movi" && sawHeader && moviType == 0) {
            moviType = body;
            return ForEachChunk(file, body + 4, body + size,
                [&](const std::string& chunkId, size_t header, size_t chunkBody, uint32_t chunkSize) {
                  if (chunkId == "JUNK") return true;
                  const bool listedInSuperIndex = std::any_of(
                      avi->superIndex.begin(), avi->superIndex.end(),
                      [&](const AviSuperIndexEntry& entry) { return entry.offset == header; });
                  if (chunkId == "ix00" && !listedInSuperIndex) {
                    // Left by a crash while a part closed: its seconds' ix00 chunks.
                    if (!finished) return true;
                    *error = "ix00 at " + std::to_string(header) + " is not in the super index";
                    return false;
                  }
                  if (chunkId == "ix00") {
                    size_t listed = 0;
                    if (!CheckChunkIndex(file, header, chunkBody, chunkSize, frameBodies, *avi,
                                         partFirstFrame + indexedFrames, &listed, error)) {
                      return false;
                    }
                    indexedFrames += listed;
                    chunkIndexes.push_back({header, chunkSize + 8, static_cast<uint32_t>(listed)});
                    return true;
                  }
                  if (chunkId != "00dc") return false;
                  frameChunks.push_back(header);
                  frameBodies.push_back(chunkBody);
                  avi->frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(chunkBody),
                                           file.begin() + static_cast<std::ptrdiff_t>(chunkBody + chunkSize));
                  return true;
                }, error);
          }
          if (id == "idx1" && first && moviType != 0 && !avi->hasLegacyIndex && size % 16 == 0) {
            avi->hasLegacyIndex = true;
            for (size_t entry = body; entry < body + size; entry += 16) {
              avi->index.push_back(AviIndexEntry{FourCcAt(file, entry), U32At(file, entry + 4),
                                                 U32At(file, entry + 8), U32At(file, entry + 12)});
            }
            return true;
          }
          return false;
        }, error);
    if (!walked) return false;
    if (!sawHeader || moviType == 0) {
      *error = "RIFF part " + std::to_string(avi->framesPerPart.size()) + " lacks hdrl or movi";
      return false;
    }
    if (first) firstMoviType = moviType;
    const size_t partFrames = avi->frames.size() - partFirstFrame;
    if (avi->hasSuperIndex && indexedFrames != partFrames) {
      *error = "the ix00 chunks of part " + std::to_string(avi->framesPerPart.size()) + " list " +
               std::to_string(indexedFrames) + " of its " + std::to_string(partFrames) + " frames";
      return false;
    }
    avi->framesPerPart.push_back(static_cast<uint32_t>(partFrames));
    avi->partBytes.push_back(end - position);
    position = end;
  }
  if (avi->framesPerPart.empty()) {
    *error = "not a RIFF AVI file";
    return false;
  }
  if (finished && position != file.size()) {
    *error = "the RIFF parts end at " + std::to_string(position) + ", the file at " +
             std::to_string(file.size());
    return false;
  }
  if (finished && !avi->hasLegacyIndex) {
    *error = "idx1 is missing";
    return false;
  }
  if (avi->hasLegacyIndex && avi->index.size() != avi->framesPerPart[0]) {
    *error = "idx1 has " + std::to_string(avi->index.size()) + " entries for " +
             std::to_string(avi->framesPerPart[0]) + " frames in the first part";
    return false;
  }
  for (size_t i = 0; i < avi->index.size(); ++i) {
    const AviIndexEntry& entry = avi->index[i];
    if (entry.id != "00dc" || firstMoviType + entry.offset != frameChunks[i] ||
        entry.size != avi->frames[i].size()) {
      *error = "idx1 entry " + std::to_string(i) + " does not point at frame chunk " +
               std::to_string(i);
      return false;
    }
  }
  const size_t frames = avi->frames.size();
  if (avi->hasSuperIndex) {
    bool same = avi->superIndex.size() == chunkIndexes.size();
    for (size_t i = 0; same && i < chunkIndexes.size(); ++i) {
      same = avi->superIndex[i].offset == chunkIndexes[i].offset &&
             avi->superIndex[i].size == chunkIndexes[i].size &&
             avi->superIndex[i].duration == chunkIndexes[i].duration;
    }
    if (!same) {
      *error = "the super index lists " + std::to_string(avi->superIndex.size()) +
               " chunks, not the " + std::to_string(chunkIndexes.size()) + " ix00 chunks of the file";
      return false;
    }
  }
  if (finished && avi->framesPerPart.size() > 1 && (!avi->hasSuperIndex || !avi->hasOdml)) {
    *error = "a file of several parts lacks the super index or dmlh";
    return false;
  }
  if (avi->totalFrames != avi->framesPerPart[0] || avi->length != frames ||
      (avi->hasOdml && avi->odmlTotalFrames != frames)) {
    *error = "avih counts " + std::to_string(avi->totalFrames) + " frames, strh " +
             std::to_string(avi->length) + ", dmlh " + std::to_string(avi->odmlTotalFrames) +
             ", for " + std::to_string(frames) + " frames of which the first part holds " +
             std::to_string(avi->framesPerPart[0]);
    return false;
  }
  return true;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace mjpeg_encode_test
