// Proxy-URL password masking: the input is a proxy address and a message,
// split at the first newline. Whenever the address holds a password without
// '*' (which the mask itself could rebuild), neither its written nor its
// decoded form may stand in the masked message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/http/curl_connector.h"
#include "platform/text/ascii.h"

using repkit::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view proxy = input.substr(0, newline);
  const std::string_view message = input.substr(newline + 1);
  const std::string masked =
      repkit::http::MaskProxyPassword(std::string(message), proxy);

  std::size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) {
    Check(masked == message);
    return 0;
  }
  const std::string_view user_info = proxy.substr(start, at - start);
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) {
    Check(masked == message);
    return 0;
  }
  const std::string_view password = user_info.substr(colon + 1);
  for (const std::string& secret :
       {std::string(password), repkit::text::PercentDecode(password)}) {
    if (secret.empty() || secret.find('*') != std::string::npos) continue;
    Check(masked.find(secret) == std::string::npos);
  }
  return 0;
}
