// Code points: UTF-8 read and written one character at a time, bytes made
// valid UTF-8, text as a sequence of Unicode characters rather than bytes
// (the command line's widths and wrapping count characters), and the
// White_Space property with the trimming and blank tests built on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace repkit::text {

// U+FFFD, which stands for whatever cannot be read as a character.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Walks UTF-8 text one code point at a time; an invalid sequence yields
// U+FFFD and consumes the bytes of the maximal invalid subpart.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);
// Writes a surrogate or a value above U+10FFFF as U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

// Makes `bytes` valid UTF-8, replacing invalid sequences with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

std::u32string ToCodePoints(std::string_view utf8);
std::string ToUtf8(std::u32string_view code_points);

// The Unicode White_Space property.
bool IsWhiteSpace(char32_t code_point);

// True when every character of the text is White_Space (also when empty).
bool IsBlank(std::string_view utf8);

// Removes White_Space from both ends.
std::string_view TrimWhiteSpace(std::string_view utf8);

}  // namespace repkit::text
