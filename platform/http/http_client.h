// HttpClient: default request headers, a base address, POST with or without
// a body, redirects, cookies, the idle time limit.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/connection.h"
#include "platform/http/http_content.h"
#include "platform/http/http_headers.h"
#include "platform/http/http_response_message.h"

namespace repkit::http {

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
