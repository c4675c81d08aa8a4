// Tests of the progress line: percentages with two decimals rounded half to
// even, and the line that erases itself, written in one go.
#include "cli/progress_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace repkit::cli {
namespace {

struct PercentageCase {
  float fraction;
  const char* text;
};

class FormatPercentageTest : public testing::TestWithParam<PercentageCase> {};

TEST_P(FormatPercentageTest, TwoDecimalsHalfToEven) {
  EXPECT_EQ(FormatPercentage(GetParam().fraction), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatPercentageTest,
    testing::Values(
        // 8192 / 20000 and 16384 / 20000 in single precision.
        PercentageCase{8192.0f / 20000.0f, "40.96"},
        PercentageCase{16384.0f / 20000.0f, "81.92"},
        PercentageCase{1.0f, "100.00"},
        // 1/32 and 3/32 of the way: exact halves go to the even digit.
        PercentageCase{8192.0f / 262144.0f, "3.12"},
        PercentageCase{24576.0f / 262144.0f, "9.38"},
        PercentageCase{0.005f, "0.50"},
        PercentageCase{8192.0f / 8193.0f, "99.99"},
        PercentageCase{1.5f, "150.00"},
        PercentageCase{8192.0f / 200000000.0f, "0.00"},
        PercentageCase{std::numeric_limits<float>::infinity(), "Infinity"}));

TEST(ProgressTextTest, ErasesTheLineAndEndsWithBlankAndTab) {
  EXPECT_EQ(ProgressText(1.0f), "\r\x1b[2KProgress: 100.00% \t");
}

TEST(ProgressTextTest, PrintsInOneWrite) {
  io::MemoryConsole console;
  PrintProgress(console, 0.5f);
  EXPECT_EQ(console.out, "\r\x1b[2KProgress: 50.00% \t");
}

}  // namespace
}  // namespace repkit::cli
