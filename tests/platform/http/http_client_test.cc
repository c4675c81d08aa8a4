// HttpClient against scripted connections: the bytes of each request, the
// body framing, redirects, cookies, credentials on redirects, connection
// reuse and the failures of a request.
#include "platform/http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/json_content.h"
#include "platform/http/request_writer.h"
#include "tests/platform/http/test_content.h"
#include "tests/support/scripted_connection.h"

namespace repkit::http {
namespace {

using testing::BytesContent;
using testing::ConnectionScript;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedConnector;

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Redirect(int status, std::string_view location,
                     std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " Moved\r\nLocation: " + std::string(location) + "\r\n" +
         std::string(extra) + "Content-Length: 0\r\n\r\n";
}

// Splits what a connection received into its requests (each ends with the
// empty line of its header block, plus its body when one was announced).
std::vector<std::string> Requests(const std::string& written) {
  std::vector<std::string> requests;
  std::size_t at = 0;
  while (at < written.size()) {
    std::size_t end = written.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    end += 4;
    std::string head = written.substr(at, end - at);
    std::size_t length_at = head.find("Content-Length: ");
    if (length_at != std::string::npos) {
      end += std::stoul(head.substr(length_at + 16));
    } else if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
      end = written.find("0\r\n\r\n", end) + 5;
    }
    requests.push_back(written.substr(at, end - at));
    at = end;
  }
  return requests;
}

// The message of the `Error` that `action` raises.
template <typename Error, typename Action>
std::string ErrorMessage(Action&& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no error raised";
  return "";
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest()
      : shared_(std::make_shared<ScriptedConnector::Shared>()),
        client_(std::make_unique<ScriptedConnector>(shared_)) {
    client_.DefaultRequestHeaders().Add("X-Api-Key", "abc");
    client_.SetSensitiveHeader("X-Api-Key");
    client_.SetBaseAddress("https://api.repkit.example");
  }

  ConnectionScript& Script(std::vector<std::string> answers) {
    shared_->scripts.push_back(ConnectionScript{.answers = std::move(answers)});
    return shared_->scripts.back();
  }

  HttpResponseMessage Post(std::string_view uri,
                           HttpContent* content = nullptr) {
    return client_.PostAsync(uri, content).get();
  }

  const testing::ConnectionRecord& Connection(std::size_t i = 0) const {
    return *shared_->connections.at(i);
  }
  std::vector<std::string> AllRequests() const {
    std::vector<std::string> all;
    for (const auto& record : shared_->connections) {
      for (std::string& r : Requests(record->written)) all.push_back(r);
    }
    return all;
  }

  std::shared_ptr<ScriptedConnector::Shared> shared_;
  HttpClient client_;
};

TEST_F(HttpClientTest, PostWithoutBodySendsExactlyTheHeaderBlock) {
  Script({kOk});
  HttpResponseMessage response = Post("/publish");
  EXPECT_EQ(Connection().written,
            "POST /publish HTTP/1.1\r\nHost: api.repkit.example\r\n"
            "X-Api-Key: abc\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(response.StatusCode(), 200);
  EXPECT_EQ(response.Body(), "ok");
  EXPECT_EQ(Connection().origin, (Origin{"https", "api.repkit.example", 443}));
  EXPECT_EQ(Connection().idle_timeout, std::chrono::seconds(100));
  EXPECT_EQ(Connection().write_sizes.size(), 1u);  // one write per request
}

TEST(HttpClientHeaders, EmptyValueEndsAfterTheBlank) {
  auto shared = std::make_shared<ScriptedConnector::Shared>();
  shared->scripts.push_back({.answers = {kOk}});
  HttpClient client(std::make_unique<ScriptedConnector>(shared));
  client.DefaultRequestHeaders().Add("X-Api-Key", "");
  client.SetBaseAddress("https://api.repkit.example");
  client.PostAsync("/publish", nullptr).get();
  EXPECT_THAT(shared->connections[0]->written,
              HasSubstr("\r\nX-Api-Key: \r\nContent-Length: 0\r\n"));
}

TEST(HttpClientHeaders, HostNamesThePortOnlyWhenNotTheDefault) {
  struct Case {
    const char* base;
    const char* host_line;
    std::uint16_t port;
  };
  for (const Case& c :
       {Case{"https://h.example:8443", "Host: h.example:8443", 8443},
        Case{"https://h.example:443", "Host: h.example\r\n", 443},
        Case{"http://H.Example", "Host: h.example\r\n", 80},
        Case{"http://h.example:443", "Host: h.example:443", 443},
        Case{"https://[::1]:9000/x", "Host: [::1]:9000", 9000}}) {
    auto shared = std::make_shared<ScriptedConnector::Shared>();
    shared->scripts.push_back({.answers = {kOk}});
    HttpClient client(std::make_unique<ScriptedConnector>(shared));
    client.SetBaseAddress(c.base);
    client.PostAsync("/publish", nullptr).get();
    EXPECT_THAT(shared->connections[0]->written, HasSubstr(c.host_line))
        << c.base;
    EXPECT_EQ(shared->connections[0]->origin.port, c.port) << c.base;
  }
}

TEST(HttpClientHeaders, LineBreakOrNulInValueIsRefusedWhenAdded) {
  using namespace std::string_view_literals;
  constexpr std::string_view kNewLine =
      "New-line characters are not allowed in header values.";
  constexpr std::string_view kNul =
      "Null characters are not allowed in header values.";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc\n", kNewLine},  {"a\rb", kNewLine}, {"\r\n", kNewLine},
      {"abc\0def"sv, kNul}, {"\0"sv, kNul},     {"a\0\nb"sv, kNewLine},
  };
  HttpHeaders headers;
  for (const auto& [value, message] : cases) {
    for (bool set : {false, true}) {
      try {
        if (set) {
          headers.Set("X-Api-Key", value);
        } else {
          headers.Add("X-Api-Key", value);
        }
        ADD_FAILURE() << "accepted " << ::testing::PrintToString(value);
      } catch (const errors::FormatError& e) {
        EXPECT_EQ(e.what(), message) << ::testing::PrintToString(value);
      }
    }
  }
  EXPECT_TRUE(headers.Lines().empty());
}

TEST_F(HttpClientTest, NonAsciiValueFailsAfterConnectingBeforeAnyByte) {
  client_.DefaultRequestHeaders().Set("X-Api-Key", "caf\xC3\xA9");
  Script({kOk});
  EXPECT_EQ(ErrorMessage<HttpRequestError>([&] { Post("/publish"); }),
            "Request headers must contain only ASCII characters.");
  ASSERT_EQ(shared_->connections.size(), 1u);
  EXPECT_EQ(Connection().written, "");
}

TEST_F(HttpClientTest, KnownLengthBodyFollowsItsHeaderLines) {
  Script({kOk});
  BytesContent body("hello");
  body.Headers().Add("Content-Type", "text/plain");
  Post("/upload", &body);
  EXPECT_EQ(Connection().written,
            "POST /upload HTTP/1.1\r\nHost: api.repkit.example\r\n"
            "X-Api-Key: abc\r\nContent-Type: text/plain\r\n"
            "Content-Length: 5\r\n\r\nhello");
  // The length joins the body's own header collection.
  ASSERT_NE(body.Headers().Find("content-length"), nullptr);
  EXPECT_EQ(*body.Headers().Find("content-length"), "5");
}

TEST_F(HttpClientTest, UnknownLengthBodyIsChunkedOneChunkPerWrite) {
  Script({kOk, kOk, kOk});
  struct Case {
    std::vector<std::string> writes;
    std::string body;
  };
  const std::string nineteen = R"({"Files":["hello"]})";
  const std::string twelve = R"({"Files":[]})";
  ASSERT_EQ(nineteen.size(), 19u);
  ASSERT_EQ(twelve.size(), 12u);
  for (const Case& c :
       {Case{{nineteen}, "13\r\n" + nineteen + "\r\n0\r\n\r\n"},
        Case{{twelve}, "C\r\n" + twelve + "\r\n0\r\n\r\n"},
        Case{{"", std::string(255, 'x'), "", "}"},
             "FF\r\n" + std::string(255, 'x') + "\r\n1\r\n}\r\n0\r\n\r\n"}}) {
    JsonContent body([&](Stream& stream) {
      for (const std::string& w : c.writes) stream.Write(w);
    });
    Post("/remove/pooled", &body);
    EXPECT_THAT(AllRequests().back(), ::testing::EndsWith("\r\n\r\n" + c.body));
    EXPECT_THAT(AllRequests().back(), Not(HasSubstr("Content-Length")));
  }
  EXPECT_EQ(AllRequests().front(),
            "POST /remove/pooled HTTP/1.1\r\nHost: api.repkit.example\r\n"
            "X-Api-Key: abc\r\nTransfer-Encoding: chunked\r\n"
            "Content-Type: application/json; charset=utf-8\r\n\r\n"
            "13\r\n" +
                nineteen + "\r\n0\r\n\r\n");
}

TEST_F(HttpClientTest, BodyLongerThanAnnouncedIsRefusedAtTheWrite) {
  Script({kOk});
  BytesContent body("0123456789A", 4);
  body.AnnounceLength(10);
  try {
    Post("/upload", &body);
    FAIL();
  } catch (const HttpRequestError& e) {
    EXPECT_STREQ(e.what(),
                 "Unable to write content to request stream; content would "
                 "exceed Content-Length.");
    EXPECT_EQ(e.Inner(), nullptr);
  }
  // What was written before the refused write has gone out.
  EXPECT_THAT(Connection().written, ::testing::EndsWith("\r\n\r\n01234567"));
}

TEST_F(HttpClientTest, BodyShorterThanAnnouncedFailsWithBothCounts) {
  Script({kOk});
  BytesContent body("0123");
  body.AnnounceLength(10);
  EXPECT_EQ(ErrorMessage<HttpRequestError>([&] { Post("/upload", &body); }),
            "Sent 4 request content bytes, but Content-Length promised "
            "10.");
  EXPECT_THAT(Connection().written, ::testing::EndsWith("\r\n\r\n0123"));
}

TEST_F(HttpClientTest, LengthChecksHoldForBodiesOfManyBuffers) {
  struct Case {
    std::size_t size;
    std::int64_t announced;
    std::string message;
    std::size_t sent;  // what went out before the refusal
  };
  std::size_t connection = 0;
  for (const Case& c : {
           // 24 chunks fit; the 25th is refused.
           Case{300000, 200000,
                "Unable to write content to request stream; content would "
                "exceed Content-Length.",
                24 * 8192},
           Case{150000, 300000,
                "Sent 150000 request content bytes, but Content-Length "
                "promised 300000.",
                150000},
       }) {
    Script({kOk});
    BytesContent body(std::string(c.size, 'b'), 8192);
    body.AnnounceLength(c.announced);
    EXPECT_EQ(ErrorMessage<HttpRequestError>([&] { Post("/upload", &body); }),
              c.message);
    EXPECT_EQ(body.handed, c.sent);
    EXPECT_THAT(Connection(connection++).written,
                ::testing::EndsWith(std::to_string(c.announced) + "\r\n\r\n" +
                                    std::string(c.sent, 'b')));
  }
}

TEST_F(HttpClientTest, LargeBodyReachesTheConnectionInLargeWrites) {
  Script({kOk});
  BytesContent body(std::string(1 << 20, 'b'), 8192);
  Post("/upload", &body);
  const auto& sizes = Connection().write_sizes;
  ASSERT_GE(sizes.size(), 2u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    EXPECT_GE(sizes[i], 64u * 1024) << "write " << i;
  }
  EXPECT_EQ(Connection().written.size(),
            Connection().written.find("\r\n\r\n") + 4 + (1 << 20));
}

// Posts `body`, expects the failed-copy error and yields its cause.
std::string CopyFailureCause(HttpClient& client, HttpContent& body) {
  try {
    client.PostAsync("/upload", &body).get();
    ADD_FAILURE() << "no error raised";
  } catch (const HttpRequestError& e) {
    EXPECT_STREQ(e.what(), "Error while copying content to a stream.");
    if (e.Inner() != nullptr) return errors::Describe(e.Inner());
    ADD_FAILURE() << "no cause";
  }
  return "";
}

TEST_F(HttpClientTest, ConnectionFailureWhileCopyingCarriesTheCause) {
  Script({""}).fail_write_at = 200 * 1024;  // and no answer comes
  BytesContent body(std::string(16 << 20, 'b'));
  EXPECT_THAT(CopyFailureCause(client_, body),
              HasSubstr("reset while writing"));
  EXPECT_TRUE(Connection().closed);
  // The copy stopped soon after: no more than the buffers in use ran ahead.
  EXPECT_LE(body.handed, 200 * 1024 + BufferedConnectionWriter::kBuffers *
                                          BufferedConnectionWriter::kFlushSize);
}

TEST_F(HttpClientTest, SourceFailureWhileCopyingCarriesTheCause) {
  Script({kOk});
  JsonContent body([](Stream& stream) {
    stream.Write("{");
    throw errors::IoError("Input/output error : '/tmp/pkg.deb'");
  });
  EXPECT_THAT(CopyFailureCause(client_, body),
              HasSubstr("IoError: Input/output error"));
  EXPECT_TRUE(Connection().closed);

  // Failures that are not about input or output pass unchanged.
  Script({kOk});
  JsonContent refusing([](Stream&) { throw errors::Error("too large"); });
  EXPECT_EQ(ErrorMessage<errors::Error>([&] { Post("/upload", &refusing); }),
            "too large");
}

TEST_F(HttpClientTest, AnAnswerThatArrivedBeforeTheSendFailedStands) {
  constexpr char kRefused[] =
      "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n"
      "Content-Length: 0\r\n\r\n";
  constexpr char kCopyError[] = "Error while copying content to a stream.";
  struct Case {
    const char* answer;
    std::size_t fail_write_at;
    std::optional<int> status;  // else the error's message
    const char* message = "";
  };
  for (const Case& c : {
           // Refused right after the head, or while the head went out.
           Case{kRefused, 300, 413},
           Case{kRefused, 10, 413, ""},
           // The answer as any other: a kept-alive form, an interim one.
           Case{"HTTP/1.1 413 Too Large\r\nContent-Length: 2\r\n\r\nno", 300,
                413},
           Case{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                "Content-Length: 2\r\n\r\nok",
                300, 200},
           // A cut body is the answer's fault.
           Case{"HTTP/1.1 413 X\r\nContent-Length: 9\r\n\r\nab", 300,
                std::nullopt, "The response ended prematurely."},
           // Without a whole head the send error stands.
           Case{"", 300, std::nullopt, kCopyError},
           Case{"HTTP/1.1 413 Request Ent", 300, std::nullopt, kCopyError},
           Case{"HTTP/1.1 100 Continue\r\n\r\n", 300, std::nullopt, kCopyError},
           Case{"garbage\r\n\r\n", 300, std::nullopt, kCopyError},
       }) {
    shared_->connections.clear();
    Script({c.answer}).fail_write_at = c.fail_write_at;
    BytesContent body(std::string(100000, 'b'));
    SCOPED_TRACE(c.answer);
    if (c.status) {
      EXPECT_EQ(Post("/upload", &body).StatusCode(), *c.status);
    } else {
      EXPECT_EQ(ErrorMessage<HttpRequestError>([&] { Post("/upload", &body); }),
                c.message);
    }
    EXPECT_EQ(Connection().written.size(), c.fail_write_at);
    // A connection that failed is never kept.
    EXPECT_TRUE(Connection().closed);
  }
}

TEST_F(HttpClientTest, ARefusalThatArrivesWhileTheBodyGoesOutStopsTheSending) {
  constexpr std::size_t kArrivesAt = 100000;
  constexpr std::size_t kBody = 16 << 20;
  const std::string too_large =
      "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 9\r\n\r\n"
      "too large";
  const std::string ok = kOk;
  struct Case {
    std::string answer;
    std::size_t max_read;
    std::optional<int> status;  // else "The response ended prematurely."
    bool whole_body;            // else sending stopped soon after
  };
  for (const Case& c : {
           Case{too_large, 1 << 20, 413, false},
           Case{too_large, 7, 413, false},  // a head in many pieces
           Case{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
                1 << 20, 401, false},
           Case{"HTTP/1.1 100 Continue\r\n\r\n" + too_large, 1 << 20, 413,
                false},
           // An early success, or the peer's close, lets the body go on; so
           // does a refusal that only the close would end.
           Case{ok, 1 << 20, 200, true},
           Case{"HTTP/1.1 100 Continue\r\n\r\n" + ok, 5, 200, true},
           Case{"", 1 << 20, std::nullopt, true},
           Case{"HTTP/1.1 413 Too Large\r\nConnection: close\r\n\r\nno",
                1 << 20, 413, true},
       }) {
    for (bool cuts : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.answer << ", cuts " << cuts);
      shared_->connections.clear();
      ConnectionScript& script = Script({c.answer});
      script.early_answer_at = kArrivesAt;
      script.early_answer_cuts_writes = cuts;
      script.max_read = c.max_read;
      BytesContent body(std::string(kBody, 'b'));
      if (c.status) {
        HttpResponseMessage response = Post("/upload", &body);
        EXPECT_EQ(response.StatusCode(), *c.status);
        EXPECT_EQ(response.Body(), c.answer.substr(c.answer.rfind('\n') + 1));
      } else {
        EXPECT_EQ(
            ErrorMessage<HttpRequestError>([&] { Post("/upload", &body); }),
            "The response ended prematurely.");
      }
      const std::string& written = Connection().written;
      const std::size_t body_sent =
          written.size() - (written.find("\r\n\r\n") + 4);
      if (c.whole_body) {
        EXPECT_EQ(body_sent, kBody);
      } else if (cuts) {
        // Found as it arrived, while a write waited.
        EXPECT_EQ(written.size(), kArrivesAt);
      } else {
        // Looks come at least every kLookBytes; each write is one buffer.
        EXPECT_LE(written.size(), kArrivesAt +
                                      BufferedConnectionWriter::kLookBytes +
                                      2 * BufferedConnectionWriter::kFlushSize);
      }
      if (!c.whole_body) {
        // The body's copy stopped too, a few buffers ahead of the wire.
        EXPECT_LT(body.handed, kBody);
        // A request cut short never leaves its connection for the next one.
        EXPECT_TRUE(Connection().closed);
      }
    }
  }
}

TEST_F(HttpClientTest, TimeOutOfTheConnectionPassesUnchanged) {
  client_.SetTimeout(std::chrono::milliseconds(2500));
  ConnectionScript& script = Script({kOk});
  script.fail_read_at = 0;
  script.fail_with_timeout = true;
  EXPECT_THROW(Post("/publish"), errors::TimeoutError);
  EXPECT_EQ(Connection().idle_timeout, std::chrono::milliseconds(2500));

  ConnectionScript& writing = Script({kOk});
  writing.fail_write_at = 10;
  writing.fail_with_timeout = true;
  BytesContent body(std::string(100000, 'b'));
  EXPECT_THROW(Post("/upload", &body), errors::TimeoutError);
}

TEST_F(HttpClientTest, RelativeAddressWithoutBaseIsRefused) {
  HttpClient bare(std::make_unique<ScriptedConnector>(shared_));
  EXPECT_THROW(bare.PostAsync("/publish", nullptr).get(),
               errors::InvalidOperationError);
  EXPECT_TRUE(shared_->connections.empty());
}

// ---- redirects -------------------------------------------------------------

TEST_F(HttpClientTest, Redirect307RepeatsMethodAndBody) {
  Script({Redirect(307, "/publish2"),
          "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"});
  Post("/publish");
  std::vector<std::string> requests = AllRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1],
            "POST /publish2 HTTP/1.1\r\nHost: api.repkit.example\r\n"
            "X-Api-Key: abc\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(shared_->connections.size(), 1u);  // the connection was kept

  Script({Redirect(308, "/again"), kOk});
  BytesContent body("abc");
  Post("/upload", &body);
  EXPECT_EQ(body.serializations, 2);
  EXPECT_EQ(body.length_queries, 2);
  EXPECT_THAT(AllRequests().back(),
              ::testing::EndsWith("Content-Length: 3\r\n\r\nabc"));
}

TEST_F(HttpClientTest, Redirects300To303TurnThePostIntoABodilessGet) {
  for (int status : {300, 301, 302, 303}) {
    shared_->connections.clear();
    Script({Redirect(status, "/next"), kOk});
    JsonContent body([](Stream& stream) { stream.Write("{}"); });
    Post("/publish", &body);
    std::vector<std::string> requests = AllRequests();
    ASSERT_EQ(requests.size(), 2u) << status;
    EXPECT_EQ(requests[1],
              "GET /next HTTP/1.1\r\nHost: api.repkit.example\r\n"
              "X-Api-Key: abc\r\n\r\n")
        << status;
  }
}

TEST_F(HttpClientTest, RedirectFromHttpsToHttpIsNotFollowed) {
  Script({Redirect(301, "http://api.repkit.example/publish")});
  HttpResponseMessage response = Post("/publish");
  EXPECT_EQ(response.StatusCode(), 301);
  EXPECT_EQ(AllRequests().size(), 1u);
  EXPECT_EQ(ErrorMessage<HttpRequestError>(
                [&] { response.EnsureSuccessStatusCode(); }),
            "Response status code does not indicate success: 301 "
            "(Moved).");
}

TEST_F(HttpClientTest, AtMostFiftyRedirectsAreFollowed) {
  std::vector<std::string> answers;
  for (int i = 0; i < 50; ++i) answers.push_back(Redirect(307, "/r"));
  answers.push_back(Redirect(308, "/r"));
  answers.push_back(kOk);
  Script(answers);
  HttpResponseMessage response = Post("/publish");
  EXPECT_EQ(response.StatusCode(), 308);
  EXPECT_EQ(AllRequests().size(), 51u);
}

TEST_F(HttpClientTest, LocationIsResolvedAgainstTheRequestAddress) {
  struct Case {
    const char* request;
    const char* location;
    const char* request_line;
  };
  for (const Case& c : {
           Case{"/a/b", "next", "GET /a/next HTTP/1.1"},
           Case{"/a/b/c", "../x", "GET /a/x HTTP/1.1"},
           Case{"/a/b?q=1", "?q=2", "GET /a/b?q=2 HTTP/1.1"},
           Case{"/a#frag", "/b#own", "GET /b HTTP/1.1"},
           Case{"/a#frag", "/b", "GET /b HTTP/1.1"},
           Case{"/a", "//api.repkit.example/c/./d", "GET /c/d HTTP/1.1"},
           Case{"/a", "https://api.repkit.example/p q", "GET /p%20q HTTP/1.1"},
       }) {
    shared_->connections.clear();
    Script({Redirect(302, c.location), kOk});
    Post(c.request);
    std::vector<std::string> requests = AllRequests();
    ASSERT_EQ(requests.size(), 2u) << c.location;
    EXPECT_THAT(requests[0], Not(HasSubstr("#")));
    EXPECT_THAT(requests[1],
                ::testing::StartsWith(std::string(c.request_line) + "\r\n"))
        << c.request << " + " << c.location;
  }
}

TEST_F(HttpClientTest, CookieOfARedirectGoesOutAfterTheApiKey) {
  Script({Redirect(307, "/next",
                   "Set-Cookie: sid=1; Path=/\r\n"
                   "Set-Cookie: lang=en\r\n"),
          kOk});
  Post("/publish");
  EXPECT_EQ(AllRequests().at(1),
            "POST /next HTTP/1.1\r\nHost: api.repkit.example\r\n"
            "X-Api-Key: abc\r\nCookie: sid=1; lang=en\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(HttpClientTest, CrossOriginRedirectDropsTheSensitiveHeader) {
  client_.DefaultRequestHeaders().Add("X-Trace", "t1");
  Script({Redirect(307, "https://mirror.example/x")});
  Script({Redirect(307, "https://api.repkit.example/back")});
  Script({kOk});
  Post("/publish");
  ASSERT_EQ(shared_->connections.size(), 3u);
  EXPECT_EQ(Connection(1).origin, (Origin{"https", "mirror.example", 443}));
  EXPECT_EQ(Connection(1).written,
            "POST /x HTTP/1.1\r\nHost: mirror.example\r\nX-Trace: t1\r\n"
            "Content-Length: 0\r\n\r\n");
  // Once the chain has left the origin, the credential stays behind.
  EXPECT_THAT(Connection(2).written, Not(HasSubstr("X-Api-Key")));

  struct Case {
    const char* location;
    bool keeps;
  };
  for (const Case& c : {Case{"https://api.repkit.example:443/same", true},
                        Case{"https://API.repkit.example/same", true},
                        Case{"https://api.repkit.example:8443/port", false},
                        Case{"https://sub.api.repkit.example/host", false}}) {
    shared_->connections.clear();
    Script({Redirect(307, c.location, "Connection: close\r\n")});
    Script({kOk});
    Post("/publish");
    EXPECT_EQ(AllRequests().at(1).find("X-Api-Key: abc") != std::string::npos,
              c.keeps)
        << c.location;
  }
}

// ---- connections -----------------------------------------------------------

TEST_F(HttpClientTest, KeepsTheConnectionOnlyWhenTheResponseAllows) {
  struct Case {
    const char* first_answer;
    std::size_t connects;
  };
  for (const Case& c : {
           Case{kOk, 1},
           Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "2\r\nok\r\n0\r\n\r\n",
                1},
           Case{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
                "2\r\n\r\nok",
                2},
           Case{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 2},
           Case{"HTTP/1.1 200 OK\r\n\r\nok", 2},
       }) {
    shared_->connections.clear();
    shared_->scripts.clear();
    Script({c.first_answer, kOk});
    Script({kOk});
    EXPECT_EQ(Post("/a").Body(), "ok");
    EXPECT_EQ(Post("/b").Body(), "ok");
    EXPECT_EQ(shared_->connections.size(), c.connects) << c.first_answer;
  }
}

TEST_F(HttpClientTest, StaleKeptConnectionIsRetriedOnceOnAFreshOne) {
  Script({kOk});  // closes after the first answer
  Script({kOk});
  Post("/a");
  EXPECT_EQ(Post("/b").Body(), "ok");
  ASSERT_EQ(shared_->connections.size(), 2u);
  EXPECT_THAT(Connection(1).written, ::testing::StartsWith("POST /b "));
}

TEST_F(HttpClientTest, FreshConnectionIsNotRetried) {
  Script({""});
  Script({kOk});
  EXPECT_EQ(ErrorMessage<HttpRequestError>([&] { Post("/a"); }),
            "The response ended prematurely.");
  EXPECT_EQ(shared_->connections.size(), 1u);
}

TEST_F(HttpClientTest, KeptConnectionFailingMidResponseIsNotRetried) {
  Script({kOk, "HTTP/1.1 200 OK\r\nContent-Le"});
  Script({kOk});
  Post("/a");
  EXPECT_THROW(Post("/b"), HttpRequestError);
  EXPECT_EQ(shared_->connections.size(), 1u);
}

TEST_F(HttpClientTest, MalformedAnswersFailTheRequest) {
  for (const char* answer : {"garbage\r\n\r\n",
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                             "\r\n5\r\nab"}) {
    Script({answer});
    EXPECT_THROW(Post("/a"), HttpRequestError) << answer;
  }
}

}  // namespace
}  // namespace repkit::http
