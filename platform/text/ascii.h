// ASCII character classes, case folding, hexadecimal digits and
// percent-encoding: the byte-level syntax that protocols share. Bytes above
// 0x7F belong to no class and have no case, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace repkit::text {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool IsAsciiAlphaNumeric(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds one ASCII letter; every other byte is returned as it is.
constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsAscii(std::string_view text);

// ASCII case folding for comparisons that ignore case.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view text);

// The value (0 to 15) of a hexadecimal digit of either case; -1 for any
// other byte.
constexpr int HexDigitValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits of each case, indexed by value.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Copies `bytes`, writing each byte for which `keep` is false as '%' and
// two upper-case hexadecimal digits. '%' is a byte like any other: a `keep`
// that keeps it lets escapes already in the text through unchanged.
std::string PercentEncode(std::string_view bytes, bool (*keep)(char));
// Turns each '%' followed by two hexadecimal digits into its byte; any
// other '%' stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace repkit::text
