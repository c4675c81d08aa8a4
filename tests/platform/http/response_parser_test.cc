// The response parser: status lines, fields, the three body framings,
// interim responses, limits and malformed or truncated input, each fed
// whole and byte by byte.
#include "platform/http/response_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace repkit::http {
namespace {

// Drives ResponseParser over raw bytes and checks the message it builds: the status line, fields
// in order, bodies framed by Content-Length, chunking or the end of input, skipped 1xx responses,
// whether the connection may be kept, and the errors and limits it enforces. Parse and
// ExpectFailure feed the same bytes whole and in small pieces, so every case also checks that the
// parser keeps its state across any split. The parser is fed with Feed, told of the end of input
// with FinishInput, and emptied with TakeMessage once Done holds.
struct Parsed {
  HttpResponseMessage message;
  bool keep_alive = false;
  // Sum of what each Feed call reported taking.
  std::size_t consumed = 0;
};

// Feeds `raw` in pieces of `step` bytes, then (when `close`) ends the input.
Parsed Parse(std::string_view raw, std::size_t step, bool close = true,
             ResponseParser::Options options = {}) {
  ResponseParser parser(options);
  Parsed parsed;
  // Stops once Done holds, so bytes after the response are never offered.
  for (std::size_t at = 0; at < raw.size() && !parser.Done(); at += step) {
    parsed.consumed += parser.Feed(raw.substr(at, step));
  }
  // Ending the input is what completes a body that runs until close; a parser already done is left
  // alone.
  if (close && !parser.Done()) parser.FinishInput();
  EXPECT_TRUE(parser.Done());
  parsed.keep_alive = parser.KeepAlive();
  parsed.message = parser.TakeMessage();
  return parsed;
}

struct GoodCase {
  std::string name;
  std::string raw;
  int status;
  std::optional<std::string> reason;
  std::string body;
  bool keep_alive;
};

class ParsesTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParsesTest, WholeAndInEverySplit) {
  const GoodCase& c = GetParam();
  // The whole response at once, then byte by byte and in 3- and 7-byte pieces, so splits fall
  // inside lines, CRLF pairs and chunk sizes.
  for (std::size_t step :
       {c.raw.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    Parsed parsed = Parse(c.raw, step);
    EXPECT_EQ(parsed.message.StatusCode(), c.status) << step;
    EXPECT_EQ(parsed.message.ReasonPhrase(), c.reason) << step;
    EXPECT_EQ(parsed.message.Body(), c.body) << step;
    EXPECT_EQ(parsed.keep_alive, c.keep_alive) << step;
  }
}

// Keep-alive is false wherever the body runs until close, for HTTP/1.0, and when Connection lists
// close in any case. In the chunked case sizes are hex (1A is 26), extensions after a semicolon
// and the trailer fields stay out of the body, and chunked counts though written Chunked after
// another coding. The Latin-1 reason bytes come out as UTF-8, and 204 and 304 have no body
// whatever their length says.
INSTANTIATE_TEST_SUITE_P(
    Responses, ParsesTest,
    ::testing::Values(
        GoodCase{"ContentLength",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "OK",
                 "hello", true},
        GoodCase{"NoReason", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", 500,
                 std::nullopt, "", true},
        GoodCase{"EmptyReason", "HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n",
                 404, "", "", true},
        GoodCase{"Latin1Reason",
                 "HTTP/1.1 404 Introuvable \xE9t\xE9\r\nContent-Length: "
                 "0\r\n\r\n",
                 404, "Introuvable \xC3\xA9t\xC3\xA9", "", true},
        GoodCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
                 200, "OK", "ok", true},
        GoodCase{"ChunkedWithExtensionsAndTrailers",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                 "5;name=value\r\nhello\r\n"
                 "1A ; a=\"b\"\r\n" +
                     std::string(26, 'z') +
                     "\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n",
                 200, "OK", "hello" + std::string(26, 'z'), true},
        GoodCase{"ChunkedWinsOverContentLength",
                 "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                 200, "OK", "ok", true},
        GoodCase{"CloseDelimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200,
                 "OK", "until the end", false},
        GoodCase{"UnchunkedCodingRunsToClose",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", 200,
                 "OK", "zz", false},
        GoodCase{"InterimResponsesSkipped",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
                 "Link: </a>\r\n\r\nHTTP/1.1 201 Created\r\n"
                 "Content-Length: 1\r\n\r\nx",
                 201, "Created", "x", true},
        GoodCase{"NoContentHasNoBody",
                 "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", 204,
                 "No Content", "", true},
        GoodCase{"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\n\r\n",
                 304, "Not Modified", "", true},
        GoodCase{"ConnectionClose",
                 "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n"
                 "Content-Length: 0\r\n\r\n",
                 200, "OK", "", false},
        GoodCase{"Http10Closes", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
                 200, "OK", "", false},
        GoodCase{"RepeatedEqualLengths",
                 "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n"
                 "Content-Length: 2\r\n\r\nok",
                 200, "OK", "ok", true}),
    [](const auto& info) { return info.param.name; });

TEST(ResponseParser, KeepsFieldsInOrderAndJoinsFoldedLines) {
  Parsed parsed = Parse(
      "HTTP/1.1 200 OK\r\nX-A:  one \r\nx-b:two\r\n  more\r\n\tand more\r\n"
      "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\n\r\n",
      1);
  const auto& lines = parsed.message.Headers().Lines();
  // Five lines: the folded x-b field is one line, the two Set-Cookie fields stay apart, and
  // Content-Length is kept.
  ASSERT_EQ(lines.size(), 5u);
  // Spaces around the value are dropped and the name keeps its case.
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>("X-A", "one")));
  // Lookup ignores case, and each folded continuation joins with one space.
  EXPECT_EQ(*parsed.message.Headers().Find("X-B"), "two more and more");
  EXPECT_EQ(lines[3].second, "b=2");
}

TEST(ResponseParser, ResponseToHeadHasNoBody) {
  // Not ending the input shows that the head alone completes a response to HEAD, though
  // Content-Length says 10.
  Parsed parsed = Parse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 5,
                        false, {.head_request = true});
  EXPECT_EQ(parsed.message.Body(), "");
  EXPECT_TRUE(parsed.keep_alive);
}

TEST(ResponseParser, StopsAtTheEndOfTheResponse) {
  std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA";
  ResponseParser parser;
  // Feed reports only the bytes up to the end of the body, leaving the five bytes of EXTRA
  // untaken.
  EXPECT_EQ(parser.Feed(raw), raw.size() - 5);
  EXPECT_TRUE(parser.Done());
}

TEST(ResponseParser, ALargeBodyOfAnnouncedLengthIsHeldOnce) {
  // More than three times the threshold, plus 5 so the last 64 KiB piece is short.
  const std::size_t size = 3 * ResponseParser::kReserveAfterBytes + 5;
  const std::string body(size, 'b');
  ResponseParser parser;
  parser.Feed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
              "\r\n\r\n");
  for (std::size_t at = 0; at < size; at += 64 * 1024) {
    parser.Feed(std::string_view(body).substr(at, 64 * 1024));
  }
  ASSERT_TRUE(parser.Done());
  const HttpResponseMessage message = parser.TakeMessage();
  EXPECT_TRUE(message.Body() == body);
  // Not the room of a doubling string (up to twice the body).
  EXPECT_LT(message.BodyCapacity(), size + size / 4);

  // The length alone makes no room.
  ResponseParser waiting;
  waiting.Feed("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nab");
  // Two bytes of a body announced at two billion must not have made room for the whole announced
  // length.
  EXPECT_LT(waiting.TakeMessage().BodyCapacity(), 1024u);
}

void ExpectFailure(std::string_view raw, std::string_view message,
                   ResponseParser::Options options = {}) {
  // Each failure is expected both in one piece and byte by byte; FinishInput runs in either case,
  // so the error may come from it rather than from Feed.
  for (std::size_t step : {raw.size() + 1, std::size_t{1}}) {
    ResponseParser parser(options);
    try {
      for (std::size_t at = 0; at < raw.size(); at += step) {
        parser.Feed(raw.substr(at, step));
      }
      parser.FinishInput();
      ADD_FAILURE() << "accepted: " << raw;
    } catch (const HttpRequestError& e) {
      EXPECT_EQ(e.Message(), message) << raw;
    }
  }
}

TEST(ResponseParser, RefusesMalformedResponses) {
  constexpr std::string_view kInvalid =
      "The server returned an invalid or unrecognized response.";
  // In order: a wrong or missing version, statuses of two digits, below 100 or of four digits, no
  // space after the status, CR inside the reason, a field with no colon, a space in its name or no
  // name, a fold before any field, a NUL in a value (hence the explicit 27-byte length), a
  // non-numeric or negative length, two different lengths, a non-hex chunk size, a chunk longer
  // than announced, text after a size without a semicolon, a size too big for 64 bits, and a
  // trailer with no colon.
  for (std::string_view raw : {
           std::string_view("garbage\r\n\r\n"),
           std::string_view("HTTP/2 200 OK\r\n\r\n"),
           std::string_view("HTTP/1.1 20 OK\r\n\r\n"),
           std::string_view("HTTP/1.1 099 Low\r\n\r\n"),
           std::string_view("HTTP/1.1 200OK\r\n\r\n"),
           std::string_view("HTTP/1.1 2000 OK\r\n\r\n"),
           std::string_view("HTTP/1.1 200 O\rK\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nNo colon\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\n: empty\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\n folded first\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27),
           std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                            "Content-Length: 3\r\n\r\nabc"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\nzz\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\n2\r\nokX\r\n0\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\n2 x\r\nok\r\n0\r\n\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\n0\r\nbad trailer\r\n\r\n"),
       }) {
    ExpectFailure(raw, kInvalid);
  }
}

TEST(ResponseParser, ResponseThatEndsEarlyFails) {
  constexpr std::string_view kEarly = "The response ended prematurely.";
  // Empty input, input cut in the status line, in a field name and 2 bytes short of its body,
  // chunked bodies missing the last chunk or the blank line after it, and a lone interim response,
  // which never becomes the final one.
  for (std::string_view raw : {
           std::string_view(""),
           std::string_view("HTTP/1.1 200"),
           std::string_view("HTTP/1.1 200 OK\r\nContent-"),
           std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\n5\r\nhello\r\n"),
           std::string_view("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked"
                            "\r\n\r\n5\r\nhello\r\n0\r\n"),
           std::string_view("HTTP/1.1 100 Continue\r\n\r\n"),
       }) {
    ExpectFailure(raw, kEarly);
  }
}

TEST(ResponseParser, BodyLimitIsEnforcedForEveryFraming) {
  // 2147483648 is one past the default maximum the message names, so the head alone is refused
  // before any body arrives.
  ExpectFailure(
      "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n",
      "Cannot write more bytes to the buffer than the configured maximum "
      "buffer size: 2147483647.");
  const ResponseParser::Options small{.max_body_bytes = 4};
  const std::string_view message =
      "Cannot write more bytes to the buffer than the configured maximum "
      "buffer size: 4.";
  // The limit of 4 holds against an announced length, a chunked total of 3 + 2 bytes and a body
  // that runs until close; exactly 4 bytes still pass.
  ExpectFailure("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", message,
                small);
  ExpectFailure(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
      message, small);
  ExpectFailure("HTTP/1.1 200 OK\r\n\r\nhello", message, small);
  EXPECT_EQ(Parse("HTTP/1.1 200 OK\r\n\r\nhell", 1, true, small).message.Body(),
            "hell");
}

TEST(ResponseParser, RefusesAnOverlongHead) {
  // 70000 bytes on one unfinished line pass the 65536-byte limit before any end of head appears.
  std::string raw = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a');
  ExpectFailure(raw,
                "The HTTP response headers length exceeded the set limit of "
                "65536 bytes.");
  // Interim heads share the limit with the final one.
  std::string interim;
  // Each interim head is 26 bytes; the loop stops once together they pass the limit, though each
  // alone is small.
  while (interim.size() <= ResponseParser::kMaxHeadBytes) {
    interim += "HTTP/1.1 100 Continue\r\n\r\n";
  }
  ExpectFailure(interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                "The HTTP response headers length exceeded the set limit of "
                "65536 bytes.");
}

}  // namespace
}  // namespace repkit::http
