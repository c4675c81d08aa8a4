// The body text read piece by piece against the whole reading: the first
// bytes choose the Content-Type, the piece size and the cuts of a direct
// run of the piece decoder; the rest is the body. Pieces joined must equal
// the whole text byte for byte, and both must fail alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "platform/errors/error.h"
#include "platform/http/http_response_message.h"
#include "platform/text/encoding.h"
#include "platform/text/unicode_text.h"

namespace {

using repkit::fuzz::Check;

constexpr const char* kContentTypes[] = {
    nullptr,
    "text/plain",
    "text/plain; charset=utf-8",
    "text/plain; charset=\"utf-8\"",
    "text/plain; charset=utf-16",
    "text/plain; charset=utf-16be",
    "text/plain; charset=utf-32",
    "text/plain; charset=utf-32be",
    "text/plain; charset=us-ascii",
    "text/plain; charset=iso-8859-1",
    "text/plain; charset=utf-7",
    "text/plain; charset=nonesuch",
    "no slash; charset=latin1",
};

constexpr repkit::text::Encoding kEncodings[] = {
    repkit::text::Encoding::kUtf8,    repkit::text::Encoding::kUtf16Le,
    repkit::text::Encoding::kUtf16Be, repkit::text::Encoding::kUtf32Le,
    repkit::text::Encoding::kUtf32Be, repkit::text::Encoding::kAscii,
    repkit::text::Encoding::kLatin1,
};

// What a reading gave: its text, or the type of its error.
struct Outcome {
  std::string text;
  const std::type_info* error = nullptr;
};

template <typename Read>
Outcome Run(Read&& read) {
  Outcome outcome;
  try {
    read(outcome.text);
  } catch (const repkit::errors::Error& e) {
    outcome.error = &typeid(e);
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace repkit;
  if (size < 5) return 0;
  const char* content_type =
      kContentTypes[data[0] % (sizeof kContentTypes / sizeof *kContentTypes)];
  const std::size_t piece_size = 1 + (data[1] | (data[2] & 0x3F) << 8);
  const text::Encoding encoding =
      kEncodings[data[3] % (sizeof kEncodings / sizeof *kEncodings)];
  const std::size_t cut_step = 1 + data[4] % 13;
  const std::string_view body(reinterpret_cast<const char*>(data) + 5,
                              size - 5);

  http::HttpHeaders headers;
  if (content_type != nullptr) headers.Add("Content-Type", content_type);
  const http::HttpResponseMessage response(0, std::nullopt, std::move(headers),
                                           http::BodyBuffer(body));
  const Outcome whole =
      Run([&](std::string& text) { text = response.ReadAsString(); });
  const Outcome pieces = Run([&](std::string& text) {
    response.ReadAsStringInPieces(
        [&](std::string_view piece) {
          Check(!piece.empty());
          text += piece;
        },
        piece_size);
  });
  Check(whole.error == pieces.error);
  Check(whole.text == pieces.text);

  // The decoder alone, cut in uneven steps, each piece's text whole
  // characters.
  text::PieceDecoder decoder(encoding);
  std::string joined;
  std::size_t at = 0;
  for (std::size_t step = cut_step; at < body.size(); step = step % 7 + 1) {
    const std::size_t before = joined.size();
    decoder.Decode(body.substr(at, step), joined);
    Check(text::SanitizeUtf8(std::string_view(joined).substr(before)) ==
          std::string_view(joined).substr(before));
    at += step;
  }
  decoder.Finish(joined);
  Check(joined == text::Decode(body, encoding));
  return 0;
}
