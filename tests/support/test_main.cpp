// The main of the GoogleTest programs: GoogleTest's flags, --seed=N for the
// run's random inputs, and the seed printed after every failed test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/test_random.h"

namespace {

class SeedPrinter : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (test.result()->Failed()) std::printf("[   SEED   ] %s\n", mjpeg_test::SeedNote().c_str());
  }
};

// The value of "--seed=N" or of "--seed N" (advancing i); false when the
// argument is something else or the number is malformed.
bool ReadSeedArgument(int argc, char** argv, int* i, uint64_t* seed) {
  const char* text = nullptr;
  if (std::strncmp(argv[*i], "--seed=", 7) == 0) {
    text = argv[*i] + 7;
  } else if (std::strcmp(argv[*i], "--seed") == 0 && *i + 1 < argc) {
    text = argv[++*i];
  } else {
    return false;
  }
  char* end = nullptr;
  *seed = static_cast<uint64_t>(std::strtoull(text, &end, 0));
  return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    uint64_t seed = 0;
    if (!ReadSeedArgument(argc, argv, &i, &seed)) {
      std::fprintf(stderr, "%s: unknown argument or malformed seed: %s (GoogleTest's flags, or --seed=N)\n", argv[0],
                   argv[i]);
      return 2;
    }
    mjpeg_test::SetTestSeed(seed);
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new SeedPrinter);
  return RUN_ALL_TESTS();
}
