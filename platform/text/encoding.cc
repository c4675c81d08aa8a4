// Decoding and encoding of the supported character sets, the charset-name
// table and byte-order marks.
#include "platform/text/encoding.h"

#include <cstdint>

#include "platform/errors/error.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"
#include "platform/text/utf8_lead.h"

namespace repkit::text {
namespace {

struct CharsetName {
  std::string_view name;
  Encoding encoding;
};

// LookupCharset scans these in order, ignoring ASCII case. The bare names utf-16 and utf-32 mean
// little-endian, and the UTF-7 names are recognized only so that decoding and encoding can refuse
// them.
constexpr CharsetName kCharsetNames[] = {
    {"utf-8", Encoding::kUtf8},
    {"unicode-1-1-utf-8", Encoding::kUtf8},
    {"unicode-2-0-utf-8", Encoding::kUtf8},
    {"x-unicode-1-1-utf-8", Encoding::kUtf8},
    {"x-unicode-2-0-utf-8", Encoding::kUtf8},
    {"utf-16", Encoding::kUtf16Le},
    {"utf-16le", Encoding::kUtf16Le},
    {"unicode", Encoding::kUtf16Le},
    {"ucs-2", Encoding::kUtf16Le},
    {"iso-10646-ucs-2", Encoding::kUtf16Le},
    {"utf-16be", Encoding::kUtf16Be},
    {"unicodefffe", Encoding::kUtf16Be},
    {"utf-32", Encoding::kUtf32Le},
    {"utf-32le", Encoding::kUtf32Le},
    {"utf-32be", Encoding::kUtf32Be},
    {"us-ascii", Encoding::kAscii},
    {"us", Encoding::kAscii},
    {"ascii", Encoding::kAscii},
    {"ansi_x3.4-1968", Encoding::kAscii},
    {"ansi_x3.4-1986", Encoding::kAscii},
    {"cp367", Encoding::kAscii},
    {"csascii", Encoding::kAscii},
    {"ibm367", Encoding::kAscii},
    {"iso-ir-6", Encoding::kAscii},
    {"iso646-us", Encoding::kAscii},
    {"iso_646.irv:1991", Encoding::kAscii},
    {"iso-8859-1", Encoding::kLatin1},
    {"iso8859-1", Encoding::kLatin1},
    {"iso_8859-1", Encoding::kLatin1},
    {"iso_8859-1:1987", Encoding::kLatin1},
    {"iso-ir-100", Encoding::kLatin1},
    {"latin1", Encoding::kLatin1},
    {"l1", Encoding::kLatin1},
    {"cp819", Encoding::kLatin1},
    {"ibm819", Encoding::kLatin1},
    {"csisolatin1", Encoding::kLatin1},
    {"utf-7", Encoding::kUtf7},
    {"unicode-1-1-utf-7", Encoding::kUtf7},
    {"unicode-2-0-utf-7", Encoding::kUtf7},
    {"x-unicode-1-1-utf-7", Encoding::kUtf7},
    {"x-unicode-2-0-utf-7", Encoding::kUtf7},
    {"csunicode11utf7", Encoding::kUtf7},
};

[[noreturn]] void RefuseUtf7() {
  throw errors::NotSupportedError(
      "The character set 'utf-7' is not supported.");
}

// Combines two bytes into one unit in the given order; bytes 3D D8 read little-endian give 0xD83D.
char32_t ReadUnit16(const unsigned char* p, bool big_endian) {
  return big_endian ? static_cast<char32_t>((p[0] << 8) | p[1])
                    : static_cast<char32_t>((p[1] << 8) | p[0]);
}

std::uint32_t ReadUnit32(const unsigned char* p, bool big_endian) {
  if (big_endian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
}

std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = ReadUnit16(p + 2 * i, big_endian);
    // A high surrogate joins the next unit only when that unit is a low surrogate: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Any surrogate left unpaired becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      char32_t low = ReadUnit16(p + 2 * (i + 1), big_endian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, IsSurrogate(unit) ? kReplacementCharacter : unit);
  }
  // An odd trailing byte cannot form a unit and becomes one U+FFFD.
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacementCharacter);
  return out;
}

std::string DecodeUtf32(std::string_view bytes, bool big_endian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = ReadUnit32(p + i, big_endian);
    // Values beyond U+10FFFF and surrogates are replaced. One to three leftover bytes after the
    // last whole unit become one U+FFFD.
    bool valid = value <= 0x10FFFF && !IsSurrogate(value);
    AppendUtf8(out,
               valid ? static_cast<char32_t>(value) : kReplacementCharacter);
  }
  if (bytes.size() % 4 != 0) AppendUtf8(out, kReplacementCharacter);
  return out;
}

// The length of the longest prefix of `bytes` whose text no later byte can
// change: what follows it may be the start of a sequence that the next
// bytes complete.
std::size_t SettledLength(std::string_view bytes, Encoding encoding) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  switch (encoding) {
    case Encoding::kUtf8:
      // A byte of C0 or above never continues a sequence, so the last one
      // starts one; it is cut when the bytes after it continue it validly
      // (within the bounds that NextCodePoint reads too) and too few of them
      // are there.
      for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char lead = p[size - back];
        // Continuation bytes are passed over to find the last byte that can start a sequence. If
        // the three final bytes are all continuations, the loop ends and everything settles.
        if (lead >= 0x80 && lead <= 0xBF) continue;
        const Utf8Lead* form = FindUtf8Lead(lead);
        // back counts the lead and the bytes after it, so once back exceeds form->trailing the
        // sequence is already whole. A byte with no lead form starts nothing. In both cases the
        // whole size settles.
        if (form == nullptr || back > static_cast<std::size_t>(form->trailing))
          return size;
        if (back > 1) {
          // A second byte outside the lead's allowed range makes the sequence invalid whatever
          // follows, so it is decoded now rather than held.
          const unsigned char next = p[size - back + 1];
          if (next < form->low || next > form->high) return size;
        }
        // Otherwise the lead and its partial tail are held back. For a lead whose form->trailing
        // is 2, followed by one valid byte, back is 2 and size - 2 settles.
        return size - back;
      }
      return size;
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      // A high surrogate is never the second unit of a pair, so the last
      // whole unit, when it is one, waits for its partner.
      std::size_t whole = size - size % 2;
      // An odd last byte never settles. With 7 bytes, whole is 6, and if the unit at bytes 4 and 5
      // is a high surrogate, only 4 bytes settle.
      if (whole >= 2) {
        char32_t last =
            ReadUnit16(p + whole - 2, encoding == Encoding::kUtf16Be);
        if (last >= 0xD800 && last <= 0xDBFF) return whole - 2;
      }
      return whole;
    }
    case Encoding::kUtf32Le:
    case Encoding::kUtf32Be:
      // Only whole four-byte units settle, so 7 bytes give 4.
      return size - size % 4;
    case Encoding::kAscii:
    case Encoding::kLatin1:
    // Each byte of these single-byte forms stands alone, so everything settles; PieceDecoder
    // refuses UTF-7 before it could get here.
    case Encoding::kUtf7:
      break;
  }
  return size;
}

void AppendUnit16(std::string& out, char32_t unit, bool big_endian) {
  char high = static_cast<char>((unit >> 8) & 0xFF);
  char low = static_cast<char>(unit & 0xFF);
  if (big_endian) {
    out += high;
    out += low;
  } else {
    out += low;
    out += high;
  }
}

void AppendUnit32(std::string& out, char32_t c, bool big_endian) {
  for (int k = 0; k < 4; ++k) {
    // Big-endian writes the highest byte first (shifts 24, 16, 8, 0), little-endian the lowest
    // first.
    int shift = big_endian ? 24 - 8 * k : 8 * k;
    out += static_cast<char>((c >> shift) & 0xFF);
  }
}

}  // namespace

std::optional<Encoding> LookupCharset(std::string_view name) {
  for (const auto& entry : kCharsetNames) {
    // Linear scan in which the first match wins; an unknown name gives nullopt rather than a
    // default.
    if (EqualsIgnoreAsciiCase(entry.name, name)) return entry.encoding;
  }
  return std::nullopt;
}

std::string_view ByteOrderMark(Encoding encoding) {
  using namespace std::string_view_literals;
  switch (encoding) {
    case Encoding::kUtf8:
      return "\xEF\xBB\xBF"sv;
    case Encoding::kUtf16Le:
      return "\xFF\xFE"sv;
    case Encoding::kUtf16Be:
      return "\xFE\xFF"sv;
    case Encoding::kUtf32Le:
      return "\xFF\xFE\x00\x00"sv;
    case Encoding::kUtf32Be:
      return "\x00\x00\xFE\xFF"sv;
    case Encoding::kAscii:
    case Encoding::kLatin1:
    case Encoding::kUtf7:
      break;
  }
  // ASCII, Latin-1 and UTF-7 have no mark and get an empty view.
  return {};
}

std::optional<Bom> DetectBom(std::string_view bytes, bool with_utf32_be) {
  // Checked in this order: FF FE 00 00 must win over its own prefix FF FE.
  constexpr Encoding kOrder[] = {Encoding::kUtf8, Encoding::kUtf16Be,
                                 Encoding::kUtf32Le, Encoding::kUtf16Le,
                                 Encoding::kUtf32Be};
  // Each mark is compared with at most its own length of input, so input shorter than a mark
  // simply fails to match it. When with_utf32_be is false, 00 00 FE FF is skipped and such input
  // is left undetected.
  for (Encoding encoding : kOrder) {
    if (encoding == Encoding::kUtf32Be && !with_utf32_be) continue;
    std::string_view mark = ByteOrderMark(encoding);
    if (bytes.substr(0, mark.size()) == mark) {
      return Bom{encoding, mark.size()};
    }
  }
  return std::nullopt;
}

std::string Decode(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return SanitizeUtf8(bytes);
    case Encoding::kUtf16Le:
      return DecodeUtf16(bytes, false);
    case Encoding::kUtf16Be:
      return DecodeUtf16(bytes, true);
    case Encoding::kUtf32Le:
      return DecodeUtf32(bytes, false);
    case Encoding::kUtf32Be:
      return DecodeUtf32(bytes, true);
    case Encoding::kAscii:
    case Encoding::kLatin1: {
      std::string out;
      out.reserve(bytes.size());
      for (unsigned char byte : bytes) {
        // ASCII replaces each byte above 0x7F with U+FFFD. Latin-1 maps each byte to the code
        // point of the same value, so 0xE9 becomes U+00E9.
        bool replace = encoding == Encoding::kAscii && byte > 0x7F;
        AppendUtf8(out, replace ? kReplacementCharacter : char32_t{byte});
      }
      return out;
    }
    case Encoding::kUtf7:
      break;
  }
  // Only UTF-7 leaves the switch, and it always throws.
  RefuseUtf7();
}

PieceDecoder::PieceDecoder(Encoding encoding) : encoding_(encoding) {
  // Refused here so that Decode and Finish never meet UTF-7.
  if (encoding == Encoding::kUtf7) RefuseUtf7();
}

void PieceDecoder::Decode(std::string_view piece, std::string& out) {
  // Held bytes from the previous piece are prepended, the settled prefix is decoded, and the rest
  // is held for next time. Take the UTF-16LE pieces 41 00 3D then D8 00 DE: the first gives A and
  // holds 3D. The second joins to 3D D8 00 DE, whose last unit 0xDE00 is no high surrogate, so all
  // four bytes settle into U+1F600.
  std::string joined;
  if (!held_.empty()) {
    joined = std::move(held_) + std::string(piece);
    piece = joined;
  }
  const std::size_t settled = SettledLength(piece, encoding_);
  out += text::Decode(piece.substr(0, settled), encoding_);
  held_ = std::string(piece.substr(settled));
}

void PieceDecoder::Finish(std::string& out) {
  // Whatever is still held can no longer be completed, so it is decoded as it stands; an
  // incomplete UTF-16 or UTF-32 tail becomes U+FFFD. Clearing held_ lets the decoder start a new
  // stream.
  out += text::Decode(held_, encoding_);
  held_.clear();
}

std::string Encode(std::string_view utf8, Encoding encoding) {
  // UTF-8 output is the input sanitized, and no encoding writes a byte-order mark here.
  if (encoding == Encoding::kUtf8) return SanitizeUtf8(utf8);
  if (encoding == Encoding::kUtf7) RefuseUtf7();
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = NextCodePoint(utf8, pos);
    switch (encoding) {
      case Encoding::kUtf16Le:
      case Encoding::kUtf16Be: {
        bool big_endian = encoding == Encoding::kUtf16Be;
        // Code points from 0x10000 go out as a surrogate pair, each unit in the chosen byte order.
        if (c >= 0x10000) {
          char32_t offset = c - 0x10000;
          AppendUnit16(out, 0xD800 + (offset >> 10), big_endian);
          AppendUnit16(out, 0xDC00 + (offset & 0x3FF), big_endian);
        } else {
          AppendUnit16(out, c, big_endian);
        }
        break;
      }
      case Encoding::kUtf32Le:
      case Encoding::kUtf32Be:
        AppendUnit32(out, c, encoding == Encoding::kUtf32Be);
        break;
      case Encoding::kAscii:
        // Code points a single-byte set cannot hold become '?': é, U+00E9, is '?' in ASCII and the
        // byte E9 in Latin-1.
        out += c <= 0x7F ? static_cast<char>(c) : '?';
        break;
      case Encoding::kLatin1:
        out += c <= 0xFF ? static_cast<char>(c) : '?';
        break;
      // Both encodings returned or threw before the loop; they are listed so that the switch names
      // every encoding.
      case Encoding::kUtf8:
      case Encoding::kUtf7:
        break;
    }
  }
  return out;
}

}  // namespace repkit::text
