// The HTTP framing of a request: the header block, and the request stream
// that bodies write into (length-checked or chunked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/buffered_connection_writer.h"
#include "platform/http/http_content.h"

namespace repkit::http {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// The request line, the header lines in the order given and the empty line.
// Raises HttpRequestError "Request headers must contain only ASCII
// characters." when a name or value holds a byte outside ASCII.
std::string SerializeRequestHead(std::string_view method,
                                 std::string_view target,
                                 const HeaderLines& lines);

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
