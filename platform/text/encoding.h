// Character sets: the charset-name table, decoding and encoding with
// replacement, and byte-order marks. All text inside the program is UTF-8
// in std::string; its code points are unicode_text.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace repkit::text {

enum class Encoding {
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  kUtf32Le,
  kUtf32Be,
  kAscii,
  kLatin1,
  kUtf7,  // named in the table only so that it can be refused
};

// Looks a charset name up whole, ignoring the case of ASCII letters.
std::optional<Encoding> LookupCharset(std::string_view name);

// The byte-order mark of an encoding ("" for those without one).
std::string_view ByteOrderMark(Encoding encoding);

// The encoding that a byte-order mark at the start of `bytes` selects,
// with the mark's length: EF BB BF, FE FF, FF FE 00 00, FF FE (in that
// order of precedence where they overlap). Big-endian UTF-32 (00 00 FE FF)
// is recognised only when `with_utf32_be` is set.
struct Bom {
  Encoding encoding;
  std::size_t length;
};
std::optional<Bom> DetectBom(std::string_view bytes, bool with_utf32_be);

// Decodes bytes into UTF-8 text. Invalid sequences become U+FFFD; in ASCII
// each byte above 0x7F becomes U+FFFD. kUtf7 is not decodable (throws
// errors::NotSupportedError).
std::string Decode(std::string_view bytes, Encoding encoding);

// Decodes bytes that come in pieces, cut anywhere: the texts of the pieces
// joined are Decode() of the bytes joined, byte for byte. A sequence cut
// between pieces (a multi-byte UTF-8 sequence, a UTF-16 unit or surrogate
// pair, a UTF-32 unit) is held back until the rest of it comes, so each
// piece's text is whole characters.
class PieceDecoder {
 public:
  // kUtf7 is refused with errors::NotSupportedError, as by Decode().
  explicit PieceDecoder(Encoding encoding);
  // Appends the text of the next piece to `out`.
  void Decode(std::string_view piece, std::string& out);
  // The end of the bytes: appends the text of what was held back.
  void Finish(std::string& out);

 private:
  Encoding encoding_;
  std::string held_;
};

// Encodes UTF-8 text. Characters the target cannot hold become '?' (ASCII,
// Latin-1); invalid UTF-8 input becomes U+FFFD first.
std::string Encode(std::string_view utf8, Encoding encoding);

}  // namespace repkit::text
