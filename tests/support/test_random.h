// The one generator of the tests' random inputs, and the seed of the run.
#pragma once

#include <cstdint>
#include <string>

namespace mjpeg_test {

// splitmix64: small and fully specified, so a seed gives the same numbers on
// every platform and build.
class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : state_(seed) {}

  uint32_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
  }
  // Uniform in [low, high].
  int32_t Between(int32_t low, int32_t high) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int32_t>(low + static_cast<int64_t>(Next() % span));
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 24); }

 private:
  uint64_t state_;
};

// The seed of this run: the test program's --seed, else MJPEG_TEST_SEED,
// else drawn once. The test programs print it with every failed test.
// Random inputs take it; content that must be the same in every run (frames
// whose streams are compared between builds) takes a fixed seed instead.
uint64_t TestSeed();
// Sets the seed of the run; called before any test reads it.
void SetTestSeed(uint64_t seed);
// "seed N (rerun with --seed=N or MJPEG_TEST_SEED=N)".
std::string SeedNote();

}  // namespace mjpeg_test
