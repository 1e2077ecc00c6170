// Replays fuzz inputs through the fuzzer's entry function without libFuzzer:
// every argument is a file or a folder of files, run in name order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Gathers all paths before running anything, then loads one file at a time and passes its bytes to
// the entry function in this same process, so a crash ends the run at that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path argument(argv[i]);
    if (fs::is_directory(argument)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(argument)) {
        // Subfolders are skipped, not descended into.
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      // A path that does not exist also lands here and stops the run when opening it fails.
      inputs.push_back(argument);
    }
  }
  // Directory iteration has no specified order; sorting the whole list makes runs repeatable,
  // whatever the argument order.
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s <file or folder>...: no inputs found\n", argv[0]);
    return 1;
  }
  for (const fs::path& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
      return 1;
    }
    // Without the extra parentheses this would parse as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
    // Flushed before the call, so a crash cannot lose the name of the input that caused it.
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
