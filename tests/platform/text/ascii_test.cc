// Tests of the ASCII classes, case folding, the hexadecimal digits and
// percent-encoding.
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace repkit::text {
namespace {

using namespace std::string_literals;

// Every byte against the classes it belongs to, by the ranges written out:
// the boundaries of each range and the bytes above 0x7F are where a class
// test goes wrong.
TEST(AsciiTest, ClassesOfEveryByte) {
  // The loop runs over int so that the expected classes are worked out on 0..255 whether char is
  // signed or not. The cast then feeds bytes above 0x7F to each function as they would arrive in a
  // string.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool digit = i >= '0' && i <= '9';
    const bool upper = i >= 'A' && i <= 'Z';
    const bool lower = i >= 'a' && i <= 'z';
    const bool hex_letter = (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F');
    EXPECT_EQ(IsAsciiDigit(c), digit) << i;
    EXPECT_EQ(IsAsciiAlpha(c), upper || lower) << i;
    EXPECT_EQ(IsAsciiAlphaNumeric(c), digit || upper || lower) << i;
    EXPECT_EQ(IsAsciiHexDigit(c), digit || hex_letter) << i;
    // A negative result marks a byte that is not a hex digit; the exact values are checked in the
    // next test.
    EXPECT_EQ(HexDigitValue(c) >= 0, digit || hex_letter) << i;
    // Folding moves only A–Z and a–z; digits, punctuation and every byte above 0x7F must come back
    // unchanged.
    EXPECT_EQ(ToLowerAscii(c), upper ? static_cast<char>(i - 'A' + 'a') : c)
        << i;
    EXPECT_EQ(ToUpperAscii(c), lower ? static_cast<char>(i - 'a' + 'A') : c)
        << i;
  }
}

TEST(AsciiTest, HexDigitsOfBothCasesRoundTrip) {
  for (int value = 0; value < 16; ++value) {
    // Each table's digit at index v must decode to v, which ties the tables to HexDigitValue for
    // both cases.
    EXPECT_EQ(HexDigitValue(kUpperHexDigits[value]), value);
    EXPECT_EQ(HexDigitValue(kLowerHexDigits[value]), value);
  }
  EXPECT_EQ(std::string_view(kUpperHexDigits), "0123456789ABCDEF");
  EXPECT_EQ(std::string_view(kLowerHexDigits), "0123456789abcdef");
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('G'), -1);
  // These bytes sit just outside the digit and letter ranges, where an off-by-one range check
  // would wrongly accept them.
  EXPECT_EQ(HexDigitValue('/'), -1);
  EXPECT_EQ(HexDigitValue(':'), -1);
}

// Plain functions because PercentEncode is handed a `bool (*)(char)`.
bool KeepAlphaNumeric(char c) { return IsAsciiAlphaNumeric(c); }
bool KeepAll(char) { return true; }
bool KeepNone(char) { return false; }

// Every byte the predicate rejects becomes '%' and two upper-case hex digits. '%' itself is
// escaped only when rejected, so KeepAll leaves "50%" as it is.
TEST(AsciiTest, PercentEncodeWritesTheBytesNotKept) {
  struct Case {
    std::string bytes;
    bool (*keep)(char);
    std::string expected;
  };
  const Case cases[] = {
      {"", KeepNone, ""},
      {"abc", KeepAll, "abc"},
      {"a b", KeepAlphaNumeric, "a%20b"},
      {"50%", KeepAlphaNumeric, "50%25"},
      {"50%", KeepAll, "50%"},
      // Upper-case digits, bytes above 0x7F and NUL as any other byte.
      {"\xC3\xA9\x7F"s, KeepAlphaNumeric, "%C3%A9%7F"},
      {"\0\xFF"s, KeepNone, "%00%FF"},
      {"Az09", KeepNone, "%41%7A%30%39"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncode(c.bytes, c.keep), c.expected) << c.bytes;
  }
}

// Only '%' followed by two hex digits of either case decodes; anything shorter or invalid is
// copied as it is. In "%%41" the first '%' lacks two hex digits and stays, then "%41" gives 'A'.
// "%00" yields a real NUL byte.
TEST(AsciiTest, PercentDecodeTakesOnlyWholeEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"p%40ss%2f%2F", "p@ss//"}, {"%", "%"},     {"%4", "%4"},
      {"%G1%41", "%G1A"},         {"%%41", "%A"}, {"a%00b", "a\0b"s},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(PercentDecode(text), decoded) << text;
  }
}

// DEL 0x7F still counts as ASCII, and strings of different lengths are never equal. É (C3 89) and
// é (C3 A9) differ because bytes above 0x7F are not folded.
TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(IsAscii("plain text\x7F"));
  EXPECT_FALSE(IsAscii("caf\xC3\xA9"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Utf-8", "uTF-8"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("utf-8", "utf-8x"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\xA9", "\xC3\x89"));
  EXPECT_EQ(ToLowerAscii("ABC-\xC3\x89z"), "abc-\xC3\x89z");
}

}  // namespace
}  // namespace repkit::text
