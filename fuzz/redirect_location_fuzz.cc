// Redirect Location resolution through the real client: the first
// connection answers with a redirect whose Location value is the input, the
// ones after with 200. Checks what goes on the wire: request lines and
// Host headers fit for HTTP/1.1, a secure request never continues on an
// insecure address, and the credential reaches no origin but its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/errors/error.h"
#include "platform/http/http_client.h"

namespace {

using repkit::fuzz::Check;

using repkit::http::Connection;
using repkit::http::Connector;
using repkit::http::Origin;

constexpr std::string_view kSecret = "fuzz-secret-key";

struct Exchange {
  Origin origin;
  std::string written;
};

class OneAnswerConnection : public Connection {
 public:
  OneAnswerConnection(std::string answer, Exchange& exchange)
      : answer_(std::move(answer)), exchange_(exchange) {}
  void Write(std::string_view data) override { exchange_.written += data; }
  std::size_t WriteUnlessAnswered(std::string_view data) override {
    Write(data);
    return data.size();
  }
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = answer_.copy(buffer, size, offset_);
    offset_ += n;
    return n;
  }
  std::optional<std::size_t> TryRead(char*, std::size_t) override {
    return std::nullopt;  // the answer comes once the request is out
  }
  void Close() noexcept override {}

 private:
  std::string answer_;
  std::size_t offset_ = 0;
  Exchange& exchange_;
};

class RedirectingConnector : public Connector {
 public:
  RedirectingConnector(std::string redirect, std::vector<Exchange>& exchanges)
      : redirect_(std::move(redirect)), exchanges_(exchanges) {}
  std::unique_ptr<Connection> Connect(const Origin& origin,
                                      std::chrono::milliseconds) override {
    exchanges_.push_back(Exchange{origin, {}});
    std::string answer = exchanges_.size() == 1
                             ? redirect_
                             : "HTTP/1.1 200 OK\r\nConnection: "
                               "close\r\nContent-Length: 0\r\n\r\n";
    return std::make_unique<OneAnswerConnection>(std::move(answer),
                                                 exchanges_.back());
  }

 private:
  std::string redirect_;
  std::vector<Exchange>& exchanges_;
};

constexpr const char* kBases[] = {
    "https://api.repkit.example/publish",
    "https://api.repkit.example:8443/a/b/c?q=1#frag",
    "http://[::1]:8080/x/y/",
    "http://h/",
};
constexpr int kStatuses[] = {301, 302, 303, 307, 308, 300};

bool FitsTheRequestLine(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace repkit;
  if (size < 2) return 0;
  const char* base = kBases[data[0] % (sizeof kBases / sizeof *kBases)];
  const int status =
      kStatuses[data[1] % (sizeof kStatuses / sizeof *kStatuses)];
  const bool post = (data[1] & 0x80) != 0;
  const std::string_view location(reinterpret_cast<const char*>(data) + 2,
                                  size - 2);

  std::vector<Exchange> exchanges;
  const std::string redirect =
      "HTTP/1.1 " + std::to_string(status) +
      " Moved\r\nLocation: " + std::string(location) +
      "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  http::HttpClient client(
      std::make_unique<RedirectingConnector>(redirect, exchanges));
  client.DefaultRequestHeaders().Add("X-Api-Key", kSecret);
  client.SetSensitiveHeader("X-Api-Key");
  client.SetBaseAddress(base);
  try {
    client.SendAsync(post ? "POST" : "GET", "", nullptr).get();
  } catch (const errors::Error&) {
    // A refused header or an answer that does not parse ends the exchange.
  }
  Check(!exchanges.empty() && exchanges.size() <= 2);
  const Origin& first = exchanges[0].origin;
  for (const Exchange& exchange : exchanges) {
    const std::string& written = exchange.written;
    if (written.empty()) continue;
    const std::size_t line_end = written.find("\r\n");
    Check(line_end != std::string::npos);
    const std::string_view line = std::string_view(written).substr(0, line_end);
    const std::size_t space = line.find(' ');
    Check(space != std::string_view::npos && line.ends_with(" HTTP/1.1"));
    const std::string_view target =
        line.substr(space + 1, line.size() - space - 1 - 9);
    Check(FitsTheRequestLine(target));
    const std::string host_line =
        "\r\nHost: " + http::HostHeaderValue(exchange.origin) + "\r\n";
    Check(written.find(host_line) == line_end);
    Check(first.scheme != "https" || exchange.origin.scheme == "https");
    // The key's header, not its text: a Location may name a host that
    // happens to hold the same characters.
    const bool has_key = written.find("\r\nX-Api-Key: " + std::string(kSecret) +
                                      "\r\n") != std::string::npos;
    Check(has_key == (exchange.origin == first));
  }
  return 0;
}
