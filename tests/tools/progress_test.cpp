// The progress line and the closing summary.
#include "progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace mjpeg_encode {
namespace {

// The bar has 24 cells and rounds down: 120 of 300 frames is 9.6 cells, drawn as 9. The time left
// follows from the average rate, so 180 frames at 60 per second give 0:03, and 99999 seconds are
// written as 27:46:39.
TEST(Progress, LineShowsFramesRateAndTimeLeftWhenTheTotalIsKnown) {
  constexpr struct {
    uint64_t frames;
    uint64_t total;  // 0: unknown
    double elapsed;
    const char* line;
  } kCases[] = {
      {0, 300, 0, "[------------------------] 0/300 frames   0.0 fps   -:-- left"},
      {120, 300, 2.0, "[#########---------------] 120/300 frames   60.0 fps   0:03 left"},
      {300, 300, 10.0, "[########################] 300/300 frames   30.0 fps   0:00 left"},
      {1, 100000, 1.0, "[------------------------] 1/100000 frames   1.0 fps   27:46:39 left"},
      {45, 0, 1.5, "45 frames   30.0 fps   0:02 elapsed"},
      {7200, 0, 3600, "7200 frames   2.0 fps   1:00:00 elapsed"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.line);
    const std::optional<uint64_t> total =
        entry.total == 0 ? std::nullopt : std::optional<uint64_t>(entry.total);
    EXPECT_EQ(FormatProgressLine(entry.frames, total, entry.elapsed), entry.line);
  }
}

// As the width shrinks, the bar gives way first, then the rate, then the time, and at last the
// text is cut. The full line has 64 characters and needs 65 columns. At 51 columns the bar still
// has 10 cells, and at 50 it is dropped.
TEST(Progress, LineFitsTheTerminalLeavingTheLastColumnFree) {
  constexpr struct {
    int columns;
    uint64_t total;  // 0: unknown
    const char* line;
  } kCases[] = {
      {80, 300, "[#########---------------] 120/300 frames   60.0 fps   0:03 left"},
      {65, 300, "[#########---------------] 120/300 frames   60.0 fps   0:03 left"},
      {64, 300, "[#########--------------] 120/300 frames   60.0 fps   0:03 left"},
      {60, 300, "[#######------------] 120/300 frames   60.0 fps   0:03 left"},
      {51, 300, "[####------] 120/300 frames   60.0 fps   0:03 left"},
      {50, 300, "120/300 frames   60.0 fps   0:03 left"},
      {30, 300, "120/300 frames   0:03 left"},
      {20, 300, "120/300 frames"},
      {10, 300, "120/300 f"},
      {1, 300, "1"},
      {0, 300, "1"},
      {37, 0, "120 frames   60.0 fps   0:02 elapsed"},
      {36, 0, "120 frames   0:02 elapsed"},
      {12, 0, "120 frames"},
      {8, 0, "120 fra"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(std::to_string(entry.columns) + " columns");
    const std::optional<uint64_t> total =
        entry.total == 0 ? std::nullopt : std::optional<uint64_t>(entry.total);
    const std::string line = FormatProgressLine(120, total, 2.0, entry.columns);
    EXPECT_EQ(line, entry.line);
    // One character is kept even for 0 or 1 columns, so the bound does not go below 2.
    EXPECT_LT(line.size(), size_t(std::max(2, entry.columns)));
  }
}

// The line is redrawn over itself and removed at the end; a file that is no
// terminal has the default width.
TEST(Progress, BarRedrawsInPlaceAndClearsTheLine) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(TerminalColumns(file), kDefaultColumns);
  // 30 columns leave 29 for the text, the width that the padding checks below count with.
  ProgressBar bar(file, 300, 30);
  bar.Update(120);
  bar.Update(121);  // within a tenth of a second: not drawn
  bar.Clear();
  // Going back to the start is also what allows reading from a stream that was just written to.
  std::rewind(file);
  std::string written;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) written.push_back(char(c));
  std::fclose(file);
  // Cuts out the text between the first carriage return, at index 0, and the next control
  // character. The rate in it depends on the clock, so the exact text is taken from the output
  // itself.
  const std::string line = written.substr(1, written.find_first_of("\r\033", 1) - 1);
  EXPECT_EQ(line.rfind("120/300 frames   ", 0), 0u) << line;
  EXPECT_LE(line.size(), 29u);
#ifdef _WIN32
  // Here the line is padded with blanks to 29 characters and later overwritten with blanks,
  // without escape sequences.
  EXPECT_EQ(written, "\r" + line + std::string(29 - line.size(), ' ') + "\r" +
                         std::string(29, ' ') + "\r");
#else
  // Elsewhere the escape sequence erases from the cursor to the end of the line.
  EXPECT_EQ(written, "\r" + line + "\033[K\r\033[K");
#endif
}

// For the first row, 38400 bytes * 8 / 307200 pixels is 1.00 and 60 frames / 0.5 s is 120.0. In
// the second, 28802 / 3 rounds up to 9601, and a time of 0 leaves out the rate instead of dividing
// by it. Without frames the text is empty.
TEST(Progress, SummaryGivesBytesPerFrameBitsPerPixelAndRate) {
  constexpr struct {
    RunSummary summary;
    const char* text;
  } kCases[] = {
      {{60, 60 * 38400, 640 * 480, 0.5},
       "38400 bytes per frame on average, 1.00 bits per pixel, 120.0 frames per second"},
      {{3, 3 * 9600 + 2, 320 * 240, 0.0}, "9601 bytes per frame on average, 1.00 bits per pixel"},
      {{0, 0, 320 * 240, 1.0}, ""},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(FormatFrameStatistics(entry.summary), entry.text);
  }
}

}  // namespace
}  // namespace mjpeg_encode
