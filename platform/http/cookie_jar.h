// The in-memory cookie store of one client: cookies set by responses
// (Domain or host-only, Path or the default path, Secure, Expires and
// Max-Age), and the one Cookie line of a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_headers.h"
#include "platform/http/uri.h"

namespace repkit::http {

struct SetCookie;

class CookieJar {
 public:
  using Clock = std::chrono::system_clock;

  // Takes every Set-Cookie line of a response to `request`.
  void StoreFromResponse(const HttpAddress& request,
                         const HttpHeaders& response_headers,
                         Clock::time_point now = Clock::now());
  // Takes one Set-Cookie value; a value that does not parse is dropped.
  void Store(const HttpAddress& request, std::string_view set_cookie,
             Clock::time_point now = Clock::now());

  // "a=1; b=2" for the cookies that match, longer paths first; none when
  // no cookie matches.
  std::optional<std::string> CookieHeader(
      const HttpAddress& request, Clock::time_point now = Clock::now()) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool host_only = true;
    bool secure = false;
    std::optional<Clock::time_point> expiry;
    std::uint64_t order = 0;  // creation order, kept on replacement
  };

  // Resolves the cookie's domain, path and expiry against the request,
  // then adds it, replaces the one of the same name, domain and path, or
  // (when it has expired) removes that one.
  void Add(const HttpAddress& request, SetCookie set_cookie,
           Clock::time_point now);

  std::vector<Cookie> cookies_;
  std::uint64_t next_order_ = 0;
};

// One Set-Cookie value as received; what the attributes mean for a request
// is the jar's to decide.
struct SetCookie {
  std::string name;  // not empty
  std::string value;
  std::optional<CookieJar::Clock::time_point> expires;
  // Capped at 400 years; 0 for a value of 0 or below (expire at once).
  std::optional<std::chrono::seconds> max_age;
  // Lower case, without a leading dot; may be empty (no Domain then).
  std::optional<std::string> domain;
  // Only a path that starts with '/'; none stands for the default path.
  std::optional<std::string> path;
  bool secure = false;
};

// The cookie of a Set-Cookie value (the last of each attribute counts);
// none when it has no name=value pair or an empty name.
std::optional<SetCookie> ParseSetCookie(std::string_view set_cookie);

// An RFC 6265 cookie date; none when the text is not one.
std::optional<CookieJar::Clock::time_point> ParseCookieDate(
    std::string_view text);

}  // namespace repkit::http
