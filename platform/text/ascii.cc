// Percent-encoding.
#include "platform/text/ascii.h"

namespace repkit::text {

std::string PercentEncode(std::string_view bytes, bool (*keep)(char)) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (keep(c)) {
      out += c;
    } else {
      auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHexDigits[u >> 4];
      out += kUpperHexDigits[u & 0x0F];
    }
  }
  return out;
}

}  // namespace repkit::text
