// ProgressableStreamContent: a request body that streams a readable source in
// chunks of a fixed size and reports the fraction sent after each chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/http_content.h"

namespace repkit {

// What the content reads from: a source that can tell its length and its
// position, and go back to a position.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t Length() const = 0;
  // Up to `size` bytes; 0 at the end.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // What Read would give, as a view that holds until the next call; a
  // source that holds the bytes already may hand them out where they lie.
  virtual std::string_view ReadView(std::size_t size,
                                    std::vector<char>& scratch) {
    scratch.resize(size);
    return std::string_view(scratch.data(), Read(scratch.data(), size));
  }
  virtual std::int64_t Position() const = 0;
  virtual void Seek(std::int64_t position) = 0;
};

// Told the fraction of the source sent so far, after each chunk.
using ProgressCallback = std::function<void(float)>;

class ProgressableStreamContent : public http::HttpContent {
 public:
  // Borrows `source`, which must outlive the content.
  ProgressableStreamContent(ByteSource& source, std::int32_t buffer_size,
                            ProgressCallback progress);

  std::future<void> SerializeToStreamAsync(
      http::Stream& stream, http::TransportContext* context) override;
  bool TryComputeLength(std::int64_t& length) override;

 private:
  ByteSource& source_;
  const std::int32_t buffer_size_;
  const ProgressCallback progress_;
  // Where the first pass began: a request that a redirect sends again reads
  // the source again from there, so the repeated body is whole.
  std::optional<std::int64_t> first_pass_start_;
};

}  // namespace repkit
