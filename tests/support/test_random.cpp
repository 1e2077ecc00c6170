// The seed of the run.
#include "support/test_random.h"

#include <cstdlib>
#include <random>

namespace mjpeg_test {
namespace {

// Holds one seed for the whole process, taken from the environment or from two 32-bit random
// draws; base 0 also accepts hexadecimal text.
uint64_t DrawSeed() {
  if (const char* text = std::getenv("MJPEG_TEST_SEED"))
    return static_cast<uint64_t>(std::strtoull(text, nullptr, 0));
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) | device();
}

// The static is initialised on first use, so later calls share one value.
uint64_t& Seed() {
  static uint64_t seed = DrawSeed();
  return seed;
}

}  // namespace

uint64_t TestSeed() { return Seed(); }

void SetTestSeed(uint64_t seed) { Seed() = seed; }

std::string SeedNote() {
  const std::string value = std::to_string(TestSeed());
  return "seed " + value + " (rerun with --seed=" + value + " or MJPEG_TEST_SEED=" + value + ")";
}

}  // namespace mjpeg_test
