// Fuzz target for the decoders and encoders: decoding any bytes yields valid
// UTF-8, the Unicode encodings round-trip decoded text, and byte-order-mark
// detection stays inside its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/text/encoding.h"
#include "platform/text/unicode_text.h"

namespace {

using repkit::text::Encoding;

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = repkit::text::NextCodePoint(text, pos);
    // A replacement that stands for invalid bytes consumed something other
    // than the three bytes of a real U+FFFD.
    if (c == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

using repkit::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // An exact-size copy, so that the sanitizer catches a read one past it.
  auto copy = std::make_unique<char[]>(size);
  if (size > 0) std::copy(data, data + size, copy.get());
  const std::string_view bytes(copy.get(), size);

  for (bool with_utf32_be : {false, true}) {
    if (auto bom = repkit::text::DetectBom(bytes, with_utf32_be)) {
      Check(bom->length <= size);
      Check(bytes.substr(0, bom->length) ==
            repkit::text::ByteOrderMark(bom->encoding));
    }
  }

  for (Encoding encoding :
       {Encoding::kUtf8, Encoding::kUtf16Le, Encoding::kUtf16Be,
        Encoding::kUtf32Le, Encoding::kUtf32Be, Encoding::kAscii,
        Encoding::kLatin1}) {
    const std::string text = repkit::text::Decode(bytes, encoding);
    Check(IsValidUtf8(text));
    Check(repkit::text::SanitizeUtf8(text) == text);
    const bool is_unicode =
        encoding != Encoding::kAscii && encoding != Encoding::kLatin1;
    if (is_unicode) {
      const std::string encoded = repkit::text::Encode(text, encoding);
      Check(repkit::text::Decode(encoded, encoding) == text);
    }
  }
  // Encoding arbitrary (possibly invalid) UTF-8 never fails either.
  for (Encoding encoding : {Encoding::kAscii, Encoding::kLatin1}) {
    const std::string encoded = repkit::text::Encode(bytes, encoding);
    Check(repkit::text::Decode(encoded, Encoding::kLatin1).size() >=
          encoded.size());
  }
  repkit::text::IsBlank(bytes);
  return 0;
}
