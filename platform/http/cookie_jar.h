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

class CookieJar {
 public:
  using Clock = std::chrono::system_clock;

  // Takes every Set-Cookie line of a response to `request`.
  void StoreFromResponse(const HttpAddress& request,
                         const HttpHeaders& response_headers,
                         Clock::time_point now = Clock::now());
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

  std::vector<Cookie> cookies_;
  std::uint64_t next_order_ = 0;
};

// An RFC 6265 cookie date; none when the text is not one.
std::optional<CookieJar::Clock::time_point> ParseCookieDate(
    std::string_view text);

}  // namespace repkit::http
