// Request bodies for tests: fixed bytes written in chunks of a chosen size,
// with a length that may be announced, withheld or wrong.
#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/http_content.h"

namespace repkit::http::testing {

class BytesContent : public HttpContent {
 public:
  explicit BytesContent(std::string bytes, std::size_t chunk = 8192)
      : bytes_(std::move(bytes)), chunk_(chunk) {}

  // The length TryComputeLength answers; none makes it answer false.
  void AnnounceLength(std::optional<std::int64_t> length) {
    announced_ = length;
    announce_real_ = false;
  }

  std::future<void> SerializeToStreamAsync(
      Stream& stream, TransportContext* /*context*/) override {
    ++serializations;
    std::promise<void> done;
    try {
      for (std::size_t at = 0; at < bytes_.size(); at += chunk_) {
        const std::string_view piece =
            std::string_view(bytes_).substr(at, chunk_);
        stream.Write(piece);
        handed += piece.size();
      }
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
    return done.get_future();
  }

  bool TryComputeLength(std::int64_t& length) override {
    ++length_queries;
    if (announce_real_) {
      length = static_cast<std::int64_t>(bytes_.size());
      return true;
    }
    if (!announced_) return false;
    length = *announced_;
    return true;
  }

  int serializations = 0;
  int length_queries = 0;
  std::size_t handed = 0;  // bytes the stream took, over every serialization

 private:
  std::string bytes_;
  std::size_t chunk_;
  bool announce_real_ = true;
  std::optional<std::int64_t> announced_;
};

}  // namespace repkit::http::testing
