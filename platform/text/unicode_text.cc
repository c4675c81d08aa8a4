// Code-point helpers.
#include "platform/text/unicode_text.h"

#include "platform/text/encoding.h"

namespace repkit::text {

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
