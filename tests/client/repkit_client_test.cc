// Tests of the client against a scripted connection: the requests it writes
// byte for byte, the answers it reports, and uploads from real files.
#include "client/repkit_client.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/errors/error.h"
#include "platform/http/uri.h"
#include "platform/text/unicode_text.h"
#include "tests/support/scripted_connection.h"
#include "tests/support/temp_dir.h"

namespace repkit {
namespace {

namespace fs = std::filesystem;
using http::testing::ConnectionScript;
using http::testing::ScriptedConnector;

// Minimal 200 answer whose 2-byte body "ok" is what the client's futures return.
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Where this build sends every request, and the Host line that names it.
const http::Origin& ServiceOrigin() {
  // Built once, on first use, from BaseAddress.
  static const http::Origin origin =
      http::ToHttpAddress(http::ParseUriReference(BaseAddress())).origin;
  return origin;
}
std::string HostLine() {
  return "Host: " + http::HostHeaderValue(ServiceOrigin()) + "\r\n";
}

// Fixture whose shared_ state is given to every connector, so tests can read back what each
// connection was asked to open and what was written to it.
class RepkitClientTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = temp_.Path(); }

  // Queues one script per client. Its answers are used in order, one per request, which is why
  // tests with several requests pass several answers.
  RepkitClient MakeClient(std::string_view token,
                          std::vector<std::string> answers = {kOk}) {
    ConnectionScript script;
    script.answers = std::move(answers);
    shared_->scripts.push_back(std::move(script));
    return RepkitClient(token, std::make_unique<ScriptedConnector>(shared_));
  }
  // Everything the client wrote on its first connection.
  std::string Written() const {
    // Tests that send several requests find them all here, one after another, on this single
    // connection.
    return shared_->connections.empty() ? "" : shared_->connections[0]->written;
  }
  // Bytes cycle through a to z, so a file's content depends only on its size.
  std::string MakeFile(const std::string& name, std::size_t size) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
      out.put(static_cast<char>('a' + i % 26));
    return path;
  }
  // Gives the message of an errors::Error, or "(no error)" if the future succeeds. Other exception
  // types pass through.
  static std::string ErrorOf(std::future<std::string> future) {
    try {
      future.get();
    } catch (const errors::Error& e) {
      return e.Message();
    }
    return "(no error)";
  }

  std::shared_ptr<ScriptedConnector::Shared> shared_ =
      std::make_shared<ScriptedConnector::Shared>();
  test_support::TempDir temp_{"repkit-client"};
  std::string dir_;
};

TEST_F(RepkitClientTest, PublishSendsExactlyTheRequestHead) {
  RepkitClient client = MakeClient("abcDEF");
  EXPECT_EQ(client.PublishPackageAsync().get(), "ok");
  // A POST with no body still carries Content-Length: 0. The token goes out verbatim as X-Api-Key.
  EXPECT_EQ(Written(), "POST /publish HTTP/1.1\r\n" + HostLine() +
                           "X-Api-Key: abcDEF\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(shared_->connections[0]->origin, ServiceOrigin());
}

TEST_F(RepkitClientTest, AnEmptyTokenIsSent) {
  RepkitClient client = MakeClient("");
  client.PublishPackageAsync().get();
  // An empty token still produces the header, with an empty value.
  EXPECT_NE(Written().find("\r\nX-Api-Key: \r\n"), std::string::npos);
}

TEST_F(RepkitClientTest, ALineBreakOrNulInTheTokenFailsConstruction) {
  using namespace std::string_view_literals;
  // The sv literal keeps the embedded NUL in the view's length; a plain literal would stop at it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"token\n", "New-line characters are not allowed in header values."},
      {"tok\0en"sv, "Null characters are not allowed in header values."},
  };
  for (const auto& [token, message] : cases) {
    try {
      MakeClient(token);
      ADD_FAILURE() << "constructed";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), message);
      // The message must not echo the token.
      EXPECT_EQ(e.Message().find("tok"), std::string::npos);
    }
  }
  EXPECT_TRUE(shared_->connections.empty());
}

TEST_F(RepkitClientTest, ANonAsciiTokenFailsTheRequestBeforeAnyByte) {
  // The non-ASCII bytes pass construction but fail the request before anything is written.
  RepkitClient client = MakeClient("t\xC3\xA9st");
  EXPECT_EQ(ErrorOf(client.PublishPackageAsync()),
            "Request headers must contain only ASCII characters.");
  EXPECT_EQ(Written(), "");
}

TEST_F(RepkitClientTest, AFailingStatusIsReportedWithoutTheBody) {
  // The 6-byte body is not part of the error. Only the status code and reason phrase are.
  RepkitClient client = MakeClient(
      "k", {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\nsecret"});
  EXPECT_EQ(
      ErrorOf(client.PublishPackageAsync()),
      "Response status code does not indicate success: 401 (Unauthorized).");
}

TEST_F(RepkitClientTest, ALargeAnswerComesInPiecesOfWholeCharacters) {
  // Over 300 KiB of text made of multi-byte characters, so piece boundaries are likely to fall
  // inside one.
  std::string text;
  while (text.size() < 300 * 1024) text += "caf\xC3\xA9 \xE2\x82\xAC ";
  RepkitClient client =
      MakeClient("k", {"HTTP/1.1 200 OK\r\nContent-Length: " +
                       std::to_string(text.size()) + "\r\n\r\n" + text});
  std::vector<std::string> pieces;
  client
      .PublishPackageToAsync(
          [&](std::string_view piece) { pieces.emplace_back(piece); })
      .get();
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& piece : pieces) {
    // About a piece of the body (with a character held over), not all of it.
    EXPECT_LT(piece.size(), 2 * http::HttpResponseMessage::kTextPieceSize);
    // A piece ending inside a multi-byte character would not come back unchanged from
    // SanitizeUtf8.
    EXPECT_TRUE(text::SanitizeUtf8(piece) == piece) << "a character cut";
    joined += piece;
  }
  // Together the pieces rebuild the body exactly, with nothing dropped or repeated.
  EXPECT_TRUE(joined == text);

  // A refused status gives no piece.
  RepkitClient refused =
      MakeClient("k", {"HTTP/1.1 500 No\r\nContent-Length: 1\r\n\r\nx"});
  // A 500 status throws HttpRequestError, and the piece callback is never invoked.
  EXPECT_THROW(refused
                   .PublishPackageToAsync([](std::string_view) {
                     ADD_FAILURE() << "a piece of a refusal";
                   })
                   .get(),
               http::HttpRequestError);
}

// The body of an upload: the framing around the file's bytes.
std::string UploadBody(const std::string& boundary,
                       const std::string& disposition,
                       const std::string& content) {
  // Rebuilds the expected one-part form. With a 36-character boundary, the framing is 40 + 40 +
  // (21 + disposition + 4) + 44 bytes, which is 149 plus the disposition's length.
  return "--" + boundary + "\r\nContent-Type: application/octet-stream\r\n" +
         "Content-Disposition: " + disposition + "\r\n\r\n" + content +
         "\r\n--" + boundary + "--\r\n";
}

struct Upload {
  std::string boundary;
  std::string head;
  std::string body;
};

// Splits at the first blank line. The quoted boundary is taken from the head's Content-Type and
// stays empty if none is found.
Upload SplitUpload(const std::string& written) {
  Upload upload;
  const std::size_t end = written.find("\r\n\r\n");
  upload.head = written.substr(0, end + 4);
  upload.body = written.substr(end + 4);
  std::smatch match;
  const std::regex boundary_line("boundary=\"([^\"]+)\"");
  if (std::regex_search(upload.head, match, boundary_line))
    upload.boundary = match[1];
  return upload;
}

TEST_F(RepkitClientTest, UploadsA1000ByteFileAsA1237ByteForm) {
  const std::string path = MakeFile("hello_1.0_amd64.deb", 1000);
  std::vector<float> progress;
  RepkitClient client = MakeClient("key");
  EXPECT_EQ(
      client.UploadPackageAsync(path, [&](float f) { progress.push_back(f); })
          .get(),
      "ok");
  const Upload upload = SplitUpload(Written());
  ASSERT_EQ(upload.boundary.size(), 36u);
  // 36 lowercase hex characters in the layout of a random version-4 UUID.
  EXPECT_TRUE(std::regex_match(upload.boundary,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}"
                                          "-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Content-Length 1237 is the file's 1000 bytes plus 149 + 88 bytes of framing.
  EXPECT_EQ(upload.head,
            "POST /upload HTTP/1.1\r\n" + HostLine() +
                "X-Api-Key: key\r\nContent-Type: multipart/form-data; "
                "boundary=\"" +
                upload.boundary + "\"\r\nContent-Length: 1237\r\n\r\n");
  const std::string disposition =
      "form-data; name=file; filename=hello_1.0_amd64.deb; "
      "filename*=utf-8''hello_1.0_amd64.deb";
  EXPECT_EQ(disposition.size(), 88u);
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(upload.body, UploadBody(upload.boundary, disposition, content));
  EXPECT_EQ(upload.body.size(), 1237u);
  // 1000 bytes fit in one 8192-byte chunk, so there is exactly one callback, at 1.0.
  EXPECT_EQ(progress, std::vector<float>{1.0f});
}

TEST_F(RepkitClientTest, AnEmptyFileGives237BytesAndNoProgress) {
  const std::string path = MakeFile("hello_1.0_amd64.deb", 0);
  int calls = 0;
  RepkitClient client = MakeClient("key");
  client.UploadPackageAsync(path, [&](float) { ++calls; }).get();
  const Upload upload = SplitUpload(Written());
  // 0 + 149 + 88. No chunk is sent, so the callback is never called.
  EXPECT_EQ(upload.body.size(), 237u);
  EXPECT_NE(upload.head.find("Content-Length: 237\r\n"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

TEST_F(RepkitClientTest, EveryUploadHasAFreshBoundary) {
  const std::string path = MakeFile("p.deb", 10);
  RepkitClient client = MakeClient("key", {kOk, kOk});
  client.UploadPackageAsync(path, nullptr).get();
  client.UploadPackageAsync(path, nullptr).get();
  const std::string all = Written();
  // Searching from index 1 skips the first request line and finds the second upload.
  const std::size_t second = all.find("POST /upload", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(SplitUpload(all.substr(0, second)).boundary,
            SplitUpload(all.substr(second)).boundary);
}

// The name comes from the last component of the path as given. "sub/./pkg.deb" gives pkg.deb, and
// a symlink keeps its own name, not its target's.
TEST_F(RepkitClientTest, TheBaseNameIsTakenFromThePathAsTyped) {
  fs::create_directories(dir_ + "/sub");
  MakeFile("sub/pkg.deb", 3);
  fs::create_symlink(dir_ + "/sub/pkg.deb", dir_ + "/link.deb");
  const fs::path previous = fs::current_path();
  // Relative paths are resolved against the working directory, which is moved here and put back
  // after both uploads.
  fs::current_path(dir_);
  RepkitClient client = MakeClient("key", {kOk, kOk});
  client.UploadPackageAsync("sub/./pkg.deb", nullptr).get();
  client.UploadPackageAsync("link.deb", nullptr).get();
  fs::current_path(previous);
  EXPECT_NE(Written().find("filename=pkg.deb; filename*=utf-8''pkg.deb"),
            std::string::npos);
  EXPECT_NE(Written().find("filename=link.deb;"), std::string::npos);
}

TEST_F(RepkitClientTest, OpeningFailuresNameTheAbsolutePathAndSendNothing) {
  fs::create_directories(dir_ + "/adir");
  struct Case {
    std::string path;
    std::string message;
  };
  // Messages name the absolute, normalized path: "adir/../missing.deb" is reported as
  // dir_/missing.deb. A directory counts as access denied, and an empty path is an argument error.
  const std::vector<Case> cases = {
      {dir_ + "/missing.deb",
       "Could not find file '" + dir_ + "/missing.deb'."},
      {dir_ + "/nodir/x.deb",
       "Could not find a part of the path '" + dir_ + "/nodir/x.deb'."},
      {dir_ + "/adir", "Access to the path '" + dir_ + "/adir' is denied."},
      {dir_ + "/adir/../missing.deb",
       "Could not find file '" + dir_ + "/missing.deb'."},
      {"", "The value cannot be an empty string. (Parameter 'path')"},
  };
  RepkitClient client = MakeClient("key");
  for (const Case& c : cases) {
    int calls = 0;
    EXPECT_EQ(
        ErrorOf(client.UploadPackageAsync(c.path, [&](float) { ++calls; })),
        c.message);
    EXPECT_EQ(calls, 0);
  }
  // None of these failures opened a connection or called the callback.
  EXPECT_TRUE(shared_->connections.empty());
}

TEST_F(RepkitClientTest, AnExclusiveLockRefusesTheUploadASharedOneDoesNot) {
  const std::string path = MakeFile("locked.deb", 5);
  RepkitClient client = MakeClient("key");
  {
    const int fd = open(path.c_str(), O_RDONLY);
    // An exclusive flock on another descriptor makes the upload's own open fail with the in-use
    // message.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(ErrorOf(client.UploadPackageAsync(path, nullptr)),
              "The process cannot access the file '" + path +
                  "' because it is being used by another process.");
    // Closing the descriptor releases the lock.
    close(fd);
  }
  EXPECT_TRUE(shared_->connections.empty());
  const int fd = open(path.c_str(), O_RDONLY);
  // A shared lock does not block the upload.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(client.UploadPackageAsync(path, nullptr).get(), "ok");
  close(fd);
}

TEST_F(RepkitClientTest, BadBaseNamesFailBeforeAnyConnection) {
  // A name made only of a space fails as empty or whitespace. A name with a double quote fails as
  // badly formatted.
  MakeFile(" ", 1);
  MakeFile("\"pkg.deb", 1);
  RepkitClient client = MakeClient("key");
  EXPECT_EQ(ErrorOf(client.UploadPackageAsync(dir_ + "/ ", nullptr)),
            "The value cannot be an empty string or composed entirely of "
            "whitespace. (Parameter 'fileName')");
  EXPECT_EQ(ErrorOf(client.UploadPackageAsync(dir_ + "/\"pkg.deb", nullptr)),
            "The format of value '\"pkg.deb' is invalid.");
  EXPECT_TRUE(shared_->connections.empty());
}

TEST_F(RepkitClientTest, ARepeatedUploadAfter307SendsTheWholeFileAgain) {
  // One send buffer, and many sent while the next fill.
  for (const std::size_t size :
       {std::size_t{20000}, std::size_t{(3 << 20) + 100}}) {
    SCOPED_TRACE(size);
    shared_->connections.clear();
    const std::string path = MakeFile("p.deb", size);
    std::vector<float> progress;
    // The 307 makes the client send the form again to the Location on the same connection. The
    // second answer completes it.
    RepkitClient client = MakeClient(
        "key", {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /upload2\r\n"
                "Content-Length: 0\r\n\r\n",
                kOk});
    EXPECT_EQ(
        client.UploadPackageAsync(path, [&](float f) { progress.push_back(f); })
            .get(),
        "ok");
    const std::string all = Written();
    const std::size_t second = all.find("POST /upload2 HTTP/1.1");
    ASSERT_NE(second, std::string::npos);
    const Upload first = SplitUpload(all.substr(0, second));
    const Upload again = SplitUpload(all.substr(second));
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(first.body ==
                UploadBody(first.boundary,
                           "form-data; name=file; filename=p.deb; "
                           "filename*=utf-8''p.deb",
                           content));
    EXPECT_TRUE(again.body == first.body);
    // The p.deb disposition is 60 bytes, so the body is the file plus 149 + 60 bytes of framing.
    EXPECT_EQ(again.body.size(), size + 149u + 60u);
    // One call per 8192-byte chunk handed to the request, for each pass.
    std::vector<float> expected;
    // The loop runs one step past size so the last partial chunk is counted once, with min capping
    // it at size. For 20000 bytes it gives 8192/20000, 16384/20000 and 1.0.
    for (std::size_t sent = 8192; sent < size + 8192; sent += 8192) {
      expected.push_back(static_cast<float>(std::min(sent, size)) /
                         static_cast<float>(size));
    }
    // The redirected pass reports the same series again.
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(progress, expected);
  }
}

TEST_F(RepkitClientTest, RemovalsPostTheChunkedJsonBody) {
  RepkitClient client = MakeClient("key", {kOk, kOk, kOk});
  EXPECT_EQ(client.RemoveIncomingPackagesAsync({"hello"}).get(), "ok");
  client.RemovePooledPackagesAsync({"hello"}).get();
  client.RemovePooledPackagesAsync({}).get();
  const std::string head =
      " HTTP/1.1\r\n" + HostLine() +
      "X-Api-Key: key\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/json; charset=utf-8\r\n\r\n";
  // Each JSON body goes out as one chunk and then the terminating 0 chunk. The hex sizes are the
  // body lengths: 0x13 = 19 for {"Files":["hello"]} and 0xC = 12 for {"Files":[]}.
  EXPECT_EQ(Written(), "POST /remove/incoming" + head +
                           "13\r\n{\"Files\":[\"hello\"]}\r\n0\r\n\r\n"
                           "POST /remove/pooled" +
                           head +
                           "13\r\n{\"Files\":[\"hello\"]}\r\n0\r\n\r\n"
                           "POST /remove/pooled" +
                           head + "C\r\n{\"Files\":[]}\r\n0\r\n\r\n");
}

TEST_F(RepkitClientTest, ARemovalWithAFailingStatusFails) {
  RepkitClient client = MakeClient(
      "key", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
  // A removal's failing status gives the same kind of message as a publish.
  EXPECT_EQ(ErrorOf(client.RemovePooledPackagesAsync({"x"})),
            "Response status code does not indicate success: 404 (Not Found).");
}

}  // namespace
}  // namespace repkit
