// URI references: splitting, reference resolution with dot-segment removal,
// the origin of a request (scheme, host, port) and the http(s) address of a
// request (origin, request target, fragment).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace repkit::http {

// Where a connection goes.
struct Origin {
  std::string scheme;  // "https" or "http", lower case
  std::string host;    // ASCII form; IPv6 literals without brackets
  std::uint16_t port = 0;

  bool operator==(const Origin&) const = default;
  // scheme://host[:port], the port only when it is not the scheme's default.
  std::string ToString() const;
};

// The Host header value: the host ([...] around IPv6 literals), with
// ":port" only when the port is not the scheme's default.
std::string HostHeaderValue(const Origin& origin);

std::uint16_t DefaultPort(std::string_view scheme);

// The five components of a URI reference; absent components are nullopt
// (an empty query "?" is present and empty).
struct UriReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool IsAbsolute() const { return scheme.has_value(); }
  std::string ToString() const;
};

// Splits any text into the components (never fails; validation belongs to
// the user of the parts).
UriReference ParseUriReference(std::string_view text);

// Reference resolution against an absolute base; `reference` may itself be
// absolute.
UriReference ResolveReference(const UriReference& base,
                              const UriReference& reference);

std::string RemoveDotSegments(std::string_view path);

// An absolute http or https address, split for sending.
struct HttpAddress {
  Origin origin;
  // The path and query as they go into the request line.
  std::string target;
  std::optional<std::string> fragment;
  UriReference uri;
};

// Raises errors::FormatError "Invalid URI: ..." for anything but an absolute
// http(s) address with a host.
HttpAddress ToHttpAddress(const UriReference& uri);

}  // namespace repkit::http
