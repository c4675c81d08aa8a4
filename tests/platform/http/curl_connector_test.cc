// Tests of the libcurl connector against the local test kit: the HTTPS test
// service and the CONNECT proxy run as Python subprocesses on 127.0.0.1.
#include "platform/http/curl_connector.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/http_client.h"
#include "platform/http/http_content.h"
#include "platform/http/http_response_message.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace repkit::http {
namespace {

namespace fs = std::filesystem;

const fs::path kSupport = fs::path(REPKIT_SOURCE_DIR) / "tests" / "support";
const std::string kPython = REPKIT_PYTHON3;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A child process, sent SIGTERM and reaped when the owner goes.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
  }
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
  }

  int Wait() {
    int status = 0;
    waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// A port nothing listens on: bound, then released.
std::uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

class CurlConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy",
          "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (const char* value = getenv(name))
        saved_env_.emplace_back(name, value);
      unsetenv(name);
    }
  }

  void TearDown() override {
    children_.clear();
    for (const auto& [name, value] : saved_env_) {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

  static std::uint16_t WaitForPort(const fs::path& port_file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(port_file)) {
      if (std::chrono::steady_clock::now() > deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return static_cast<std::uint16_t>(std::stoi(ReadFile(port_file)));
  }

  // Starts the service with a JSON script; trusts its CA.
  void StartService(const std::string& script = "[]") {
    WriteFile(dir_ / "script.json", script);
    children_.emplace_back(std::vector<std::string>{
        kPython, (kSupport / "service.py").string(), "--port-file",
        (dir_ / "service.port").string(), "--record-dir",
        (dir_ / "record").string(), "--tls-dir", (dir_ / "tls").string(),
        "--script", (dir_ / "script.json").string(), "--offer-h2"});
    service_port_ = WaitForPort(dir_ / "service.port");
    ASSERT_NE(service_port_, 0) << "the test service did not start";
    setenv("SSL_CERT_FILE", (dir_ / "tls" / "ca.pem").c_str(), 1);
  }

  // Starts the proxy in front of the service and points https_proxy at it.
  void StartProxy(const std::string& mode = "tunnel") {
    children_.emplace_back(std::vector<std::string>{
        kPython, (kSupport / "proxy.py").string(), "--port-file",
        (dir_ / "proxy.port").string(), "--target-port",
        std::to_string(service_port_), "--mode", mode, "--record-file",
        (dir_ / "proxy.txt").string()});
    std::uint16_t port = WaitForPort(dir_ / "proxy.port");
    ASSERT_NE(port, 0) << "the test proxy did not start";
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(),
           1);
  }

  // Reads until `size` bytes or the end of the stream.
  static std::string ReadUpTo(Connection& connection, std::size_t size) {
    std::string data;
    char buffer[16384];
    while (data.size() < size) {
      std::size_t n = connection.Read(buffer, sizeof buffer);
      if (n == 0) break;
      data.append(buffer, n);
    }
    return data;
  }

  std::unique_ptr<Connection> Connect(
      const std::string& host, std::uint16_t port,
      std::chrono::milliseconds idle = std::chrono::seconds(20)) {
    return MakeCurlConnector()->Connect({"https", host, port}, idle);
  }

  test_support::TempDir temp_{"repkit-curl"};
  fs::path dir_;
  std::uint16_t service_port_ = 0;
  std::vector<ChildProcess> children_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

constexpr std::string_view kDefaultAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST_F(CurlConnectorTest, TunnelsThroughTheProxyAndMovesBytesExactly) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 7 % 251);
  }
  std::string head =
      "POST /upload HTTP/1.1\r\nHost: api.repkit.example\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";

  auto connection = Connect("api.repkit.example", 443);
  connection->Write(head + body);
  EXPECT_EQ(ReadUpTo(*connection, kDefaultAnswer.size()), kDefaultAnswer);
  // The same connection carries a second request.
  connection->Write("POST /publish HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ReadUpTo(*connection, kDefaultAnswer.size()), kDefaultAnswer);
  connection->Close();
  EXPECT_THROW(connection->Write("x"), errors::InvalidOperationError);

  EXPECT_EQ(ReadFile(dir_ / "proxy.txt"), "api.repkit.example:443\n");
  EXPECT_EQ(ReadFile(dir_ / "record" / "1.head"), head);
  EXPECT_TRUE(ReadFile(dir_ / "record" / "1.body") == body);
  EXPECT_EQ(ReadFile(dir_ / "record" / "2.head"),
            "POST /publish HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  std::string tls = ReadFile(dir_ / "record" / "conn-1.json");
  EXPECT_NE(tls.find("\"sni\": \"api.repkit.example\""), std::string::npos)
      << tls;
  // The service offers h2; a client that asked for it would have got it.
  EXPECT_EQ(tls.find("h2"), std::string::npos) << tls;
}

TEST_F(CurlConnectorTest, NoProxyNamesTheHostsReachedDirectly) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProxy("refuse"));
  setenv("no_proxy", "localhost", 1);
  auto connection = Connect("localhost", service_port_);
  connection->Write("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ReadUpTo(*connection, kDefaultAnswer.size()), kDefaultAnswer);
  EXPECT_FALSE(fs::exists(dir_ / "proxy.txt"));
}

TEST_F(CurlConnectorTest, ReadsToTheEndWhenTheServiceCloses) {
  ASSERT_NO_FATAL_FAILURE(StartService(
      R"([{"answer": "HTTP/1.1 200 OK\r\n\r\nuntil the end", "close": "after"}])"));
  auto connection = Connect("127.0.0.1", service_port_);
  connection->Write("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ReadUpTo(*connection, 1 << 20),
            "HTTP/1.1 200 OK\r\n\r\nuntil the end");
}

TEST_F(CurlConnectorTest, ABrokenConnectionEndsTheReadWithoutHanging) {
  ASSERT_NO_FATAL_FAILURE(StartService(
      R"([{"answer": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", "close": "middle"}])"));
  auto connection = Connect("127.0.0.1", service_port_);
  connection->Write("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  std::string data;
  try {
    data = ReadUpTo(*connection, 1 << 20);
  } catch (const HttpRequestError& error) {
    EXPECT_NE(std::string(error.what()).find("(127.0.0.1:"), std::string::npos)
        << error.what();
  }
  EXPECT_LT(data.size(), 100u);
}

TEST_F(CurlConnectorTest, IdleTimeoutEndsAReadThatGetsNoData) {
  ASSERT_NO_FATAL_FAILURE(StartService(R"([{"hang": true}])"));
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  // The limit also bounds opening the connection (proxy, TLS), which a busy
  // machine may not manage within a short one: then the same with a longer
  // limit. What is tested is how the read ends, not how fast set-up was.
  std::chrono::milliseconds idle(300);
  std::unique_ptr<Connection> connection;
  while (!connection) {
    try {
      connection = Connect("api.repkit.example", 443, idle);
    } catch (const errors::TimeoutError&) {
      ASSERT_LT(idle, std::chrono::seconds(20)) << "the proxy never connected";
      idle *= 2;
    }
  }
  connection->Write("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  char buffer[100];
  try {
    connection->Read(buffer, sizeof buffer);
    FAIL() << "no time-out";
  } catch (const errors::TimeoutError& error) {
    // The limit is a whole number of tenths of a second.
    const std::string seconds = std::to_string(idle.count() / 1000) + "." +
                                std::to_string(idle.count() % 1000 / 100);
    EXPECT_EQ(error.what(), "The request timed out after " + seconds +
                                " seconds without data.");
  }
}

// `count` writes of the same 8 KiB, with their length announced; counts the
// bytes the request stream took.
class RepeatedChunkContent : public HttpContent {
 public:
  explicit RepeatedChunkContent(std::int64_t count) : count_(count) {}
  std::future<void> SerializeToStreamAsync(Stream& stream,
                                           TransportContext*) override {
    std::promise<void> done;
    try {
      const std::string chunk(8192, 'r');
      for (std::int64_t i = 0; i < count_; ++i) {
        stream.Write(chunk);
        handed += static_cast<std::int64_t>(chunk.size());
      }
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
    return done.get_future();
  }
  bool TryComputeLength(std::int64_t& length) override {
    length = count_ * 8192;
    return true;
  }
  std::int64_t handed = 0;

 private:
  std::int64_t count_;
};

TEST_F(CurlConnectorTest, IdleTimeoutEndsAnUploadTheServiceStopsReading) {
  // The service answers the head and reads nothing more: the sends stall
  // once the socket buffers are full, while the body's copy waits on them.
  ASSERT_NO_FATAL_FAILURE(
      StartService(R"([{"answer_before_body": true, "hang": true}])"));
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  HttpClient client(MakeCurlConnector());
  client.SetTimeout(std::chrono::milliseconds(500));
  RepeatedChunkContent body(1 << 17);  // 1 GiB
  try {
    client.PostAsync("https://api.repkit.example/upload", &body).get();
    FAIL() << "no time-out";
  } catch (const errors::TimeoutError& error) {
    EXPECT_STREQ(error.what(),
                 "The request timed out after 0.5 seconds without data.");
  }
  EXPECT_LT(body.handed, std::int64_t{1} << 30);
}

TEST_F(CurlConnectorTest, ARefusalRightAfterTheHeadStopsTheUpload) {
  // As web servers refuse a body they will not take: they answer once the
  // head is in, then close, or read and drop the rest before they close; or
  // they stop reading at a limit, answer then and hold the connection, so
  // that the answer comes while a send waits.
  struct Case {
    const char* status_line;
    const char* then;  // the service's step after its answer
  };
  const char kClose[] =
      R"("answer_before_body": true, "close_after_body_bytes": 1)";
  const char kDrop[] = R"("answer_before_body": true)";
  const char kHold[] = R"("hold_after_body_bytes": 1048576)";
  const Case cases[] = {{"HTTP/1.1 413 Request Entity Too Large", kClose},
                        {"HTTP/1.1 413 Request Entity Too Large", kDrop},
                        {"HTTP/1.1 413 Request Entity Too Large", kHold},
                        {"HTTP/1.1 401 Unauthorized", kClose},
                        {"HTTP/1.1 401 Unauthorized", kDrop}};
  std::string script = "[";
  for (const Case& c : cases) {
    script += std::string(script.size() > 1 ? "," : "") + R"({"answer": ")" +
              c.status_line +
              R"(\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno", )" +
              c.then + "}";
  }
  ASSERT_NO_FATAL_FAILURE(StartService(script + "]"));
  const std::int64_t kChunks = 8192;  // 64 MiB
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status_line << ", " << c.then);
    HttpClient client(MakeCurlConnector());
    RepeatedChunkContent body(kChunks);
    HttpResponseMessage response =
        client
            .PostAsync(
                "https://127.0.0.1:" + std::to_string(service_port_) + "/up",
                &body)
            .get();
    EXPECT_EQ(response.StatusCode(), std::stoi(c.status_line + 9));
    EXPECT_EQ(response.Body(), "no");
    // The service records the request once it has seen its end, or held it.
    const fs::path record =
        dir_ / "record" / (std::to_string(++number) + ".json");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string meta = ReadFile(record);
    const std::size_t at = meta.find("\"body_length\": ");
    ASSERT_NE(at, std::string::npos) << meta;
    EXPECT_LT(std::stoll(meta.substr(at + 15)), kChunks * 8192 / 10);
    // Held, the service reads no more, and the copy stops once the socket's
    // buffers are full: what they hold is the system's, not ours to bound.
    if (c.then != kHold) {
      EXPECT_LT(body.handed, kChunks * 8192 / 10);
    }
  }
}

TEST_F(CurlConnectorTest, IdleTimeoutLimitsOpeningTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProxy("hang"));
  try {
    Connect("api.repkit.example", 443, std::chrono::milliseconds(300));
    FAIL() << "connected";
  } catch (const errors::TimeoutError& error) {
    EXPECT_STREQ(error.what(),
                 "The request timed out after 0.3 seconds without data.");
  }
}

TEST_F(CurlConnectorTest, UnreachableHostsRaiseHttpRequestError) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string message;  // a part of it
  };
  std::uint16_t closed = ClosedPort();
  for (const Case& c : std::vector<Case>{
           {"no-such-host.invalid", 443,
            "Could not resolve host: no-such-host.invalid "
            "(no-such-host.invalid:443)"},
           {"127.0.0.1", closed, "(127.0.0.1:" + std::to_string(closed) + ")"},
       }) {
    try {
      Connect(c.host, c.port);
      ADD_FAILURE() << c.host << " connected";
    } catch (const HttpRequestError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(CurlConnectorTest, ProxyRefusingTheTunnelRaisesHttpRequestError) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProxy("refuse"));
  try {
    Connect("api.repkit.example", 443);
    FAIL() << "connected";
  } catch (const HttpRequestError& error) {
    // The proxy's answer says enough: no words about the proxy in front.
    EXPECT_STREQ(
        error.what(),
        "CONNECT tunnel failed, response 403 (api.repkit.example:443)");
  }
  EXPECT_EQ(ReadFile(dir_ / "proxy.txt"), "api.repkit.example:443\n");
}

TEST_F(CurlConnectorTest, ProxyClosingBeforeItAnswersIsNamed) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProxy("close"));
  const std::string proxy = getenv("https_proxy");
  try {
    Connect("api.repkit.example", 443);
    FAIL() << "connected";
  } catch (const HttpRequestError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("Connecting through the proxy " + proxy +
                                " (from https_proxy) failed: ",
                            0),
              0u)
        << message;
    EXPECT_TRUE(message.ends_with(" (api.repkit.example:443)")) << message;
  }
}

TEST_F(CurlConnectorTest, UnreachableProxyIsNamedWithoutItsUserInformation) {
  const std::string closed = std::to_string(ClosedPort());
  struct Case {
    const char* variable;
    std::string address;
    std::string message;  // its start
  };
  for (const Case& c : std::vector<Case>{
           {"https_proxy", "http://alice:s3cret%21@127.0.0.1:" + closed,
            "Could not reach the proxy http://127.0.0.1:" + closed +
                " (from https_proxy): Failed to connect to 127.0.0.1 port " +
                closed + " "},
           {"HTTPS_PROXY", "socks5h://alice:s3cret!@127.0.0.1:" + closed,
            "Could not reach the proxy socks5h://127.0.0.1:" + closed +
                " (from HTTPS_PROXY): Failed to connect to 127.0.0.1 port " +
                closed + " "},
           // A scheme libcurl cannot use, which its text quotes.
           {"https_proxy", "ftp://alice:s3cret%21@127.0.0.1:" + closed,
            "Could not reach the proxy ftp://127.0.0.1:" + closed +
                " (from https_proxy): Unsupported proxy scheme for "
                "'ftp://127.0.0.1:" +
                closed + "'"},
           {"all_proxy", "alice:s3cret%21@no-such-proxy.invalid",
            "Could not reach the proxy http://no-such-proxy.invalid:1080 "
            "(from all_proxy): Could not resolve proxy: "
            "no-such-proxy.invalid (api.repkit.example:443)"},
       }) {
    setenv(c.variable, c.address.c_str(), 1);
    try {
      Connect("api.repkit.example", 443);
      ADD_FAILURE() << c.address << " connected";
    } catch (const HttpRequestError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_TRUE(message.ends_with(" (api.repkit.example:443)")) << message;
      for (const char* secret : {"s3cret", "alice"}) {
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
      }
    }
    unsetenv(c.variable);
  }

  // A host that no_proxy sends past the proxy fails as a direct connection.
  setenv("https_proxy", ("http://127.0.0.1:" + closed).c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  try {
    Connect("127.0.0.1", static_cast<std::uint16_t>(std::stoi(closed)));
    FAIL() << "connected";
  } catch (const HttpRequestError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("Failed to connect to 127.0.0.1 port " + closed, 0),
              0u)
        << message;
  }
}

TEST_F(CurlConnectorTest, ProxyPasswordStaysOutOfMessages) {
  for (const char* proxy : {"bogus://user:s3cret-pw@127.0.0.1:1",
                            "http://user:s3cret-pw@127.0.0.1:1",
                            "socks5://user:s3cret-pw@127.0.0.1:1"}) {
    setenv("https_proxy", proxy, 1);
    try {
      Connect("api.repkit.example", 443);
      ADD_FAILURE() << proxy << " connected";
    } catch (const HttpRequestError& error) {
      EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos)
          << error.what();
    }
  }
}

TEST(MaskProxyPasswordTest, MasksThePasswordAsWrittenAndDecoded) {
  struct Case {
    const char* proxy;
    const char* text;
    const char* masked;
  };
  for (const Case& c : {
           Case{"http://u:p%40ss@h:1", "x p%40ss y p@ss", "x *** y ***"},
           Case{"u:pw@h", "pwpw-pw", "******-***"},
           Case{"http://u@h:1", "u@h", "u@h"},
           Case{"http://h:1", "h:1", "h:1"},
           Case{"http://u:@h", "u:@h", "u:@h"},
           // The last '@' ends the user information.
           Case{"http://u:a@b@h", "a@b", "***"},
       }) {
    EXPECT_EQ(MaskProxyPassword(c.text, c.proxy), c.masked) << c.proxy;
  }
}

TEST_F(CurlConnectorTest, RefusedCertificatesRaiseHttpRequestError) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  ChildProcess make_ca({kPython, (kSupport / "testca.py").string(),
                        (dir_ / "other-ca").string()});
  ASSERT_EQ(make_ca.Wait(), 0);
  std::string trusted = (dir_ / "tls" / "ca.pem").string();
  struct Case {
    std::string ca_file;
    std::string host;
  };
  for (const Case& c : std::vector<Case>{
           {(dir_ / "other-ca" / "ca.pem").string(), "api.repkit.example"},
           {trusted, "other.repkit.example"},  // a name the certificate lacks
       }) {
    setenv("SSL_CERT_FILE", c.ca_file.c_str(), 1);
    try {
      Connect(c.host, 443);
      ADD_FAILURE() << c.host << " with " << c.ca_file << " connected";
    } catch (const HttpRequestError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.ends_with("(" + c.host + ":443)")) << message;
      // The tunnel was up: the failure is the service's, not the proxy's.
      EXPECT_EQ(message.find("proxy"), std::string::npos) << message;
    }
  }
}

TEST(CurlConnectorLoadingTest, AMissingOrOldLibraryRaisesHttpRequestError) {
  const std::string kHint =
      ". Install libcurl 7.85.0 or later (on Debian and Ubuntu: the package "
      "libcurl4, or libcurl4t64 on newer releases).";
  const std::string old_library = REPKIT_OLD_LIBCURL;
  struct Case {
    std::string library;
    std::string message;  // its start; the hint ends it
  };
  for (const Case& c : std::vector<Case>{
           {"libcurl-missing.so.9",
            "libcurl (libcurl-missing.so.9) could not be loaded: "},
           {old_library, "libcurl 7.81.0 (" + old_library +
                             ") is too old: 7.85.0 or later is needed" + kHint},
       }) {
    auto connector = MakeCurlConnector(c.library);
    // Every connection asked for hears it, not only the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        connector->Connect({"https", "api.repkit.example", 443},
                           std::chrono::seconds(1));
        ADD_FAILURE() << c.library << " connected";
      } catch (const HttpRequestError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(kHint)) << message;
      }
    }
  }
}

}  // namespace
}  // namespace repkit::http
