// HttpClient: default request headers, a base address, POST with or without
// a body, redirects, cookies, the idle time limit; and the response message
// with its success test and its body read as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/http/connection.h"
#include "platform/http/http_content.h"

namespace repkit::http {

// Failures of sending a request or of reading its response.
REPKIT_ERROR_KIND(HttpRequestError, errors::Error);

class HttpResponseMessage {
 public:
  int StatusCode() const { return status_code_; }
  // The reason phrase as received (ISO-8859-1 bytes decoded to UTF-8);
  // none when the status line had none.
  const std::optional<std::string>& ReasonPhrase() const { return reason_; }
  const HttpHeaders& Headers() const { return headers_; }
  const std::string& Body() const { return body_; }

  // Raises HttpRequestError "Response status code does not indicate
  // success: ..." for a status outside 200..299.
  void EnsureSuccessStatusCode() const;

  // The body decoded by the Content-Type charset, else by a byte-order
  // mark, else as UTF-8; "" for an empty body. A charset that names no
  // known encoding raises errors::InvalidOperationError, one that names
  // UTF-7 errors::NotSupportedError.
  std::future<std::string> ReadAsStringAsync() const;
  // The same, without the future.
  std::string ReadAsString() const;

  int status_code_ = 0;
  std::optional<std::string> reason_;
  HttpHeaders headers_;
  std::string body_;
};

class HttpClient {
 public:
  // The connector defaults to the libcurl one.
  explicit HttpClient(std::unique_ptr<Connector> connector = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpHeaders& DefaultRequestHeaders();
  // Marks a default request header as a credential: it goes only to the
  // origin of the request's own address, never to an origin that a
  // redirect leads to (nor back again within the same request).
  void SetSensitiveHeader(std::string_view name);
  // An absolute http or https address.
  void SetBaseAddress(std::string_view address);
  // Time allowed without progress (default 100 seconds): each connection
  // operation waits at most this long for data, then raises
  // errors::TimeoutError.
  void SetTimeout(std::chrono::milliseconds timeout);

  // POSTs to `uri` (a reference resolved against the base address) with
  // `content`, which stays the caller's and may be null for no body. The
  // work is done before the call returns; the future holds the response
  // (its body read whole) or the error.
  std::future<HttpResponseMessage> PostAsync(std::string_view uri,
                                             HttpContent* content);
  // The same for any method.
  std::future<HttpResponseMessage> SendAsync(std::string_view method,
                                             std::string_view uri,
                                             HttpContent* content);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace repkit::http
