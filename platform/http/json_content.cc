// JsonContent.
#include "platform/http/json_content.h"

#include <exception>
#include <utility>

#include "platform/async/ready_future.h"

namespace repkit::http {

JsonContent::JsonContent(Writer writer) : writer_(std::move(writer)) {
  // Added at construction, so each request with this body carries this Content-Type unless the
  // caller changes Headers().
  Headers().Add("Content-Type", "application/json; charset=utf-8");
}

std::future<void> JsonContent::SerializeToStreamAsync(
    Stream& stream, TransportContext* /*context*/) {
  return async::RunReady([&] { writer_(stream); });
}

// Always false, so the length is never announced before the body is written.
bool JsonContent::TryComputeLength(std::int64_t& /*length*/) { return false; }

}  // namespace repkit::http
