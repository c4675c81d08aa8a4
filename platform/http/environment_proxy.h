// Which proxy libcurl takes from the environment, by libcurl's own rules, so
// that a failure on the way to it can name it. Nothing here chooses a proxy:
// libcurl does that itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace repkit::http {

struct EnvironmentProxy {
  std::string variable;  // e.g. "https_proxy"
  std::string address;   // its value, user information and all
};

// The proxy variable libcurl reads for a request of `scheme` ("https",
// "http"): <scheme>_proxy, then its upper-case form (never HTTP_PROXY), then
// all_proxy and ALL_PROXY; an empty one counts as unset. Ignores no_proxy.
std::optional<EnvironmentProxy> FindEnvironmentProxy(std::string_view scheme);

// Whether the no_proxy list (libcurl's syntax: "*", or names, domains and IP
// addresses or CIDR ranges separated by commas or blanks) may send `host`
// past the proxy. Errs towards true: a caller may then not know which way a
// request went, but never believes it went through the proxy when it did not.
bool NoProxyMayCover(std::string_view host, std::string_view no_proxy);

// The same for the list in no_proxy, else NO_PROXY.
bool EnvironmentNoProxyMayCover(std::string_view host);

// "scheme://host:port" of a proxy address as libcurl reads it: no user name
// or password, no path, the scheme http and the default port (443 for
// https, 1080 for the others) where the address has none.
std::string ProxyDisplayAddress(std::string_view address);

}  // namespace repkit::http
