// ASCII case folding and percent-encoding.
#include "platform/text/ascii.h"

namespace repkit::text {

bool IsAscii(std::string_view text) {
  // Bytes are taken as unsigned so that 0x80 to 0xFF fail the test; an empty text counts as ASCII.
  for (unsigned char c : text) {
    if (c > 0x7F) return false;
  }
  return true;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Texts of different lengths never match. Within equal lengths only ASCII letters are folded, so
  // every other byte must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

std::string PercentEncode(std::string_view bytes, bool (*keep)(char)) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (keep(c)) {
      out += c;
    } else {
      // Each escaped byte takes three characters: a space, 0x20, becomes %20.
      auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHexDigits[u >> 4];
      out += kUpperHexDigits[u & 0x0F];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsAsciiHexDigit(text[i + 1]) &&
        IsAsciiHexDigit(text[i + 2])) {
      // The two digits form one byte: %2F gives 2 * 16 + 15 = 47, which is '/'. The i += 2 plus
      // the loop's own step skip all three characters.
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 +
                               HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace repkit::text
