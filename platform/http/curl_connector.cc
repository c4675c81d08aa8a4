// The libcurl connector: libcurl opens the connection in connect-only mode
// (DNS, TCP, proxies, TLS) and we move the bytes with curl_easy_send and
// curl_easy_recv, waiting on the socket under the idle time-out.
#include "platform/http/curl_connector.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/environment_proxy.h"
#include "platform/http/http_response_message.h"
#include "platform/io/system_call.h"
#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultLibrary = "libcurl.so.4";
// The oldest release with every option set here (CURLOPT_PROTOCOLS_STR came
// last); an older one fails each request with "An unknown option was
// passed in to libcurl".
constexpr unsigned kOldestVersion = 0x075500;
// What a user who lacks the library needs to hear besides the loader's text.
constexpr const char* kInstallHint =
    " Install libcurl 7.85.0 or later (on Debian and Ubuntu: the package"
    " libcurl4, or libcurl4t64 on newer releases).";

// "7.85.0" from libcurl's 0xXXYYZZ.
std::string VersionText(unsigned version) {
  return std::to_string(version >> 16 & 0xFF) + "." +
         std::to_string(version >> 8 & 0xFF) + "." +
         std::to_string(version & 0xFF);
}

// The few libcurl functions we call, resolved from the loaded library.
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_send)(CURL* handle, const void* buffer, size_t length,
                        size_t* sent) = nullptr;
  CURLcode (*easy_recv)(CURL* handle, void* buffer, size_t length,
                        size_t* received) = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
};

// One run-time load of libcurl. It is never unloaded: connections and
// libcurl's own global state outlive any owner we could give it.
class CurlLibrary {
 public:
  explicit CurlLibrary(std::string name) : name_(std::move(name)) {}

  // Loads the library on the first call; raises HttpRequestError (every
  // time) when that failed.
  const CurlApi& Api() {
    std::call_once(once_, [this] { Load(); });
    if (!error_.empty()) throw HttpRequestError(error_);
    return api_;
  }

 private:
  template <typename Function>
  bool Resolve(void* library, const char* symbol, Function& function) {
    void* address = dlsym(library, symbol);
    if (address == nullptr) {
      error_ = "libcurl (" + name_ + ") could not be loaded: it lacks " +
               symbol + "." + kInstallHint;
      return false;
    }
    function = reinterpret_cast<Function>(address);
    return true;
  }

  void Load() {
    void* library = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      error_ = "libcurl (" + name_ + ") could not be loaded: " +
               (reason != nullptr ? reason : "unknown reason") + "." +
               kInstallHint;
      return;
    }
    // The version first: a library too old for us may lack more than
    // options, and its version is what a user needs to hear.
    curl_version_info_data* (*version_info)(CURLversion) = nullptr;
    if (!Resolve(library, "curl_version_info", version_info)) return;
    const curl_version_info_data* info = version_info(CURLVERSION_NOW);
    unsigned version = info != nullptr ? info->version_num : 0;
    if (version < kOldestVersion) {
      error_ = "libcurl " + VersionText(version) + " (" + name_ +
               ") is too old: " + VersionText(kOldestVersion) +
               " or later is needed." + kInstallHint;
      return;
    }
    if (!Resolve(library, "curl_global_init", api_.global_init) ||
        !Resolve(library, "curl_easy_init", api_.easy_init) ||
        !Resolve(library, "curl_easy_setopt", api_.easy_setopt) ||
        !Resolve(library, "curl_easy_perform", api_.easy_perform) ||
        !Resolve(library, "curl_easy_getinfo", api_.easy_getinfo) ||
        !Resolve(library, "curl_easy_send", api_.easy_send) ||
        !Resolve(library, "curl_easy_recv", api_.easy_recv) ||
        !Resolve(library, "curl_easy_cleanup", api_.easy_cleanup) ||
        !Resolve(library, "curl_easy_strerror", api_.easy_strerror)) {
      return;
    }
    CURLcode code = api_.global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      error_ = "libcurl (" + name_ +
               ") could not be initialised: " + api_.easy_strerror(code);
    }
  }

  std::string name_;
  std::once_flag once_;
  CurlApi api_;
  std::string error_;
};

// Owns one easy handle.
class CurlHandle {
 public:
  CurlHandle() = default;
  CurlHandle(CURL* handle, void (*cleanup)(CURL*)) noexcept
      : handle_(handle), cleanup_(cleanup) {}
  CurlHandle(CurlHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        cleanup_(other.cleanup_) {}
  CurlHandle& operator=(CurlHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
      cleanup_ = other.cleanup_;
    }
    return *this;
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() { Reset(); }

  CURL* Get() const noexcept { return handle_; }
  void Reset() noexcept {
    if (handle_ != nullptr) cleanup_(std::exchange(handle_, nullptr));
  }

 private:
  CURL* handle_ = nullptr;
  void (*cleanup_)(CURL*) = nullptr;
};

// `text` with every `from` in it made `to`.
std::string ReplaceAll(std::string text, std::string_view from,
                       std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string TimeoutMessage(std::chrono::milliseconds timeout) {
  long long ms = timeout.count() < 0 ? 0 : timeout.count();
  std::string seconds = std::to_string(ms / 1000);
  if (long long fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    seconds += "." + digits;
  }
  return "The request timed out after " + seconds + " seconds without data.";
}

// libcurl quotes a proxy address it cannot use in its error text, password
// and all; every proxy password from the environment is masked before a
// message leaves this file.
std::string MaskProxyPasswords(std::string text) {
  static constexpr const char* kVariables[] = {
      "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
      "http_proxy",  "HTTP_PROXY",  "no_proxy",  "NO_PROXY"};
  for (const char* variable : kVariables) {
    const char* value = std::getenv(variable);
    if (value != nullptr) text = MaskProxyPassword(std::move(text), value);
  }
  return text;
}

class CurlConnection final : public Connection {
 public:
  CurlConnection(std::shared_ptr<CurlLibrary> library, const CurlApi& api,
                 const Origin& origin, std::chrono::milliseconds idle_timeout)
      : library_(std::move(library)),
        api_(api),
        origin_(origin),
        where_(origin.host + ":" + std::to_string(origin.port)),
        idle_timeout_(idle_timeout) {}

  void Open() {
    handle_ = CurlHandle(api_.easy_init(), api_.easy_cleanup);
    if (handle_.Get() == nullptr) {
      throw HttpRequestError("libcurl could not create a connection (" +
                             where_ + ")");
    }
    std::string host = origin_.host.find(':') != std::string::npos
                           ? "[" + origin_.host + "]"
                           : origin_.host;
    std::string url = origin_.scheme + "://" + host + ":" +
                      std::to_string(origin_.port) + "/";
    long connect_ms = static_cast<long>(idle_timeout_.count());

    SetText(CURLOPT_URL, url.c_str());
    SetText(CURLOPT_PROTOCOLS_STR, "http,https");
    SetPointer(CURLOPT_ERRORBUFFER, error_buffer_);
    SetLong(CURLOPT_VERBOSE, 0);
    SetLong(CURLOPT_NOSIGNAL, 1);
    SetLong(CURLOPT_CONNECT_ONLY, 1);
    SetLong(CURLOPT_CONNECTTIMEOUT_MS, connect_ms > 0 ? connect_ms : 1);
    // Our requests are written in origin form, so plain-http origins must
    // go through an HTTP proxy in a tunnel too.
    SetLong(CURLOPT_HTTPPROXYTUNNEL, 1);
    // We speak HTTP/1.1 only: no h2 offered in ALPN.
    SetLong(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    SetLong(CURLOPT_SSL_ENABLE_ALPN, 0);
    SetLong(CURLOPT_SSL_VERIFYPEER, 1);
    SetLong(CURLOPT_SSL_VERIFYHOST, 2);
    SetLong(CURLOPT_PROXY_SSL_VERIFYPEER, 1);
    SetLong(CURLOPT_PROXY_SSL_VERIFYHOST, 2);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
      SetText(CURLOPT_CAINFO, file);
      SetText(CURLOPT_PROXY_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
      SetText(CURLOPT_CAPATH, dir);
      SetText(CURLOPT_PROXY_CAPATH, dir);
    }

    error_buffer_[0] = '\0';
    CURLcode code = api_.easy_perform(handle_.Get());
    if (code != CURLE_OK) FailToOpen(code);
    curl_socket_t socket = CURL_SOCKET_BAD;
    code = api_.easy_getinfo(handle_.Get(), CURLINFO_ACTIVESOCKET, &socket);
    if (code != CURLE_OK) Fail(code);
    if (socket == CURL_SOCKET_BAD) {
      throw HttpRequestError("The connection has no socket (" + where_ + ")");
    }
    socket_ = socket;
  }

  void Write(std::string_view data) override { Send(data, false); }

  std::size_t WriteUnlessAnswered(std::string_view data) override {
    return Send(data, true);
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    EnsureOpen();
    if (size == 0) return 0;
    if (std::optional<std::size_t> n = TakeArrived(buffer, size)) return *n;
    Clock::time_point deadline = Clock::now() + idle_timeout_;
    for (;;) {
      std::size_t received = 0;
      error_buffer_[0] = '\0';
      CURLcode code = api_.easy_recv(handle_.Get(), buffer, size, &received);
      if (code == CURLE_OK) return received;
      if (code != CURLE_AGAIN) Fail(code);
      WaitFor(POLLIN, deadline);
    }
  }

  std::optional<std::size_t> TryRead(char* buffer, std::size_t size) override {
    EnsureOpen();
    if (std::optional<std::size_t> n = TakeArrived(buffer, size)) return n;
    std::size_t received = 0;
    error_buffer_[0] = '\0';
    CURLcode code = api_.easy_recv(handle_.Get(), buffer, size, &received);
    if (code == CURLE_AGAIN) return std::nullopt;
    if (code != CURLE_OK) Fail(code);
    return received;
  }

  void Close() noexcept override {
    handle_.Reset();
    socket_ = CURL_SOCKET_BAD;
  }

 private:
  // Sends `data`; with `until_answered`, returns early, with how many bytes
  // went, once the peer's bytes arrive while a send waits.
  std::size_t Send(std::string_view data, bool until_answered) {
    EnsureOpen();
    const std::size_t size = data.size();
    Clock::time_point deadline = Clock::now() + idle_timeout_;
    // One call hands TLS the whole batch, so records come out full-size.
    while (!data.empty()) {
      std::size_t sent = 0;
      error_buffer_[0] = '\0';
      CURLcode code =
          api_.easy_send(handle_.Get(), data.data(), data.size(), &sent);
      if (code == CURLE_OK) {
        data.remove_prefix(sent);
        if (sent > 0) deadline = Clock::now() + idle_timeout_;
      } else if (code != CURLE_AGAIN) {
        Fail(code);
      } else if (!until_answered || peer_closed_) {
        WaitFor(POLLOUT, deadline);
      } else if (PeerSpokeWhileWaiting(deadline)) {
        return size - data.size();
      }
    }
    return size;
  }

  // Waits until the socket takes more, or until the peer's bytes or its
  // close arrive (kept for the next read): true then. TLS records of the
  // protocol's own, such as session tickets, are no answer.
  bool PeerSpokeWhileWaiting(Clock::time_point deadline) {
    for (;;) {
      pollfd entry{socket_, POLLOUT | POLLIN, 0};
      CheckReady(io::PollUntil(std::span(&entry, 1), deadline));
      if ((entry.revents & POLLOUT) != 0) return false;
      char buffer[16 * 1024];
      std::size_t received = 0;
      error_buffer_[0] = '\0';
      CURLcode code =
          api_.easy_recv(handle_.Get(), buffer, sizeof buffer, &received);
      if (code == CURLE_AGAIN) continue;
      if (code != CURLE_OK) Fail(code);
      if (received == 0) peer_closed_ = true;
      arrived_.append(buffer, received);
      return true;
    }
  }

  // What PeerSpokeWhileWaiting kept: its bytes first, then the close; none
  // when it kept nothing.
  std::optional<std::size_t> TakeArrived(char* buffer, std::size_t size) {
    if (!arrived_.empty()) {
      std::size_t n = arrived_.copy(buffer, size);
      arrived_.erase(0, n);
      return n;
    }
    if (peer_closed_) return 0;
    return std::nullopt;
  }

  void SetLong(CURLoption option, long value) {
    Check(api_.easy_setopt(handle_.Get(), option, value));
  }
  void SetText(CURLoption option, const char* value) {
    Check(api_.easy_setopt(handle_.Get(), option, value));
  }
  void SetPointer(CURLoption option, void* value) {
    Check(api_.easy_setopt(handle_.Get(), option, value));
  }
  void Check(CURLcode code) {
    if (code != CURLE_OK) Fail(code);
  }

  void EnsureOpen() const {
    if (handle_.Get() == nullptr) {
      throw errors::InvalidOperationError("The connection to " + where_ +
                                          " is closed.");
    }
  }

  // Waits until the socket is ready for `events`; a hang-up or an error
  // counts as ready so that the next call reports it.
  void WaitFor(short events, Clock::time_point deadline) {
    CheckReady(io::PollUntil(socket_, events, deadline));
  }

  // Raises for what a wait for the socket returned when it was not ready.
  void CheckReady(int ready) const {
    if (ready == 0) throw errors::TimeoutError(TimeoutMessage(idle_timeout_));
    if (ready < 0) {
      throw HttpRequestError("Waiting for the connection failed: " +
                             std::string(std::strerror(errno)) + " (" + where_ +
                             ")");
    }
  }

  [[noreturn]] void Fail(CURLcode code) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
      throw errors::TimeoutError(TimeoutMessage(idle_timeout_));
    }
    throw HttpRequestError(CurlText(code) + " (" + where_ + ")");
  }

  // libcurl's text alone reads as if the service were down when it was the
  // proxy that could not be reached or would not open the tunnel.
  [[noreturn]] void FailToOpen(CURLcode code) {
    if (code != CURLE_OPERATION_TIMEDOUT) {
      if (std::optional<std::string> proxy = ProxyBeforeTunnel(code)) {
        throw HttpRequestError(*proxy + WithoutProxyUserInfo(CurlText(code)) +
                               " (" + where_ + ")");
      }
    }
    Fail(code);
  }

  // libcurl quotes a proxy address it cannot use as written, with the user
  // name (the password already masked): the proxy's own name stands there
  // instead.
  std::string WithoutProxyUserInfo(std::string text) const {
    std::optional<EnvironmentProxy> proxy =
        FindEnvironmentProxy(origin_.scheme);
    if (!proxy) return text;
    return ReplaceAll(std::move(text),
                      MaskProxyPassword(proxy->address, proxy->address),
                      ProxyDisplayAddress(proxy->address));
  }

  // The words that name the proxy, when opening failed on the way to it or
  // at it before the tunnel was up; none when it went another way or the
  // proxy answered the CONNECT (its refusal says so in libcurl's text).
  std::optional<std::string> ProxyBeforeTunnel(CURLcode code) const {
    std::optional<EnvironmentProxy> proxy =
        FindEnvironmentProxy(origin_.scheme);
    if (!proxy) return std::nullopt;
    const std::string address = ProxyDisplayAddress(proxy->address);
    // These two codes say that a proxy was used; the others need no_proxy
    // to have left the host to the proxy.
    if (code != CURLE_COULDNT_RESOLVE_PROXY && code != CURLE_PROXY) {
      long connect_code = -1;
      if (api_.easy_getinfo(handle_.Get(), CURLINFO_HTTP_CONNECTCODE,
                            &connect_code) != CURLE_OK ||
          connect_code != 0 || EnvironmentNoProxyMayCover(origin_.host)) {
        return std::nullopt;
      }
      // Through SOCKS, only the connection is the proxy's: a TLS failure
      // after it is the service's.
      if (address.starts_with("socks") ? code != CURLE_COULDNT_CONNECT
                                       : !EndsProxyHandshake(code)) {
        return std::nullopt;
      }
    }
    const std::string named = address + " (from " + proxy->variable + ")";
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT) {
      return "Could not reach the proxy " + named + ": ";
    }
    return "Connecting through the proxy " + named + " failed: ";
  }

  // How a connection to an HTTP(S) proxy can end before its CONNECT answer.
  static bool EndsProxyHandshake(CURLcode code) {
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_GOT_NOTHING:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
        return true;
      default:
        return false;
    }
  }

  std::string CurlText(CURLcode code) const {
    return MaskProxyPasswords(error_buffer_[0] != '\0'
                                  ? std::string(error_buffer_)
                                  : std::string(api_.easy_strerror(code)));
  }

  std::shared_ptr<CurlLibrary> library_;  // keeps api_ valid
  const CurlApi& api_;
  Origin origin_;
  std::string where_;
  std::chrono::milliseconds idle_timeout_;
  CurlHandle handle_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  // What the peer sent while a send waited, not yet read.
  std::string arrived_;
  bool peer_closed_ = false;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

class CurlConnector final : public Connector {
 public:
  explicit CurlConnector(std::shared_ptr<CurlLibrary> library)
      : library_(std::move(library)) {}

  std::unique_ptr<Connection> Connect(
      const Origin& origin, std::chrono::milliseconds idle_timeout) override {
    const CurlApi& api = library_->Api();
    auto connection =
        std::make_unique<CurlConnection>(library_, api, origin, idle_timeout);
    connection->Open();
    return connection;
  }

 private:
  std::shared_ptr<CurlLibrary> library_;
};

}  // namespace

std::string MaskProxyPassword(std::string text, std::string_view proxy) {
  std::size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return text;
  std::string_view user_info = proxy.substr(start, at - start);
  std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return text;
  std::string_view password = user_info.substr(colon + 1);
  for (const std::string& secret :
       {std::string(password), text::PercentDecode(password)}) {
    if (!secret.empty()) text = ReplaceAll(std::move(text), secret, "***");
  }
  return text;
}

std::unique_ptr<Connector> MakeCurlConnector() {
  // Shared by every connector so that the library loads once per process.
  static const std::shared_ptr<CurlLibrary> library =
      std::make_shared<CurlLibrary>(kDefaultLibrary);
  return std::make_unique<CurlConnector>(library);
}

std::unique_ptr<Connector> MakeDefaultConnector() {
  return MakeCurlConnector();
}

std::unique_ptr<Connector> MakeCurlConnector(std::string library_name) {
  return std::make_unique<CurlConnector>(
      std::make_shared<CurlLibrary>(std::move(library_name)));
}

}  // namespace repkit::http
