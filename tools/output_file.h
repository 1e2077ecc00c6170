// Outputs that never overwrite the input, nor an existing file unless asked:
// files told apart by identity (device and inode, or volume and file index),
// and outputs created only once there is something to write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace mjpeg_encode {

// What the system takes for one file, whatever path leads to it.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The file at `path`, links followed; nothing when there is none.
std::optional<FileIdentity> IdentifyPath(const std::string& path);
// The file behind standard input (0) or standard output (1) when it is one.
std::optional<FileIdentity> IdentifyStandardStream(int descriptor);
// True when `path` names anything, a dangling link included.
bool PathExists(const std::string& path);

// How the outputs of a run may be created.
struct OutputRules {
  bool replaceExisting = false;          // -y
  std::optional<FileIdentity> input;     // the input's file, never written
};

// Creates `path` for writing under `rules`: null with `error` set when it
// cannot, when it exists and may not be replaced, or when it is the input.
std::FILE* CreateOutputFile(const std::string& path, const OutputRules& rules,
                            std::string* error);

// Opens `path` anew for writing: truncated, or created only when it does not
// exist yet (`exclusive`); null with errno set (EEXIST when it exists).
std::FILE* OpenFileForWriting(const std::string& path, bool exclusive);

// The message for an output that exists and may not be replaced.
std::string ExistingOutputText(const std::string& path);
// The message for an output that is the input.
std::string OutputIsInputText(const std::string& path);

}  // namespace mjpeg_encode
