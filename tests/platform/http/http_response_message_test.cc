// The success test and the response body read as text: charsets, quotes,
// byte-order marks and the refusals.
#include "platform/http/http_response_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace repkit::http {
namespace {

// Builds a response with the given status, reason and body, adding a Content-Type header only when
// one is given, so a nullopt stands for a response with no such header at all.
HttpResponseMessage Response(int status, std::optional<std::string> reason,
                             std::string body = "",
                             std::optional<std::string> content_type = {}) {
  HttpHeaders headers;
  if (content_type) headers.Add("Content-Type", *content_type);
  return HttpResponseMessage(status, std::move(reason), std::move(headers),
                             BodyBuffer(body));
}

// Statuses 200 through 299 must pass. Any other status must throw HttpRequestError whose message
// gives the status and, in parentheses, the reason, but only when the reason has visible content.
TEST(EnsureSuccessStatusCode, PassesOnlyTwoHundreds) {
  struct Case {
    int status;
    std::optional<std::string> reason;
    const char* message;  // null: passes
  };
  // 199 and 300 sit just outside the passing range. The 500, 503 and 502 cases show that an absent
  // reason, an empty one and one holding only blank bytes all drop the parenthesised part alike.
  for (const Case& c : {
           Case{200, "OK", nullptr},
           Case{299, std::nullopt, nullptr},
           Case{199, "Early",
                "Response status code does not indicate "
                "success: 199 (Early)."},
           Case{300, "Multiple Choices",
                "Response status code does not indicate success: 300 "
                "(Multiple Choices)."},
           Case{404, "Not Found",
                "Response status code does not indicate "
                "success: 404 (Not Found)."},
           Case{500, std::nullopt,
                "Response status code does not indicate success: 500."},
           Case{503, "",
                "Response status code does not indicate success: "
                "503."},
           Case{502, " \t\xC2\xA0",
                "Response status code does not indicate success: 502."},
           Case{418, "I\xE2\x80\x99m a teapot",
                "Response status code does not indicate success: 418 "
                "(I\xE2\x80\x99m a teapot)."},
       }) {
    // Every response carries the body "body", so the catch block can check that the error message
    // never leaks the body.
    HttpResponseMessage response = Response(c.status, c.reason, "body");
    if (c.message == nullptr) {
      EXPECT_NO_THROW(response.EnsureSuccessStatusCode()) << c.status;
      continue;
    }
    try {
      response.EnsureSuccessStatusCode();
      // Reached only when a failing status did not throw.
      ADD_FAILURE() << c.status;
    } catch (const HttpRequestError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("body")));
    }
  }
}

// name becomes the test's suffix, body holds the raw bytes received, and text holds the UTF-8
// result expected from both read paths.
struct TextCase {
  std::string name;
  std::optional<std::string> content_type;
  std::string body;
  std::string text;
};

class ReadAsStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadAsStringTest, Decodes) {
  const TextCase& c = GetParam();
  EXPECT_EQ(
      Response(200, "OK", c.body, c.content_type).ReadAsStringAsync().get(),
      c.text);
}

// The pieces' texts joined, for every piece size up to the whole body.
TEST_P(ReadAsStringTest, InPiecesGivesTheSameTextForEveryPieceSize) {
  const TextCase& c = GetParam();
  const HttpResponseMessage response =
      Response(200, "OK", c.body, c.content_type);
  // Sizes run from 1 to one past the body length, so the last size delivers the whole body in one
  // piece. Smaller sizes split byte-order marks, multi-byte sequences and surrogate pairs across
  // pieces, so the decoder must carry partial bytes from one piece to the next.
  for (std::size_t size = 1; size <= c.body.size() + 1; ++size) {
    std::string joined;
    response.ReadAsStringInPieces(
        [&](std::string_view piece) {
          // Pieces must never be empty, so an empty body must produce no callback at all and leave
          // joined empty.
          EXPECT_FALSE(piece.empty());
          joined += piece;
        },
        size);
    EXPECT_EQ(joined, c.text) << "pieces of " << size;
  }
}

// The three-byte UTF-8 byte-order mark shared by several cases below.
const std::string kUtf8Bom = "\xEF\xBB\xBF";

// An empty body decodes even under an unknown charset, unlike UnknownCharsetFails, whose body is
// "x". Latin-1 turns each byte into two UTF-8 bytes, so 2 bytes become 4, and a BOM is not
// dropped: its 3 bytes become 6. In Utf16LeNamed, 6 bytes are a 2-byte mark plus two 2-byte units,
// giving "hi". An unparsable Content-Type is ignored along with its charset, and the BOM decides.
// A truncated trailing sequence, or an unpaired trailing surrogate, becomes one replacement
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadAsStringTest,
    ::testing::Values(
        TextCase{"EmptyWithUnknownCharset", "text/plain; charset=nonsense", "",
                 ""},
        TextCase{"PlainUtf8", std::nullopt, "h\xC3\xA9", "h\xC3\xA9"},
        TextCase{"Utf8BomDropped", std::nullopt, kUtf8Bom + "{}", "{}"},
        TextCase{"QuotedUtf8DropsItsBom", "application/json; charset=\"utf-8\"",
                 kUtf8Bom + "{}", "{}"},
        TextCase{"CaseOfNameIgnored", "text/plain;CHARSET=UTF-8", "ok", "ok"},
        TextCase{"Latin1ByteForByte", "text/plain; charset=iso-8859-1",
                 "\xE9\xFF", "\xC3\xA9\xC3\xBF"},
        TextCase{"Latin1KeepsWhatLooksLikeABom", "text/plain; charset=latin1",
                 kUtf8Bom, "\xC3\xAF\xC2\xBB\xC2\xBF"},
        TextCase{"AsciiReplacesHighBytes", "text/plain; charset=us-ascii",
                 "a\xE9", "a\xEF\xBF\xBD"},
        TextCase{"Utf16LeNamed", "text/plain; charset=utf-16",
                 std::string("\xFF\xFE"
                             "h\0i\0",
                             6),
                 "hi"},
        TextCase{"Utf16BeBom", std::nullopt, std::string("\xFE\xFF\0h\0i", 6),
                 "hi"},
        TextCase{"Utf16LeBom", std::nullopt, std::string("\xFF\xFEh\0", 4),
                 "h"},
        TextCase{"Utf32LeBom", std::nullopt,
                 std::string("\xFF\xFE\0\0h\0\0\0", 8), "h"},
        TextCase{"Utf32BeNamed", "text/plain; charset=utf-32be",
                 std::string("\0\0\0h", 4), "h"},
        TextCase{"InvalidUtf8Replaced", std::nullopt,
                 "a\xFF"
                 "b",
                 "a\xEF\xBF\xBD"
                 "b"},
        TextCase{"UnparsableContentTypeCountsAsAbsent",
                 "no slash; charset=nonsense", kUtf8Bom + "x", "x"},
        TextCase{"NoCharsetUsesTheBom", "text/plain",
                 std::string("\xFE\xFF\0x", 4), "x"},
        TextCase{"NothingTrimmed", std::nullopt, " a\r\n", " a\r\n"},
        TextCase{"Utf8MultiByte", std::nullopt,
                 "a\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82",
                 "a\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        TextCase{"Utf16SurrogatePairAfterTheBom", std::nullopt,
                 std::string("\xFF\xFE\x3D\xD8\x00\xDE\x3D\xD8", 8),
                 "\xF0\x9F\x98\x80\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

// Unrecognised names are refused, including "utf8" without a hyphen and an empty quoted name. Both
// read paths throw InvalidOperationError.
TEST(ReadAsString, UnknownCharsetFails) {
  for (const char* content_type :
       {"text/plain; charset=utf8", "text/plain; charset=\"\"",
        "text/plain; charset=x-unknown"}) {
    try {
      Response(200, "OK", "x", content_type).ReadAsStringAsync().get();
      ADD_FAILURE() << content_type;
    } catch (const errors::InvalidOperationError& e) {
      EXPECT_STREQ(e.what(),
                   "The character set provided in ContentType is invalid. "
                   "Cannot read content as string using an invalid character "
                   "set.");
    }
    // The pieces path must throw before delivering any piece.
    EXPECT_THROW(Response(200, "OK", "x", content_type)
                     .ReadAsStringInPieces([](std::string_view) {
                       ADD_FAILURE() << "a piece before the error";
                     }),
                 errors::InvalidOperationError);
  }
}

// UTF-7 is a known name but is refused with NotSupportedError rather than InvalidOperationError.
// It is matched whether or not it is quoted and whatever its case.
TEST(ReadAsString, Utf7IsRefusedWithItsOwnError) {
  EXPECT_THROW(Response(200, "OK", "x", "text/plain; charset=utf-7")
                   .ReadAsStringInPieces([](std::string_view) {
                     ADD_FAILURE() << "a piece before the error";
                   }),
               errors::NotSupportedError);
  try {
    Response(200, "OK", "x", "text/plain; charset=\"UTF-7\"")
        .ReadAsStringAsync()
        .get();
    FAIL();
  } catch (const errors::NotSupportedError& e) {
    EXPECT_STREQ(e.what(),
                 "The character set 'UTF-7' is not supported for reading "
                 "content as a string.");
  }
}

}  // namespace
}  // namespace repkit::http
