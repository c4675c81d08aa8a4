// libcurl's rules for proxies from the environment, read back so that a
// failure can say which proxy it met.
#include "platform/http/environment_proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

// libcurl treats a variable set to nothing as one not set.
const char* Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The address bytes of an IPv4 or IPv6 literal; empty for anything else.
std::string AddressBytes(std::string_view text) {
  const std::string copy(text);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes), 4);
  }
  if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  return {};
}

// Whether `address` lies in `network`/`bits` (both of one family).
bool InRange(const std::string& address, const std::string& network,
             unsigned long bits) {
  if (network.size() != address.size() || bits > address.size() * 8) {
    return false;
  }
  std::size_t whole = bits / 8;
  if (address.compare(0, whole, network, 0, whole) != 0) return false;
  if (bits % 8 == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
  return ((static_cast<unsigned char>(address[whole]) ^
           static_cast<unsigned char>(network[whole])) &
          mask) == 0;
}

// One entry of the list against the host, by name and, for an IP literal,
// by address or range.
bool EntryMayCover(std::string_view entry, std::string_view name,
                   const std::string& address) {
  if (entry == "*") return true;
  if (!address.empty()) {
    std::string_view network = entry;
    unsigned long bits = address.size() * 8;
    if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
      network = entry.substr(0, slash);
      bits = std::strtoul(std::string(entry.substr(slash + 1)).c_str(), nullptr,
                          10);
    }
    if (InRange(address, AddressBytes(network), bits)) return true;
  }
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  if (entry.size() < name.size() && name[name.size() - entry.size() - 1] != '.')
    return false;
  return text::EqualsIgnoreAsciiCase(entry,
                                     name.substr(name.size() - entry.size()));
}

}  // namespace

std::optional<EnvironmentProxy> FindEnvironmentProxy(std::string_view scheme) {
  const std::string own = text::ToLowerAscii(scheme) + "_proxy";
  std::string upper = own;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // HTTP_PROXY is left out: under CGI it is a request header's value.
  for (const std::string& name :
       {own, own == "http_proxy" ? std::string() : upper,
        std::string("all_proxy"), std::string("ALL_PROXY")}) {
    if (name.empty()) continue;
    if (const char* value = Variable(name)) {
      return EnvironmentProxy{name, value};
    }
  }
  return std::nullopt;
}

bool NoProxyMayCover(std::string_view host, std::string_view no_proxy) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string address = AddressBytes(host);
  if (address.empty() && !host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  // Splitting at blanks as well as commas finds every entry that some
  // libcurl release reads, and some more, which only errs the safe way.
  while (!no_proxy.empty()) {
    std::size_t end = no_proxy.find_first_of(", \t");
    if (EntryMayCover(no_proxy.substr(0, end), host, address)) return true;
    if (end == std::string_view::npos) break;
    no_proxy.remove_prefix(end + 1);
  }
  return false;
}

bool EnvironmentNoProxyMayCover(std::string_view host) {
  const char* list = Variable("no_proxy");
  if (list == nullptr) list = Variable("NO_PROXY");
  return list != nullptr && NoProxyMayCover(host, list);
}

std::string ProxyDisplayAddress(std::string_view address) {
  std::string scheme = "http";
  if (std::size_t end = address.find("://"); end != std::string_view::npos) {
    scheme = text::ToLowerAscii(address.substr(0, end));
    address.remove_prefix(end + 3);
  }
  // Whatever stands before the last '@' is user information, so none of
  // a password can be left, even one with a '/' or '@' in it.
  if (std::size_t at = address.rfind('@'); at != std::string_view::npos) {
    address.remove_prefix(at + 1);
  }
  address = address.substr(0, address.find_first_of("/?#"));
  std::string_view host = address;
  std::string_view port;
  std::size_t colon =
      address.find(':', address.starts_with('[') ? address.find(']') : 0);
  if (colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  std::string result = scheme + "://" + std::string(host) + ":";
  if (port.empty()) return result + (scheme == "https" ? "443" : "1080");
  return result + std::string(port);
}

}  // namespace repkit::http
