// Request bodies: the HttpContent base, and the request stream that bodies
// write themselves into.
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "platform/http/http_headers.h"

namespace repkit::http {

// Where a body writes its bytes while the request is sent.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void Write(std::string_view data) = 0;
};

class TransportContext;  // never used by the bodies of this program

class HttpContent {
 public:
  virtual ~HttpContent() = default;
  HttpHeaders& Headers() { return headers_; }
  const HttpHeaders& Headers() const { return headers_; }

  // Writes the body into `stream`. May be called again when a redirect
  // sends the request anew.
  virtual std::future<void> SerializeToStreamAsync(
      Stream& stream, TransportContext* context) = 0;

  // Sets `length` and answers true when the body's length is known
  // before it is written.
  virtual bool TryComputeLength(std::int64_t& length) = 0;

 private:
  HttpHeaders headers_;
};

}  // namespace repkit::http
