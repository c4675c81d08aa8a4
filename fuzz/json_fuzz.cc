// Fuzzes the JSON string writer: any bytes written as a string value give
// 7-bit ASCII that decodes back to the bytes with invalid UTF-8 replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/json/json_writer.h"
#include "platform/text/unicode_text.h"

namespace {

using repkit::fuzz::Check;

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Characters the writer must put out as they are.
bool Unescaped(char32_t c) {
  return c >= 0x20 && c < 0x7F &&
         std::string_view("\"&'+<>\\`").find(static_cast<char>(c)) ==
             std::string_view::npos;
}

bool HasShortEscape(char32_t c) {
  return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
         c == '\\';
}

char32_t ReadUnit(std::string_view text, std::size_t& pos) {
  Check(pos + 6 <= text.size() && text[pos] == '\\' && text[pos + 1] == 'u');
  char32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    Check(IsUpperHex(text[i]));
    unit = unit * 16 + static_cast<char32_t>(
                           text[i] <= '9' ? text[i] - '0' : text[i] - 'A' + 10);
  }
  pos += 6;
  return unit;
}

// Decodes the escaped content (no quotation marks) back into UTF-8, checking
// that each character took the form the rule gives it.
std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    Check(static_cast<unsigned char>(c) < 0x80);
    if (c != '\\') {
      Check(Unescaped(static_cast<unsigned char>(c)));
      out += c;
      ++pos;
      continue;
    }
    Check(pos + 1 < text.size());
    const char kind = text[pos + 1];
    static constexpr std::string_view kShort = "btnfr\\";
    static constexpr std::string_view kShortValue = "\b\t\n\f\r\\";
    if (const auto at = kShort.find(kind); at != std::string_view::npos) {
      out += kShortValue[at];
      pos += 2;
      continue;
    }
    char32_t code_point = ReadUnit(text, pos);
    Check(code_point < 0xDC00 || code_point > 0xDFFF);  // no lone low half
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      const char32_t low = ReadUnit(text, pos);
      Check(low >= 0xDC00 && low <= 0xDFFF);
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    }
    Check(!Unescaped(code_point) && !HasShortEscape(code_point));
    repkit::text::AppendUtf8(out, code_point);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string written;
  repkit::json::JsonWriter writer(
      [&](std::string_view bytes) { written += bytes; });
  writer.WriteStringValue(name);
  writer.Flush();

  Check(written.size() >= 2 && written.front() == '"' && written.back() == '"');
  const std::string_view content =
      std::string_view(written).substr(1, written.size() - 2);
  Check(Decode(content) == repkit::text::SanitizeUtf8(name));
  Check(repkit::json::JsonEncodedText::Encode(name).Value() == content);
  return 0;
}
