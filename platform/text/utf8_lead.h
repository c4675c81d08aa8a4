// The well-formed UTF-8 sequences by their lead byte, the one table that
// every reader of UTF-8 in this library takes its bounds from, so that the
// code-point walker and the piece decoder cut sequences at the same byte.
#pragma once

namespace repkit::text {

// A range of lead bytes: how many continuation bytes follow one of them, and
// the bounds of the first of those. The bounds are narrower than 80..BF
// where they rule out overlong forms (E0, F0), surrogates (ED) and values
// above U+10FFFF (F4); every later continuation byte lies in 80..BF.
struct Utf8Lead {
  unsigned char first;
  unsigned char last;
  int trailing;
  unsigned char low;
  unsigned char high;
};

// Table 3-7 of the Unicode standard, row by row.
inline constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF},
    {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// The row of `byte`; null for a byte that starts no sequence of two bytes
// or more (ASCII, a continuation byte, C0, C1, F5 to FF).
constexpr const Utf8Lead* FindUtf8Lead(unsigned char byte) {
  for (const Utf8Lead& row : kUtf8Leads) {
    if (byte >= row.first && byte <= row.last) return &row;
  }
  return nullptr;
}

}  // namespace repkit::text
