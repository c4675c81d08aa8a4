// URI references, origins and the address of a request.
#include "platform/http/uri.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

[[noreturn]] void ThrowInvalid(std::string_view why) {
  throw errors::FormatError("Invalid URI: " + std::string(why));
}

// Bytes that may not stand bare in a request line (controls, space,
// non-ASCII, and the few delimiters that are never valid there) are
// percent-encoded; '%' is kept so that existing escapes survive.
bool MayStandInRequestLine(char ch) {
  // Space, '"' and '{' are encoded, while '%', '/', '?' and the other ASCII delimiters stay as
  // they are.
  auto c = static_cast<unsigned char>(ch);
  return !(c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
           c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' ||
           c == '}');
}

std::string EncodeForRequestLine(std::string_view text) {
  return text::PercentEncode(text, MayStandInRequestLine);
}

std::string MergePaths(const UriReference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

// A present but empty query or fragment still writes its "?" or "#".
std::string UriReference::ToString() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

UriReference ParseUriReference(std::string_view text) {
  UriReference ref;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      text::IsAsciiAlpha(text[0])) {
    bool is_scheme = true;
    for (std::size_t i = 1; i < colon; ++i) {
      char c = text[i];
      if (!text::IsAsciiAlphaNumeric(c) && c != '+' && c != '-' && c != '.') {
        is_scheme = false;
        break;
      }
    }
    if (is_scheme) {
      // "HTTP:" becomes the scheme "http".
      ref.scheme = text::ToLowerAscii(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  // The fragment is split off first, so "a#b?c" has fragment "b?c" and no query.
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    ref.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (std::size_t question = text.find('?');
      question != std::string_view::npos) {
    ref.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    std::size_t slash = text.find('/');
    // "//h" gives authority "h" and an empty path; "//" gives a present, empty authority.
    ref.authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view()
                                           : text.substr(slash);
  }
  ref.path = std::string(text);
  return ref;
}

std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    // "/a/b/../c/./d" yields "/a/c/d": each "/.." drops the last output segment with its slash,
    // and each "/./" collapses to "/".
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.remove_prefix(2);  // "/./" leaves its last "/"
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      std::size_t slash = output.rfind('/');
      // Output without a '/' is emptied entirely.
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Moves the first segment, with its leading '/', to the output.
      std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      output.append(input.substr(0, next));
      input = next == std::string_view::npos ? std::string_view()
                                             : input.substr(next);
    }
  }
  return output;
}

UriReference ResolveReference(const UriReference& base,
                              const UriReference& reference) {
  UriReference target;
  // A reference with a scheme is taken whole; only its path is cleaned.
  if (reference.scheme) {
    target = reference;
    target.path = RemoveDotSegments(reference.path);
    return target;
  }
  target.scheme = base.scheme;
  target.fragment = reference.fragment;
  if (reference.authority) {
    target.authority = reference.authority;
    target.path = RemoveDotSegments(reference.path);
    target.query = reference.query;
    return target;
  }
  target.authority = base.authority;
  if (reference.path.empty()) {
    target.path = base.path;
    target.query = reference.query ? reference.query : base.query;
  } else {
    target.path = reference.path.starts_with('/')
                      ? RemoveDotSegments(reference.path)
                      : RemoveDotSegments(MergePaths(base, reference.path));
    target.query = reference.query;
  }
  return target;
}

std::uint16_t DefaultPort(std::string_view scheme) {
  // Any scheme other than "https" maps to 80.
  return scheme == "https" ? 443 : 80;
}

HttpAddress ToHttpAddress(const UriReference& uri) {
  if (!uri.scheme || (*uri.scheme != "http" && *uri.scheme != "https")) {
    ThrowInvalid("the address must be an absolute http or https URI.");
  }
  if (!uri.authority) ThrowInvalid("the address has no host.");
  std::string_view authority = *uri.authority;
  // The last '@' ends the user information, so "u@x@h:1" leaves "h:1".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information is never sent
  }
  HttpAddress address;
  address.origin.scheme = *uri.scheme;
  std::string_view host;
  std::string_view port;
  // "[::1]:8080" gives host "::1" and port "8080"; "[::1]x" is refused.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) ThrowInvalid("bad IPv6 literal.");
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') ThrowInvalid("bad port.");
      port = rest.substr(1);
    }
  } else {
    // The last colon splits off the port; "h:" leaves an empty port, which means the default.
    std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) ThrowInvalid("the address has no host.");
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    // Only the ASCII form of a host goes on the wire.
    if (u <= 0x20 || u >= 0x7F || c == '/' || c == '?' || c == '#' ||
        c == '@' || c == '%' || c == '\\') {
      ThrowInvalid("the host is not a valid ASCII host name.");
    }
  }
  address.origin.host = text::ToLowerAscii(host);
  if (port.empty()) {
    address.origin.port = DefaultPort(address.origin.scheme);
  } else {
    unsigned value = 0;
    auto [end, ec] =
        std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must parse: "0", "65536", "8a" and "-1" are refused.
    if (ec != std::errc() || end != port.data() + port.size() ||
        value > 65535 || value == 0) {
      ThrowInvalid("bad port.");
    }
    address.origin.port = static_cast<std::uint16_t>(value);
  }
  // The fragment never goes into the target.
  address.target = EncodeForRequestLine(uri.path.empty() ? "/" : uri.path);
  if (!address.target.starts_with('/')) address.target.insert(0, "/");
  if (uri.query) address.target += "?" + EncodeForRequestLine(*uri.query);
  address.fragment = uri.fragment;
  address.uri = uri;
  return address;
}

std::string HostHeaderValue(const Origin& origin) {
  // A host holding ':' is taken as an IPv6 literal and bracketed. https on 443 gives "h"; http on
  // 8080 gives "h:8080".
  std::string value = origin.host.find(':') != std::string::npos
                          ? "[" + origin.host + "]"
                          : origin.host;
  if (origin.port != DefaultPort(origin.scheme)) {
    value += ":" + std::to_string(origin.port);
  }
  return value;
}

std::string Origin::ToString() const {
  return scheme + "://" + HostHeaderValue(*this);
}

}  // namespace repkit::http
