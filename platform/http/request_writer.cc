// The header block and the request body stream.
#include "platform/http/request_writer.h"

#include <string>
#include <utility>

#include "platform/errors/error.h"
#include "platform/http/http_response_message.h"
#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

std::string HexSize(std::size_t size) {
  std::string digits;
  do {
    digits.insert(digits.begin(), text::kUpperHexDigits[size & 0x0F]);
    size >>= 4;
  } while (size != 0);
  return digits;
}

}  // namespace

std::string SerializeRequestHead(std::string_view method,
                                 std::string_view target,
                                 const HeaderLines& lines) {
  std::string head;
  head.reserve(256);
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : lines) {
    if (!text::IsAscii(name) || !text::IsAscii(value)) {
      throw HttpRequestError(
          "Request headers must contain only ASCII characters.");
    }
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

// A failure of the connection while the body goes out is reported as a
// failed copy; a time-out keeps its own kind so that it is not mistaken for
// a broken connection.
namespace {

constexpr char kCopyFailed[] = "Error while copying content to a stream.";

template <typename Step>
void WhileCopying(Step&& step) {
  try {
    step();
  } catch (const errors::TimeoutError&) {
    throw;
  } catch (const std::exception&) {
    throw HttpRequestError(kCopyFailed, std::current_exception());
  }
}

}  // namespace

void RequestBodyStream::Send(std::string_view data) {
  WhileCopying([&] { writer_.Write(data); });
}

void RequestBodyStream::Write(std::string_view data) {
  if (length_) {
    if (static_cast<std::int64_t>(data.size()) > *length_ - written_) {
      // What was written before the refused write still goes out.
      WhileCopying([&] { writer_.Flush(); });
      throw HttpRequestError(
          "Unable to write content to request stream; content would exceed "
          "Content-Length.");
    }
    written_ += static_cast<std::int64_t>(data.size());
    Send(data);
    return;
  }
  if (data.empty()) return;  // an empty chunk would end the body
  written_ += static_cast<std::int64_t>(data.size());
  std::string size_line = HexSize(data.size());
  size_line += "\r\n";
  Send(size_line);
  Send(data);
  Send("\r\n");
}

void RequestBodyStream::Finish() {
  if (length_ && written_ < *length_) {
    // The short body goes out whole before it is refused.
    WhileCopying([&] { writer_.Flush(); });
    throw HttpRequestError("Sent " + std::to_string(written_) +
                           " request content bytes, but Content-Length "
                           "promised " +
                           std::to_string(*length_) + ".");
  }
  if (!length_) Send("0\r\n\r\n");
  WhileCopying([&] { writer_.Flush(); });
}

void SendBody(HttpContent& content, BufferedConnectionWriter& writer,
              std::optional<std::int64_t> length) {
  RequestBodyStream body(writer, length);
  try {
    content.SerializeToStreamAsync(body, nullptr).get();
  } catch (const errors::IoError&) {
    // The stream has already wrapped its own failures; this one is the
    // content's source failing, which the caller sees as a failed copy too.
    throw HttpRequestError(kCopyFailed, std::current_exception());
  }
  body.Finish();
}

}  // namespace repkit::http
