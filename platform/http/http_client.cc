// HttpClient: address resolution, the request exchange on a kept or fresh
// connection, redirects and cookies.
#include "platform/http/http_client.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/ready_future.h"
#include "platform/http/cookie_jar.h"
#include "platform/http/curl_connector.h"
#include "platform/http/request_writer.h"
#include "platform/http/response_parser.h"
#include "platform/http/uri.h"
#include "platform/text/ascii.h"

namespace repkit::http {

namespace {

constexpr int kMaxRedirects = 50;
constexpr std::size_t kReadSize = 64 * 1024;

bool IsRedirectStatus(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 ||
         status == 307 || status == 308;
}

// The method that a redirect with `status` leads to.
std::string RedirectedMethod(int status, const std::string& method) {
  if ((status == 300 || status == 301 || status == 302) && method == "POST") {
    return "GET";
  }
  if (status == 303 && method != "GET" && method != "HEAD") return "GET";
  return method;
}

// Tells a failure of the connection itself (which a retry on a fresh
// connection may cure) from the other failures of an exchange.
class TrackingConnection : public Connection {
 public:
  explicit TrackingConnection(Connection& inner) : inner_(inner) {}
  void Write(std::string_view data) override {
    Track([&] { inner_.Write(data); });
  }
  std::size_t WriteUnlessAnswered(std::string_view data) override {
    std::size_t n = 0;
    Track([&] { n = inner_.WriteUnlessAnswered(data); });
    return n;
  }
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = 0;
    Track([&] { n = inner_.Read(buffer, size); });
    return n;
  }
  std::optional<std::size_t> TryRead(char* buffer, std::size_t size) override {
    std::optional<std::size_t> n;
    Track([&] { n = inner_.TryRead(buffer, size); });
    return n;
  }
  void Close() noexcept override { inner_.Close(); }
  bool Failed() const { return failed_; }

 private:
  template <typename Step>
  void Track(Step&& step) {
    try {
      step();
    } catch (const errors::TimeoutError&) {
      throw;
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  Connection& inner_;
  // Set by the thread that writes or reads; the caller reads it once the
  // writer's thread, if any, has been joined.
  bool failed_ = false;
};

}  // namespace

class HttpClient::Impl {
 public:
  explicit Impl(std::unique_ptr<Connector> connector)
      : connector_(std::move(connector)) {}
  ~Impl() {
    if (idle_connection_) idle_connection_->Close();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  HttpResponseMessage Send(std::string method, std::string_view uri,
                           HttpContent* content);

  std::unique_ptr<Connector> connector_;
  HttpHeaders default_headers_;
  std::vector<std::string> sensitive_headers_;
  std::optional<UriReference> base_address_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(100)};

 private:
  struct Request {
    std::string method;
    HttpAddress address;
    HttpContent* content = nullptr;
    bool send_sensitive = true;
  };

  HttpAddress ResolveRequestAddress(std::string_view uri) const;
  bool IsSensitive(std::string_view name) const;
  HttpResponseMessage SendOne(const Request& request);
  HeaderLines BuildHeaderLines(const Request& request,
                               std::optional<std::int64_t>& length);
  // One attempt of a request on one connection. While the request goes out,
  // the thread that writes it (the writer's sender, or the caller) may read
  // the answer's first bytes into the parser and set the look's fields
  // (LookForAnswer); the caller touches them only once SendRequest has
  // returned, after the writer joined its thread.
  struct Exchange {
    explicit Exchange(const Request& request)
        : parser(ResponseParser::Options{.head_request =
                                             request.method == "HEAD"}) {}
    ResponseParser parser;
    bool keep_alive = false;
    bool got_response_bytes = false;
    bool closed_before_response = false;
    bool leftover = false;  // bytes beyond the response came in
    // Set by the look while sending:
    bool peer_closed = false;
    bool stopped_sending = false;   // a refusal came before the body's end
    std::exception_ptr look_error;  // raised when the answer is read
  };
  // Reads what the peer has sent so far into the exchange's parser, on the
  // thread that is writing the request. A final answer of 300 or more stops
  // the sending: the rest of the request would go unread. An interim answer
  // is read past; any other final head, the peer's close or a failure ends
  // the looking, and the sending goes on as it would without it; so does a
  // refusal whose body runs to the close, which a peer may send only once it
  // has the whole request.
  static BufferedConnectionWriter::Answer LookForAnswer(Connection& connection,
                                                        Exchange& exchange);
  // Writes the request's head and body, stopping early when the answer
  // refuses it. A failure of the connection itself is returned, for the
  // answer may have come before it; any other failure is raised.
  std::exception_ptr SendRequest(const Request& request,
                                 const HeaderLines& lines,
                                 std::optional<std::int64_t> length,
                                 TrackingConnection& connection,
                                 Exchange& exchange);
  // Reads the answer to its end. When sending failed, an answer whose head
  // arrived stands (a service may refuse a request while its body still
  // goes out, then close the connection); without one, the send error does.
  HttpResponseMessage ReadAnswer(const Request& request, Connection& connection,
                                 Exchange& exchange,
                                 const std::exception_ptr& send_error);

  CookieJar cookies_;
  Origin idle_origin_;
  std::unique_ptr<Connection> idle_connection_;
};

HttpAddress HttpClient::Impl::ResolveRequestAddress(
    std::string_view uri) const {
  UriReference reference = ParseUriReference(uri);
  if (reference.IsAbsolute()) {
    return ToHttpAddress(ResolveReference(reference, reference));
  }
  if (!base_address_) {
    throw errors::InvalidOperationError(
        "An invalid request URI was provided. Either the request URI must be "
        "an absolute URI or BaseAddress must be set.");
  }
  return ToHttpAddress(ResolveReference(*base_address_, reference));
}

bool HttpClient::Impl::IsSensitive(std::string_view name) const {
  for (const std::string& sensitive : sensitive_headers_) {
    if (text::EqualsIgnoreAsciiCase(sensitive, name)) return true;
  }
  return false;
}

HttpResponseMessage HttpClient::Impl::Send(std::string method,
                                           std::string_view uri,
                                           HttpContent* content) {
  Request request{std::move(method), ResolveRequestAddress(uri), content};
  for (int redirects = 0;; ++redirects) {
    HttpResponseMessage response = SendOne(request);
    if (redirects == kMaxRedirects ||
        !IsRedirectStatus(response.StatusCode())) {
      return response;
    }
    const std::string* location = response.Headers().Find("Location");
    if (location == nullptr || location->empty()) return response;
    UriReference next =
        ResolveReference(request.address.uri, ParseUriReference(*location));
    if (!next.fragment) next.fragment = request.address.uri.fragment;
    if (next.scheme != "https" && next.scheme != "http") return response;
    // A secure request never continues on an insecure address.
    if (request.address.origin.scheme == "https" && next.scheme != "https") {
      return response;
    }
    HttpAddress next_address;
    try {
      next_address = ToHttpAddress(next);
    } catch (const errors::FormatError&) {
      return response;  // an unusable location ends the chain here
    }
    if (next_address.origin != request.address.origin) {
      request.send_sensitive = false;
    }
    std::string next_method =
        RedirectedMethod(response.StatusCode(), request.method);
    if (next_method != request.method) request.content = nullptr;
    request.method = std::move(next_method);
    request.address = std::move(next_address);
  }
}

HeaderLines HttpClient::Impl::BuildHeaderLines(
    const Request& request, std::optional<std::int64_t>& length) {
  HeaderLines lines;
  lines.emplace_back("Host", HostHeaderValue(request.address.origin));
  for (const auto& line : default_headers_.Lines()) {
    if (!request.send_sensitive && IsSensitive(line.first)) continue;
    lines.push_back(line);
  }
  HttpContent* content = request.content;
  length.reset();
  if (content != nullptr) {
    std::int64_t computed = 0;
    if (content->TryComputeLength(computed)) {
      length = computed;
      content->Headers().Set("Content-Length", std::to_string(computed));
    } else {
      lines.emplace_back("Transfer-Encoding", "chunked");
    }
  }
  if (std::optional<std::string> cookie =
          cookies_.CookieHeader(request.address)) {
    lines.emplace_back("Cookie", std::move(*cookie));
  }
  if (content != nullptr) {
    for (const auto& line : content->Headers().Lines()) {
      if (!length &&
          text::EqualsIgnoreAsciiCase(line.first, "Content-Length")) {
        continue;
      }
      lines.push_back(line);
    }
  } else if (request.method != "GET" && request.method != "HEAD") {
    lines.emplace_back("Content-Length", "0");
  }
  return lines;
}

HttpResponseMessage HttpClient::Impl::SendOne(const Request& request) {
  const Origin& origin = request.address.origin;
  std::unique_ptr<Connection> connection;
  bool reused = false;
  if (idle_connection_ && idle_origin_ == origin) {
    connection = std::move(idle_connection_);
    reused = true;
  } else if (idle_connection_) {
    idle_connection_->Close();
    idle_connection_.reset();
  }
  while (true) {
    std::optional<std::int64_t> length;
    // The body's length is asked before connecting, so that a body that
    // cannot tell it fails before anything goes out.
    HeaderLines lines = BuildHeaderLines(request, length);
    if (!connection) connection = connector_->Connect(origin, timeout_);
    TrackingConnection tracking(*connection);
    Exchange exchange(request);
    try {
      std::exception_ptr send_error =
          SendRequest(request, lines, length, tracking, exchange);
      HttpResponseMessage response =
          ReadAnswer(request, tracking, exchange, send_error);
      if (exchange.keep_alive && !send_error) {
        idle_origin_ = origin;
        idle_connection_ = std::move(connection);
      } else {
        connection->Close();
      }
      return response;
    } catch (...) {
      connection->Close();
      connection.reset();
      // A kept connection may have been closed by the server while idle:
      // one fresh attempt, only when the connection itself failed or closed
      // before any byte of a response arrived.
      bool stale = (tracking.Failed() || exchange.closed_before_response) &&
                   !exchange.got_response_bytes;
      if (!reused || !stale) throw;
      reused = false;
    }
  }
}

BufferedConnectionWriter::Answer HttpClient::Impl::LookForAnswer(
    Connection& connection, Exchange& exchange) {
  using Answer = BufferedConnectionWriter::Answer;
  ResponseParser& parser = exchange.parser;
  char buffer[16 * 1024];
  try {
    while (!parser.HeadReceived()) {
      std::optional<std::size_t> n = connection.TryRead(buffer, sizeof buffer);
      if (!n) return Answer::kNothingYet;
      if (*n == 0) {
        exchange.peer_closed = true;
        return Answer::kLookedEnough;
      }
      exchange.got_response_bytes = true;
      exchange.leftover = parser.Feed(std::string_view(buffer, *n)) < *n;
    }
  } catch (...) {
    exchange.look_error = std::current_exception();
    return Answer::kLookedEnough;
  }
  exchange.stopped_sending =
      parser.StatusCode() >= 300 && !parser.BodyRunsToClose();
  return exchange.stopped_sending ? Answer::kStopSending
                                  : Answer::kLookedEnough;
}

std::exception_ptr HttpClient::Impl::SendRequest(
    const Request& request, const HeaderLines& lines,
    std::optional<std::int64_t> length, TrackingConnection& connection,
    Exchange& exchange) {
  std::string head =
      SerializeRequestHead(request.method, request.address.target, lines);
  try {
    BufferedConnectionWriter writer(
        connection, [&] { return LookForAnswer(connection, exchange); });
    writer.Write(head);
    if (request.content != nullptr) {
      SendBody(*request.content, writer, length);
    } else {
      writer.Flush();
    }
  } catch (...) {
    // The writer has ended its thread by now, so the look's findings are
    // ours to read.
    if (exchange.stopped_sending) return nullptr;
    if (!connection.Failed()) throw;
    return std::current_exception();
  }
  return nullptr;
}

HttpResponseMessage HttpClient::Impl::ReadAnswer(
    const Request& request, Connection& connection, Exchange& exchange,
    const std::exception_ptr& send_error) {
  ResponseParser& parser = exchange.parser;
  std::string buffer(kReadSize, '\0');
  try {
    if (exchange.look_error) std::rethrow_exception(exchange.look_error);
    while (!parser.Done()) {
      std::size_t n = exchange.peer_closed
                          ? 0
                          : connection.Read(buffer.data(), buffer.size());
      if (n == 0) {
        exchange.closed_before_response = !exchange.got_response_bytes;
        parser.FinishInput();
        break;
      }
      exchange.got_response_bytes = true;
      exchange.leftover = parser.Feed(std::string_view(buffer.data(), n)) < n;
    }
  } catch (...) {
    if (send_error && !parser.HeadReceived()) {
      std::rethrow_exception(send_error);
    }
    throw;
  }
  // Bytes beyond the response mean the peer is out of step with us; a
  // request cut short leaves its rest unsent, so the connection goes too.
  exchange.keep_alive =
      parser.KeepAlive() && !exchange.leftover && !exchange.stopped_sending;
  HttpResponseMessage response = parser.TakeMessage();
  cookies_.StoreFromResponse(request.address, response.Headers());
  return response;
}

HttpClient::HttpClient(std::unique_ptr<Connector> connector)
    : impl_(std::make_unique<Impl>(connector ? std::move(connector)
                                             : MakeDefaultConnector())) {}

HttpClient::~HttpClient() = default;

HttpHeaders& HttpClient::DefaultRequestHeaders() {
  return impl_->default_headers_;
}

void HttpClient::SetSensitiveHeader(std::string_view name) {
  impl_->sensitive_headers_.emplace_back(name);
}

void HttpClient::SetBaseAddress(std::string_view address) {
  UriReference base = ParseUriReference(address);
  ToHttpAddress(base);  // refuses anything but an absolute http(s) address
  impl_->base_address_ = std::move(base);
}

void HttpClient::SetTimeout(std::chrono::milliseconds timeout) {
  impl_->timeout_ = timeout;
}

std::future<HttpResponseMessage> HttpClient::PostAsync(std::string_view uri,
                                                       HttpContent* content) {
  return SendAsync("POST", uri, content);
}

std::future<HttpResponseMessage> HttpClient::SendAsync(std::string_view method,
                                                       std::string_view uri,
                                                       HttpContent* content) {
  return async::RunReady(
      [&] { return impl_->Send(std::string(method), uri, content); });
}

}  // namespace repkit::http
