// ProgressableStreamContent: chunked copy of the source with progress reports.
#include "client/progressable_stream_content.h"

#include <string_view>
#include <vector>

#include "platform/async/ready_future.h"

namespace repkit {

ProgressableStreamContent::ProgressableStreamContent(ByteSource& source,
                                                     std::int32_t buffer_size,
                                                     ProgressCallback progress)
    : source_(source),
      buffer_size_(buffer_size),
      progress_(std::move(progress)) {}

// Succeeds on every call and reports the source's whole Length().
bool ProgressableStreamContent::TryComputeLength(std::int64_t& length) {
  length = source_.Length();
  return true;
}

std::future<void> ProgressableStreamContent::SerializeToStreamAsync(
    http::Stream& stream, http::TransportContext* /*context*/) {
  return async::RunReady([&] {
    // A second serialization of the same content, such as a request sent again, first rewinds the
    // source to where the first pass began. The first pass only records its start.
    if (first_pass_start_) {
      source_.Seek(*first_pass_start_);
    } else {
      first_pass_start_ = source_.Position();
    }
    std::vector<char> scratch;
    const auto chunk_size = static_cast<std::size_t>(buffer_size_);
    const std::int64_t total = source_.Length();
    std::int64_t sent = 0;
    // Each round reads at most buffer_size_ bytes, and an empty view ends the loop. After every
    // written chunk the callback gets sent/total in float. For example, 8192 of 32768 bytes gives
    // 0.25.
    for (;;) {
      const std::string_view chunk = source_.ReadView(chunk_size, scratch);
      if (chunk.empty()) break;
      stream.Write(chunk);
      // `sent` starts at 0 on every pass, so a repeated body reports its progress from the start
      // again.
      sent += static_cast<std::int64_t>(chunk.size());
      if (progress_) {
        progress_(static_cast<float>(sent) / static_cast<float>(total));
      }
    }
  });
}

}  // namespace repkit
