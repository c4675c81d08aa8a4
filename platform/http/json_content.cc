// JsonContent.
#include "platform/http/json_content.h"

#include <exception>
#include <utility>

namespace repkit::http {

JsonContent::JsonContent(Writer writer) : writer_(std::move(writer)) {
  Headers().Add("Content-Type", "application/json; charset=utf-8");
}

std::future<void> JsonContent::SerializeToStreamAsync(
    Stream& stream, TransportContext* /*context*/) {
  std::promise<void> done;
  try {
    writer_(stream);
    done.set_value();
  } catch (...) {
    done.set_exception(std::current_exception());
  }
  return done.get_future();
}

bool JsonContent::TryComputeLength(std::int64_t& /*length*/) { return false; }

}  // namespace repkit::http
