// An incremental HTTP/1.1 response parser: fed bytes in any split, it builds
// the status, the header fields and the body (framed by Content-Length,
// chunked coding or the closing of the connection), skipping 1xx interim
// responses. Folded header lines (obs-fold) are accepted and joined with one
// space. Malformed input raises HttpRequestError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_response_message.h"

namespace repkit::http {

class ResponseParser {
 public:
  static constexpr std::int64_t kMaxBodyBytes = 2147483647;
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  // How much of a body of announced length comes before room for all of
  // it is made.
  static constexpr std::size_t kReserveAfterBytes = 1024 * 1024;

  struct Options {
    bool head_request = false;  // a response to HEAD has no body
    std::int64_t max_body_bytes = kMaxBodyBytes;
  };

  ResponseParser() : ResponseParser(Options{}) {}
  explicit ResponseParser(Options options) : options_(options) {}

  // Consumes bytes up to the end of the response and returns how many it
  // took; bytes after the end are left to the caller.
  std::size_t Feed(std::string_view data);
  // The peer closed the connection: completes a body that runs to the
  // close, and raises "The response ended prematurely." otherwise.
  void FinishInput();

  bool Done() const { return state_ == State::kDone; }
  // Whether the head of the final (not interim) response has been read.
  bool HeadReceived() const { return head_received_; }
  // The final response's status (valid once HeadReceived).
  int StatusCode() const { return message_.status_code_; }
  // Whether the body ends only when the peer closes (valid once
  // HeadReceived, until the end of the input).
  bool BodyRunsToClose() const { return state_ == State::kBodyToClose; }
  // Whether the connection may carry another request (valid once Done).
  bool KeepAlive() const { return keep_alive_; }
  HttpResponseMessage TakeMessage() { return std::move(message_); }

 private:
  enum class State {
    kStatusLine,
    kHeaderLines,
    kBodyLength,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailers,
    kBodyToClose,
    kDone,
    kFailed,
  };

  // Gathers one line across feeds; true when `line_` holds a whole line.
  bool TakeLine(std::string_view& data, std::size_t& used);
  void OnStatusLine();
  void OnHeaderLine();
  void AddPendingField();
  void OnHeadEnd();
  void OnChunkSizeLine();
  void OnTrailerLine();
  void AppendBody(std::string_view bytes);
  [[noreturn]] void Fail();

  Options options_;
  State state_ = State::kStatusLine;
  HttpResponseMessage message_;
  int minor_version_ = 1;
  std::string line_;
  // The last field line, held back until no folded continuation follows.
  std::optional<std::string> pending_name_;
  std::string pending_value_;
  std::size_t head_bytes_ = 0;
  std::uint64_t remaining_ = 0;  // of the body or of the current chunk
  bool keep_alive_ = false;
  bool head_received_ = false;
};

}  // namespace repkit::http
