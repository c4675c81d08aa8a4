// The request side of the wire: the header block, and the request stream that
// bodies write into (length-checked or chunked), batched into large writes
// that a sender thread takes to the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/connection.h"
#include "platform/http/http_content.h"

namespace repkit::http {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// The request line, the header lines in the order given and the empty line.
// Raises HttpRequestError "Request headers must contain only ASCII
// characters." when a name or value holds a byte outside ASCII.
std::string SerializeRequestHead(std::string_view method,
                                 std::string_view target,
                                 const HeaderLines& lines);

// Collects small writes so that the connection is handed large ones; a
// write of kFlushSize or more goes straight through once the buffer is empty.
//
// Once a buffer fills, a sender thread of the writer's own takes it to the
// connection while the caller fills the next, so that the caller's work (a
// file read, a progress line) runs beside the connection's (encrypting,
// sending) rather than between it. kBuffers bounds how far the caller runs
// ahead: it waits while the others are all full or going out, and such a
// wait lasts no longer than the connection's own wait for progress, which
// ends in its time-out. A failure of the connection reaches the caller
// at its next Write or Flush, as the connection raised it. Writes to the
// connection come in the same sizes and order as without the thread. Bodies
// that never fill a buffer are sent on the caller's thread.
class BufferedConnectionWriter {
 public:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  // Buffers in use at most: the one being filled, and full ones queued or
  // going out.
  static constexpr std::size_t kBuffers = 8;

  explicit BufferedConnectionWriter(Connection& connection);
  // Waits until the buffers already handed over are sent (or the connection
  // failed); bytes still collecting are dropped. No thread outlives it.
  ~BufferedConnectionWriter();
  BufferedConnectionWriter(const BufferedConnectionWriter&) = delete;
  BufferedConnectionWriter& operator=(const BufferedConnectionWriter&) = delete;

  void Write(std::string_view data);
  // Returns once every byte written is on the connection; the sender thread
  // has ended by then.
  void Flush();

 private:
  class Sender;

  Connection& connection_;
  std::string buffer_;
  std::unique_ptr<Sender> sender_;  // from the first full buffer on
};

// The stream a body writes itself into. With a length, it refuses to pass it
// and Finish() refuses a short body; without one, each non-empty Write is one
// chunk and Finish() adds the last chunk. Failures of the connection are
// raised as HttpRequestError "Error while copying content to a stream." with
// the cause inside; time-outs pass unchanged.
class RequestBodyStream : public Stream {
 public:
  RequestBodyStream(BufferedConnectionWriter& writer,
                    std::optional<std::int64_t> length)
      : writer_(writer), length_(length) {}

  void Write(std::string_view data) override;
  // Ends the body and flushes the request to the connection.
  void Finish();

 private:
  void Send(std::string_view data);

  BufferedConnectionWriter& writer_;
  const std::optional<std::int64_t> length_;
  std::int64_t written_ = 0;
};

// Writes `content` through a RequestBodyStream and ends the body. An input
// or output failure of the content itself (reading its source) is raised as
// HttpRequestError "Error while copying content to a stream." with the cause
// inside, as a failure of the connection is.
void SendBody(HttpContent& content, BufferedConnectionWriter& writer,
              std::optional<std::int64_t> length);

}  // namespace repkit::http
