// The response message with its success test and its body read as text, and
// the error kind of a failed exchange.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error.h"
#include "platform/http/body_buffer.h"
#include "platform/http/http_headers.h"

namespace repkit::http {

// Failures of sending a request or of reading its response.
REPKIT_ERROR_KIND(HttpRequestError, errors::Error);

// Takes a body's text piece by piece (each piece whole characters), so that
// a large body is never held a second time as text.
using TextSink = std::function<void(std::string_view)>;

class HttpResponseMessage {
 public:
  HttpResponseMessage() = default;
  // A whole message at once (the parser builds its own piece by piece).
  HttpResponseMessage(int status_code, std::optional<std::string> reason,
                      HttpHeaders headers, BodyBuffer body)
      : status_code_(status_code),
        reason_(std::move(reason)),
        headers_(std::move(headers)),
        body_(std::move(body)) {}

  int StatusCode() const { return status_code_; }
  // The reason phrase as received (ISO-8859-1 bytes decoded to UTF-8);
  // none when the status line had none.
  const std::optional<std::string>& ReasonPhrase() const { return reason_; }
  const HttpHeaders& Headers() const { return headers_; }
  std::string_view Body() const { return body_.View(); }
  // The room the body holds, filled or not.
  std::size_t BodyCapacity() const { return body_.Capacity(); }

  // Raises HttpRequestError "Response status code does not indicate
  // success: ..." for a status outside 200..299.
  void EnsureSuccessStatusCode() const;

  // The body decoded by the Content-Type charset, else by a byte-order
  // mark, else as UTF-8; "" for an empty body. A charset that names no
  // known encoding raises errors::InvalidOperationError, one that names
  // UTF-7 errors::NotSupportedError.
  std::future<std::string> ReadAsStringAsync() const;
  // The same, without the future.
  std::string ReadAsString() const;
  // The same text handed to `write` piece by piece, each piece whole
  // characters decoded from at most `piece_size` bytes of the body (and
  // what a cut held back), so that a large body is never held a second time
  // as text. The errors of ReadAsString come before any piece.
  static constexpr std::size_t kTextPieceSize = 64 * 1024;
  void ReadAsStringInPieces(const TextSink& write,
                            std::size_t piece_size = kTextPieceSize) const;

 private:
  friend class ResponseParser;

  int status_code_ = 0;
  std::optional<std::string> reason_;
  HttpHeaders headers_;
  BodyBuffer body_;
};

}  // namespace repkit::http
