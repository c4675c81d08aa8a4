// JsonContent: a body of unannounced length whose bytes a writer function
// produces anew each time the request is sent (so it goes out chunked).
#pragma once

#include <cstdint>
#include <functional>
#include <future>

#include "platform/http/http_content.h"

namespace repkit::http {

class JsonContent : public HttpContent {
 public:
  using Writer = std::function<void(Stream&)>;

  // Content-Type "application/json; charset=utf-8".
  explicit JsonContent(Writer writer);

  std::future<void> SerializeToStreamAsync(Stream& stream,
                                           TransportContext* context) override;
  bool TryComputeLength(std::int64_t& length) override;

 private:
  Writer writer_;
};

}  // namespace repkit::http
