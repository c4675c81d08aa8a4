// Code points: the UTF-8 walker and writer, sanitising, and White_Space.
#include "platform/text/unicode_text.h"

#include "platform/text/utf8_lead.h"

namespace repkit::text {

char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(utf8[i]);
  };
  // Callers loop while pos < size; past the end there is nothing to read.
  if (pos >= utf8.size()) return kReplacementCharacter;
  const unsigned char lead = byte(pos++);
  if (lead < 0x80) return lead;
  const Utf8Lead* form = FindUtf8Lead(lead);
  if (form == nullptr) return kReplacementCharacter;
  // The bounds of the first trailing byte rule out overlong forms,
  // surrogates and values above U+10FFFF, so that a maximal invalid
  // subpart ends at the first byte that cannot continue the sequence.
  char32_t value = lead & (0x7F >> (form->trailing + 1));
  unsigned char low = form->low;
  unsigned char high = form->high;
  for (int k = 0; k < form->trailing; ++k) {
    if (pos >= utf8.size()) return kReplacementCharacter;
    unsigned char next = byte(pos);
    if (next < low || next > high) return kReplacementCharacter;
    value = (value << 6) | (next & 0x3F);
    ++pos;
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || IsSurrogate(code_point)) {
    code_point = kReplacementCharacter;
  }
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII are by far the common case; copy them whole.
    std::size_t run = pos;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
      ++run;
    out.append(bytes.substr(pos, run - pos));
    pos = run;
    if (pos < bytes.size()) AppendUtf8(out, NextCodePoint(bytes, pos));
  }
  return out;
}

std::u32string ToCodePoints(std::string_view utf8) {
  std::u32string code_points;
  code_points.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) code_points += NextCodePoint(utf8, pos);
  return code_points;
}

std::string ToUtf8(std::u32string_view code_points) {
  std::string utf8;
  utf8.reserve(code_points.size());
  for (char32_t c : code_points) AppendUtf8(utf8, c);
  return utf8;
}

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsBlank(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (!IsWhiteSpace(NextCodePoint(utf8, pos))) return false;
  }
  return true;
}

std::string_view TrimWhiteSpace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!IsWhiteSpace(NextCodePoint(utf8, next))) break;
    begin = next;
  }
  // Scanning forward keeps multi-byte sequences whole; the end is the end of
  // the last character that is not white space.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < utf8.size()) {
    char32_t c = NextCodePoint(utf8, pos);
    if (!IsWhiteSpace(c)) end = pos;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace repkit::text
