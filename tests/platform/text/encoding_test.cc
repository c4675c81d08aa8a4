// Tests of the charset table, the decoders and encoders, and byte-order
// marks.
#include "platform/text/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/text/unicode_text.h"

namespace repkit::text {
namespace {

using namespace std::string_literals;

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

struct NameCase {
  std::string name;
  std::optional<Encoding> expected;
};
// gtest calls this to print the parameter in names and failure messages; without it the struct
// would print as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.name);
}

class LookupCharsetTest : public testing::TestWithParam<NameCase> {};

// Names must match a table entry in full, with ASCII case ignored. Spaces, a trailing NUL and
// spellings such as "utf8" or "latin-1" are not accepted. "utf-16" and "UCS-2" mean little-endian,
// and "unicodeFFFE" means big-endian.
TEST_P(LookupCharsetTest, FindsWholeNamesIgnoringAsciiCase) {
  EXPECT_EQ(LookupCharset(GetParam().name), GetParam().expected)
      << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LookupCharsetTest,
    testing::Values(
        NameCase{"utf-8", Encoding::kUtf8}, NameCase{"UTF-8", Encoding::kUtf8},
        NameCase{"X-Unicode-2-0-UTF-8", Encoding::kUtf8},
        NameCase{"utf-16", Encoding::kUtf16Le},
        NameCase{"UCS-2", Encoding::kUtf16Le},
        NameCase{"unicodeFFFE", Encoding::kUtf16Be},
        NameCase{"utf-32", Encoding::kUtf32Le},
        NameCase{"utf-32BE", Encoding::kUtf32Be},
        NameCase{"ANSI_X3.4-1968", Encoding::kAscii},
        NameCase{"iso_646.irv:1991", Encoding::kAscii},
        NameCase{"us", Encoding::kAscii},
        NameCase{"ISO-8859-1", Encoding::kLatin1},
        NameCase{"latin1", Encoding::kLatin1},
        NameCase{"csISOLatin1", Encoding::kLatin1},
        NameCase{"utf-7", Encoding::kUtf7},
        NameCase{"csUnicode11UTF7", Encoding::kUtf7},
        NameCase{"utf8", std::nullopt}, NameCase{"utf-8 ", std::nullopt},
        NameCase{" utf-8", std::nullopt}, NameCase{"utf-8\0"s, std::nullopt},
        NameCase{"latin-1", std::nullopt},
        NameCase{"windows-1252", std::nullopt}, NameCase{"", std::nullopt}));

struct DecodeCase {
  std::string label;
  Encoding encoding;
  std::string bytes;
  std::string expected;
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Decode converts to UTF-8 and puts U+FFFD in place of each invalid part instead of failing.
TEST_P(DecodeTest, ReplacesWhatIsInvalid) {
  EXPECT_EQ(Decode(GetParam().bytes, GetParam().encoding), GetParam().expected);
}

// The text of `bytes` decoded in pieces cut at `cuts`; checks that each
// piece gave whole characters.
std::string DecodeInPieces(const std::string& bytes, Encoding encoding,
                           const std::vector<std::size_t>& cuts) {
  // The decoder keeps an incomplete sequence between calls. After each piece the check that
  // SanitizeUtf8 leaves the text as it was shows that no partial character was written out early.
  PieceDecoder decoder(encoding);
  std::string text;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts must not decrease and must not pass the size, or `cut - from` underflows and substr
    // throws.
    decoder.Decode(std::string_view(bytes).substr(from, cut - from), text);
    EXPECT_EQ(SanitizeUtf8(text), text) << "a character cut at " << cut;
    from = cut;
  }
  decoder.Decode(std::string_view(bytes).substr(from), text);
  // A tail still held back, such as a truncated sequence, becomes a replacement only here, so
  // Finish must follow the last piece.
  decoder.Finish(text);
  return text;
}

// Decoding in pieces must match decoding at once. The first pass cuts after every byte. The second
// tries every pair of cuts, with empty pieces where the cuts are equal or fall at 0 or at the end:
// for n bytes, (n+1)(n+2)/2 pairs.
TEST_P(DecodeTest, GivesTheSameTextInPiecesCutAnywhere) {
  const DecodeCase& c = GetParam();
  const std::size_t size = c.bytes.size();
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 0; i <= size; ++i) every_byte.push_back(i);
  EXPECT_EQ(DecodeInPieces(c.bytes, c.encoding, every_byte), c.expected);
  for (std::size_t first = 0; first <= size; ++first) {
    for (std::size_t second = first; second <= size; ++second) {
      EXPECT_EQ(DecodeInPieces(c.bytes, c.encoding, {first, second}),
                c.expected)
          << "cut at " << first << " and " << second;
    }
  }
}

// A maximal subpart gives one U+FFFD, and a byte that cannot start or continue one gives its own.
// C0 can never lead a valid sequence, E0 needs a second byte of A0..BF, ED one of 80..9F, and F4
// one of 80..8F. So overlong, surrogate and above-max forms give one replacement per byte. In
// UTF-16 a high surrogate not followed by a low one is replaced alone, and an odd final byte gives
// one more. UTF-32 replaces values above 0x10FFFF, surrogates and a short tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    testing::Values(
        DecodeCase{"Utf8Valid", Encoding::kUtf8,
                   "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        DecodeCase{"Utf8LoneContinuation", Encoding::kUtf8, "a\x80z",
                   "a" + kFffd + "z"},
        // A truncated sequence is one maximal subpart: one replacement.
        DecodeCase{"Utf8TruncatedThreeByte", Encoding::kUtf8, "\xE2\x82z",
                   kFffd + "z"},
        DecodeCase{"Utf8TruncatedAtEnd", Encoding::kUtf8, "a\xF0\x9F\x98",
                   "a" + kFffd},
        DecodeCase{"Utf8Overlong", Encoding::kUtf8, "\xC0\xAF", kFffd + kFffd},
        DecodeCase{"Utf8OverlongThreeByte", Encoding::kUtf8, "\xE0\x80\xAF",
                   kFffd + kFffd + kFffd},
        DecodeCase{"Utf8Surrogate", Encoding::kUtf8, "\xED\xA0\x80",
                   kFffd + kFffd + kFffd},
        DecodeCase{"Utf8AboveMax", Encoding::kUtf8, "\xF4\x90\x80\x80",
                   kFffd + kFffd + kFffd + kFffd},
        DecodeCase{"Utf8BadLeads", Encoding::kUtf8, "\xF5\xFF\xFE",
                   kFffd + kFffd + kFffd},
        // The example of the Unicode standard, section 3.9.
        DecodeCase{"Utf8UnicodeExample", Encoding::kUtf8,
                   "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd +
                       kFffd + "d"},
        DecodeCase{"Utf16LeValid", Encoding::kUtf16Le,
                   "h\0\xE9\0\x3D\xD8\x00\xDE"s, "h\xC3\xA9\xF0\x9F\x98\x80"},
        DecodeCase{"Utf16BeValid", Encoding::kUtf16Be, "\0h\xD8\x3D\xDE\x00"s,
                   "h\xF0\x9F\x98\x80"},
        DecodeCase{"Utf16LoneHigh", Encoding::kUtf16Le, "\x3D\xD8x\0"s,
                   kFffd + "x"},
        DecodeCase{"Utf16LoneHighAtEnd", Encoding::kUtf16Le, "x\0\x3D\xD8"s,
                   "x" + kFffd},
        DecodeCase{"Utf16LoneLow", Encoding::kUtf16Be, "\xDC\x00\0x"s,
                   kFffd + "x"},
        DecodeCase{"Utf16OddTail", Encoding::kUtf16Le, "x\0y"s, "x" + kFffd},
        DecodeCase{"Utf16LoneHighThenOddByte", Encoding::kUtf16Be,
                   "\xD8\x3D\xD8\x3Dy"s, kFffd + kFffd + kFffd},
        // The first trailing byte's narrow bounds, cut after each byte.
        DecodeCase{"Utf8BoundsOfTheFirstTrailingByte", Encoding::kUtf8,
                   "\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xED\x9F\xBF",
                   "\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xED\x9F\xBF"},
        DecodeCase{"Utf32LeValid", Encoding::kUtf32Le, "x\0\0\0\x00\xF6\x01\0"s,
                   "x\xF0\x9F\x98\x80"},
        DecodeCase{"Utf32BeValid", Encoding::kUtf32Be, "\0\0\0x"s, "x"},
        DecodeCase{"Utf32AboveMax", Encoding::kUtf32Be, "\0\x11\0\0\0\0\0x"s,
                   kFffd + "x"},
        DecodeCase{"Utf32Surrogate", Encoding::kUtf32Le, "\x00\xD8\0\0"s,
                   kFffd},
        DecodeCase{"Utf32Tail", Encoding::kUtf32Le, "x\0\0\0\0\0"s,
                   "x" + kFffd},
        DecodeCase{"AsciiHighBytes", Encoding::kAscii, "a\x80\xFFz",
                   "a" + kFffd + kFffd + "z"},
        DecodeCase{"Latin1EveryByteItsNumber", Encoding::kLatin1,
                   "a\xE9\xFF\x80", "a\xC3\xA9\xC3\xBF\xC2\x80"}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      // Each label becomes the test name, as in the escaping suite.
      return info.param.label;
    });

// UTF-7 is found by LookupCharset, yet decoding, building a piece decoder and encoding all refuse
// it, and the message names the charset.
TEST(DecodeTest, RefusesUtf7) {
  EXPECT_THROW(Decode("+AGE-", Encoding::kUtf7), errors::NotSupportedError);
  EXPECT_THROW(PieceDecoder{Encoding::kUtf7}, errors::NotSupportedError);
  EXPECT_THROW(Encode("a", Encoding::kUtf7), errors::NotSupportedError);
  try {
    Decode("x", Encoding::kUtf7);
  } catch (const errors::NotSupportedError& e) {
    EXPECT_THAT(e.Message(), testing::HasSubstr("utf-7"));
  }
}

TEST(EncodeTest, WritesEachEncoding) {
  // Encoding starts from UTF-8. U+1F600 is the pair D83D DE00 in UTF-16 and 0x0001F600 in UTF-32,
  // with bytes in the order of each form.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, U+1F600
  EXPECT_EQ(Encode(text, Encoding::kUtf8), text);
  EXPECT_EQ(Encode(text, Encoding::kUtf16Le), "a\0\xE9\0\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(Encode(text, Encoding::kUtf16Be), "\0a\0\xE9\xD8\x3D\xDE\x00"s);
  EXPECT_EQ(Encode(text, Encoding::kUtf32Le),
            "a\0\0\0\xE9\0\0\0\x00\xF6\x01\0"s);
  EXPECT_EQ(Encode(text, Encoding::kUtf32Be),
            "\0\0\0a\0\0\0\xE9\0\x01\xF6\x00"s);
  // Each character the target cannot hold becomes one '?', whatever its length in UTF-8. Latin-1
  // keeps é as E9 but not U+1F600.
  EXPECT_EQ(Encode(text, Encoding::kAscii), "a??");
  EXPECT_EQ(Encode(text, Encoding::kLatin1), "a\xE9?");
}

// Invalid input is first turned into U+FFFD, which UTF-16BE writes as FF FD. Latin-1 cannot hold
// U+FFFD, so it writes '?'.
TEST(EncodeTest, ReplacesInvalidInputFirst) {
  EXPECT_EQ(Encode("a\xFF", Encoding::kUtf8), "a" + kFffd);
  EXPECT_EQ(Encode("a\xFF", Encoding::kUtf16Be), "\0a\xFF\xFD"s);
  EXPECT_EQ(Encode("\xFF", Encoding::kLatin1), "?");
}

struct BomCase {
  std::string bytes;
  // The UTF-32BE mark 00 00 FE FF is looked for only when this is set.
  bool with_utf32_be;
  std::optional<Encoding> encoding;
  std::size_t length;
};
void PrintTo(const BomCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.bytes)
      << (c.with_utf32_be ? " with UTF-32BE" : "");
}

class DetectBomTest : public testing::TestWithParam<BomCase> {};

// Of the marks that match, the longest wins: FF FE 00 00 is UTF-32LE and not UTF-16LE. With only
// FF FE 00, or FF FE followed by other bytes, it is UTF-16LE of length 2. A mark cut short matches
// nothing.
TEST_P(DetectBomTest, PicksTheLongestMatchingMark) {
  const BomCase& c = GetParam();
  std::optional<Bom> bom = DetectBom(c.bytes, c.with_utf32_be);
  ASSERT_EQ(bom.has_value(), c.encoding.has_value());
  if (bom) {
    EXPECT_EQ(bom->encoding, *c.encoding);
    EXPECT_EQ(bom->length, c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Marks, DetectBomTest,
    testing::Values(BomCase{"\xEF\xBB\xBFx", false, Encoding::kUtf8, 3},
                    BomCase{"\xEF\xBB", false, std::nullopt, 0},
                    BomCase{"\xFE\xFF", false, Encoding::kUtf16Be, 2},
                    BomCase{"\xFF\xFE\0\0"s, false, Encoding::kUtf32Le, 4},
                    BomCase{"\xFF\xFE\0"s, false, Encoding::kUtf16Le, 2},
                    BomCase{"\xFF\xFE\0x"s, false, Encoding::kUtf16Le, 2},
                    BomCase{"\0\0\xFE\xFF"s, false, std::nullopt, 0},
                    BomCase{"\0\0\xFE\xFF"s, true, Encoding::kUtf32Be, 4},
                    BomCase{"\0\0\xFE"s, true, std::nullopt, 0},
                    BomCase{"", true, std::nullopt, 0},
                    BomCase{"abc", true, std::nullopt, 0}));

// Detection runs with the UTF-32BE flag set so that every mark can be found again. ASCII and
// Latin-1 have no mark, so they get an empty string.
TEST(ByteOrderMarkTest, RoundTripsThroughDetection) {
  for (Encoding e : {Encoding::kUtf8, Encoding::kUtf16Le, Encoding::kUtf16Be,
                     Encoding::kUtf32Le, Encoding::kUtf32Be}) {
    std::optional<Bom> bom = DetectBom(ByteOrderMark(e), true);
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->encoding, e);
  }
  EXPECT_EQ(ByteOrderMark(Encoding::kAscii), "");
  EXPECT_EQ(ByteOrderMark(Encoding::kLatin1), "");
}

}  // namespace
}  // namespace repkit::text
