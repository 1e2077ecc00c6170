// A strict reader of the tool's AVI files.
#include "avi_reader.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace mjpeg_encode_test {

namespace {

// Parses an AVI file held in memory and refuses whatever it does not expect. ForEachChunk walks
// sibling chunks and hands each to a visitor, which may walk a nested list the same way: ReadAvi
// goes through the top level and movi, ReadHeaderList through hdrl, and ReadStreamList through
// strl. Header fields, frames and index entries are gathered in AviContents during the walk, and
// the index is compared with the frames afterwards. A visitor returning false stops every
// enclosing walk.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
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
    // Guarantees the 8 bytes of id and size, and keeps the subtraction of 8 below from wrapping
    // around.
    if (end - position < 8) {
      *error = "a chunk header at " + std::to_string(position) + " is cut off";
      return false;
    }
    const std::string id = FourCcAt(bytes, position);
    const uint32_t size = U32At(bytes, position + 4);
    // The size field leaves out the pad byte: a chunk of size 5 takes 6 body bytes, so the next
    // header is 14 bytes after this one.
    const size_t padded = size + (size & 1);
    if (end - position - 8 < padded) {
      *error = "chunk '" + id + "' at " + std::to_string(position) + " claims " +
               std::to_string(size) + " bytes, more than its parent holds";
      return false;
    }
    if (!visit(id, position, position + 8, size)) {
      // A nested walk may already have set a more precise message, which is kept.
      if (error->empty()) *error = "unexpected chunk '" + id + "'";
      return false;
    }
    position += 8 + padded;
  }
  return true;
}

bool ReadStreamList(const std::vector<uint8_t>& bytes, size_t begin, size_t end, AviContents* avi,
                    std::string* error) {
  return ForEachChunk(bytes, begin, end, [&](const std::string& id, size_t, size_t body, uint32_t size) {
    // A known id with another size falls through to the final false and is reported as unexpected.
    if (id == "strh" && size == 56) {
      avi->streamType = FourCcAt(bytes, body);
      avi->handler = FourCcAt(bytes, body + 4);
      avi->scale = U32At(bytes, body + 20);
      avi->rate = U32At(bytes, body + 24);
      avi->length = U32At(bytes, body + 32);
      // Two 16-bit values share this word, the right edge in the low half: 0x01E00280 gives right
      // 640 and bottom 480.
      avi->frameRight = U32At(bytes, body + 52) & 0xFFFF;
      avi->frameBottom = U32At(bytes, body + 52) >> 16;
      return true;
    }
    if (id == "strf" && size == 40) {
      avi->bitmapWidth = U32At(bytes, body + 4);
      avi->bitmapHeight = U32At(bytes, body + 8);
      avi->compression = FourCcAt(bytes, body + 16);
      // The first field of the bitmap header is its own size and must agree with the chunk.
      return U32At(bytes, body) == 40;
    }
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
    // The list type fills the first four body bytes, so the size is checked before reading it and
    // the children start at body + 4.
    if (id == "LIST" && size >= 4 && FourCcAt(bytes, body) == "strl") {
      return ReadStreamList(bytes, body + 4, body + size, avi, error);
    }
    return false;
  }, error);
}

}  // namespace

bool ReadAvi(const std::vector<uint8_t>& file, AviContents* avi, std::string* error) {
  // The walk tells by an empty error whether a message is still needed. The contents of avi are
  // not cleared, and frames and index are appended to, so pass a fresh one.
  error->clear();
  if (file.size() < 12 || FourCcAt(file, 0) != "RIFF" || FourCcAt(file, 8) != "AVI ") {
    *error = "not a RIFF AVI file";
    return false;
  }
  // The RIFF size does not count its own field or the id before it, hence 8 less than the file.
  if (U32At(file, 4) != file.size() - 8) {
    *error = "the RIFF size " + std::to_string(U32At(file, 4)) + " does not match the file size " +
             std::to_string(file.size());
    return false;
  }
  // Zero means not found yet; a real position is at least 20, since the walk starts at 12 and a
  // body follows its 8-byte header.
  size_t moviType = 0;
  std::vector<size_t> frameChunks;
  bool sawHeader = false, sawIndex = false;
  const bool walked = ForEachChunk(file, 12, file.size(),
      [&](const std::string& id, size_t, size_t body, uint32_t size) {
        const std::string type = size >= 4 ? FourCcAt(file, body) : "";
        // The flags make a second hdrl, movi or idx1 fall through to false, so each is accepted
        // once.
        if (id == "LIST" && type == "hdrl" && !sawHeader) {
          sawHeader = true;
          return ReadHeaderList(file, body + 4, body + size, avi, error);
        }
        if (id == "LIST" && type == "movi" && moviType == 0) {
          moviType = body;
          return ForEachChunk(file, body + 4, body + size,
              [&](const std::string& frameId, size_t header, size_t frameBody, uint32_t frameSize) {
                frameChunks.push_back(header);
                avi->frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(frameBody),
                                         file.begin() + static_cast<std::ptrdiff_t>(frameBody + frameSize));
                return frameId == "00dc";
              }, error);
        }
        // Entries are 16 bytes each, so another length would make the last one read beyond the
        // chunk.
        if (id == "idx1" && !sawIndex && size % 16 == 0) {
          sawIndex = true;
          for (size_t entry = body; entry < body + size; entry += 16) {
            avi->index.push_back(AviIndexEntry{FourCcAt(file, entry), U32At(file, entry + 4),
                                               U32At(file, entry + 8), U32At(file, entry + 12)});
          }
          return true;
        }
        return false;
      }, error);
  if (!walked) return false;
  if (!sawHeader || moviType == 0 || !sawIndex) {
    *error = "hdrl, movi or idx1 is missing";
    return false;
  }
  // Equal counts let the loop below use one index for the entries, the frames and their header
  // positions.
  if (avi->index.size() != avi->frames.size()) {
    *error = "idx1 has " + std::to_string(avi->index.size()) + " entries for " +
             std::to_string(avi->frames.size()) + " frames";
    return false;
  }
  for (size_t i = 0; i < avi->index.size(); ++i) {
    const AviIndexEntry& entry = avi->index[i];
    // Offsets count from the 'movi' type, not from the file start: with the type at 2000, the
    // first frame's header is at 2004 and its entry must hold 4. The size compared is the unpadded
    // one.
    if (entry.id != "00dc" || moviType + entry.offset != frameChunks[i] ||
        entry.size != avi->frames[i].size()) {
      *error = "idx1 entry " + std::to_string(i) + " does not point at frame chunk " +
               std::to_string(i);
      return false;
    }
  }
  return true;
}

// A file that cannot be opened yields an empty vector, which ReadAvi then refuses as too short.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace mjpeg_encode_test
