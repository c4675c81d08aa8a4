// Tests of the code-point walker and writer and of White_Space.
#include "platform/text/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace repkit::text {
namespace {

// Checks that the code-point walker turns a broken UTF-8 prefix into one U+FFFD and moves past it,
// that the writer emits U+FFFD for surrogates and values above U+10FFFF, and that IsWhiteSpace and
// IsBlank follow White_Space; kFffd is the encoded U+FFFD the writer emits.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(NextCodePointTest, ConsumesTheMaximalSubpart) {
  // The leading E2 82 starts a three-byte sequence but is cut off by 'a', so both bytes become one
  // U+FFFD and pos stops at 2.
  const std::string text =
      "\xE2\x82"
      "a\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  EXPECT_EQ(NextCodePoint(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(NextCodePoint(text, pos), U'a');
  EXPECT_EQ(NextCodePoint(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, text.size());
}

TEST(AppendUtf8Test, ReplacesWhatIsNoCharacter) {
  std::string out;
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  // 0x7FF is the largest two-byte code point, giving DF BF.
  AppendUtf8(out, 0x7FF);
  EXPECT_EQ(out, kFffd + kFffd + "\xDF\xBF");
}

TEST(WhiteSpaceTest, MatchesTheUnicodeProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                             0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                             0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces)
    EXPECT_TRUE(IsWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Neighbours and look-alikes that are not White_Space.
  const char32_t others[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x180E,
                             0x200B, 0x200C, 0x2027, 0x202A, 0x2060, 0xFEFF,
                             0xFFFD, 0x1C,   0x1D,   0x1E};
  for (char32_t c : others)
    EXPECT_FALSE(IsWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpaceTest, IsBlank) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\xC2\xA0\xE3\x80\x80"));
  EXPECT_FALSE(IsBlank(" x "));
  // A lone FF byte is invalid UTF-8, so the text counts as not blank.
  EXPECT_FALSE(IsBlank(" \xFF"));
}

}  // namespace
}  // namespace repkit::text
