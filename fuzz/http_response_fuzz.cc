// Feeds the HTTP response parser arbitrary bytes in arbitrary splits: the
// first bytes of the input choose the options and the split points.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/http/response_parser.h"

using repkit::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const bool head_request = (data[0] & 1) != 0;
  // A small limit lets short inputs reach the limit checks too.
  const std::int64_t max_body = (data[0] & 2) != 0 ? 16 : 2147483647;
  const std::size_t split_a = 1 + data[1] % 64;
  const std::size_t split_b = 1 + data[2] % 7;
  std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  repkit::http::ResponseParser parser(repkit::http::ResponseParser::Options{
      .head_request = head_request, .max_body_bytes = max_body});
  try {
    std::size_t at = 0;
    bool big = true;
    while (at < input.size() && !parser.Done()) {
      std::size_t step = big ? split_a : split_b;
      big = !big;
      std::string_view piece = input.substr(at, step);
      std::size_t used = parser.Feed(piece);
      Check(used <= piece.size());
      Check(used == piece.size() || parser.Done());
      at += piece.size();
    }
    if (!parser.Done()) parser.FinishInput();
    Check(parser.Done());
    repkit::http::HttpResponseMessage message = parser.TakeMessage();
    Check(message.StatusCode() >= 200 && message.StatusCode() <= 999);
    Check(static_cast<std::int64_t>(message.Body().size()) <= max_body);
    // The text reading runs on whatever the parser accepted.
    try {
      (void)message.ReadAsString();
      message.EnsureSuccessStatusCode();
    } catch (const repkit::errors::Error&) {
    }
  } catch (const repkit::http::HttpRequestError&) {
  }
  return 0;
}
