// Cookie parsing, matching and the Cookie line.
#include "platform/http/cookie_jar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <utility>

#include "platform/http/header_syntax.h"
#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

// Max-Age values are capped, so that they stay within a count of seconds.
constexpr long long kLongestMaxAge = 400LL * 86400 * 365;
// The clock cannot reach the far future that "never expires" cookies name:
// expiry times end here (in the 23rd century), and as far back.
constexpr std::time_t kLatest = 8'000'000'000;

bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return text::IsAsciiDigit(c) || c == '.';
  });
}

bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !IsIpAddress(host);
}

// Since the paths differ and the request path starts with the cookie path, the request path is
// longer, so indexing at cookie_path.size() stays in range. "/docs" matches "/docs/a" but not
// "/docsx"; "/docs/" matches "/docs/x".
bool PathMatches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  return request_path.starts_with(cookie_path) &&
         (cookie_path.ends_with('/') ||
          request_path[cookie_path.size()] == '/');
}

// A request with no path is matched as if it asked for "/".
std::string RequestPath(const HttpAddress& request) {
  const std::string& path = request.uri.path;
  return path.empty() ? "/" : path;
}

// Cuts at the last slash and drops it: "/a/b/c" gives "/a/b", "/a" gives "/". A path not starting
// with '/' also gives "/".
std::string DefaultPath(const HttpAddress& request) {
  std::string path = RequestPath(request);
  if (!path.starts_with('/')) return "/";
  std::size_t last = path.rfind('/');
  return last == 0 ? "/" : path.substr(0, last);
}

// Digits, ':' (0x3A) and letters fall outside these ranges, so "10:18:14" or "Jun" stays one
// token. Bytes below 0x20 other than tab, and bytes above 0x7E, are not delimiters either.
bool IsDelimiter(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) ||
         (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// Takes the leading digits of `token` when there are min..max of them.
std::optional<int> TakeNumber(std::string_view& token, std::size_t min_digits,
                              std::size_t max_digits) {
  // Counts leading digits. Out of range, it returns none and leaves `token` as it was; otherwise
  // it consumes only the digits, so "1999x" gives 1999 and leaves "x". At most 4 digits keeps the
  // value within int.
  std::size_t n = 0;
  while (n < token.size() && text::IsAsciiDigit(token[n])) ++n;
  if (n < min_digits || n > max_digits) return std::nullopt;
  int value = 0;
  std::from_chars(token.data(), token.data() + n, value);
  token.remove_prefix(n);
  return value;
}

// hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT
bool TakeTime(std::string_view token, int (&parts)[3]) {
  // "9:05:7" gives 9, 5 and 7. Text after the third number is ignored. `token` is a copy, so a
  // failed try leaves the caller's token whole for the later checks.
  for (int k = 0; k < 3; ++k) {
    auto number = TakeNumber(token, 1, 2);
    if (!number) return false;
    parts[k] = *number;
    if (k < 2) {
      if (!token.starts_with(':')) return false;
      token.remove_prefix(1);
    }
  }
  return true;
}

}  // namespace

std::optional<CookieJar::Clock::time_point> ParseCookieDate(
    std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun",
      "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  // Each token fills the first empty field it fits, tried as time, then day, month and year; a
  // filled field is never overwritten. "Wed, 09 Jun 2021 10:18:14 GMT": "Wed" fits nothing, "09"
  // is the day, "Jun" the month, "2021" the year (too many digits for a time or day), "10:18:14"
  // the time.
  while (i < text.size()) {
    while (i < text.size() && IsDelimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsDelimiter(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    // An empty token occurs only once trailing delimiters have run `i` to the end.
    if (token.empty()) continue;
    if (int parts[3]; !hour && TakeTime(token, parts)) {
      hour = parts[0];
      minute = parts[1];
      second = parts[2];
      continue;
    }
    if (!day) {
      if (auto number = TakeNumber(token, 1, 2)) {
        day = *number;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      // Only the first three letters count, so "June" and "JUNE" both give month 6.
      std::string prefix = text::ToLowerAscii(token.substr(0, 3));
      auto it = std::find(kMonths.begin(), kMonths.end(), prefix);
      if (it != kMonths.end()) {
        month = static_cast<int>(it - kMonths.begin()) + 1;
        continue;
      }
    }
    if (!year) {
      if (auto number = TakeNumber(token, 2, 4)) {
        year = *number;
        continue;
      }
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  // Two-digit years: "99" becomes 1999, "21" becomes 2021.
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  // The day is checked only against 1..31, whatever the month. The month needs no check here,
  // since the list lookup already limits it to 1..12.
  if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0; timegm reads the fields as UTC.
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  std::time_t seconds = timegm(&tm);
  // Dates before the clock's reach are as past as its earliest time.
  return CookieJar::Clock::from_time_t(std::clamp(seconds, -kLatest, kLatest));
}

void CookieJar::StoreFromResponse(const HttpAddress& request,
                                  const HttpHeaders& response_headers,
                                  Clock::time_point now) {
  // Lines are taken in header order, so a later cookie with the same name, domain and path
  // replaces an earlier one.
  for (const auto& [name, value] : response_headers.Lines()) {
    if (text::EqualsIgnoreAsciiCase(name, "Set-Cookie")) {
      Store(request, value, now);
    }
  }
}

std::optional<SetCookie> ParseSetCookie(std::string_view set_cookie) {
  // The pair ends at the first ';' and splits at its first '=', so "id=a=b; Path=/x" has name "id"
  // and value "a=b".
  std::size_t semicolon = set_cookie.find(';');
  std::string_view pair = set_cookie.substr(0, semicolon);
  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  SetCookie cookie;
  cookie.name = std::string(TrimSpacesAndTabs(pair.substr(0, equals)));
  cookie.value = std::string(TrimSpacesAndTabs(pair.substr(equals + 1)));
  if (cookie.name.empty()) return std::nullopt;

  std::string_view attributes = semicolon == std::string_view::npos
                                    ? std::string_view()
                                    : set_cookie.substr(semicolon + 1);
  // Keys are compared without regard to case. Unknown keys are ignored, and a later attribute
  // overwrites an earlier one.
  while (!attributes.empty()) {
    std::size_t next = attributes.find(';');
    std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view()
                                                : attributes.substr(next + 1);
    std::size_t eq = attribute.find('=');
    std::string_view key = TrimSpacesAndTabs(attribute.substr(0, eq));
    std::string_view value = eq == std::string_view::npos
                                 ? std::string_view()
                                 : TrimSpacesAndTabs(attribute.substr(eq + 1));
    if (text::EqualsIgnoreAsciiCase(key, "Expires")) {
      // An Expires date that does not parse leaves any earlier one in place.
      if (auto date = ParseCookieDate(value)) cookie.expires = date;
    } else if (text::EqualsIgnoreAsciiCase(key, "Max-Age")) {
      std::string_view digits = value;
      bool negative = digits.starts_with('-');
      if (negative) digits.remove_prefix(1);
      // Anything but an optional '-' followed by digits drops the attribute. "-5" gives 0, and
      // twenty nines overflow from_chars and become kLongestMaxAge.
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), text::IsAsciiDigit)) {
        continue;
      }
      long long seconds = 0;
      auto [end, ec] = std::from_chars(digits.data(),
                                       digits.data() + digits.size(), seconds);
      if (ec == std::errc::result_out_of_range) seconds = kLongestMaxAge;
      cookie.max_age = std::chrono::seconds(
          negative ? 0 : std::min(seconds, kLongestMaxAge));
    } else if (text::EqualsIgnoreAsciiCase(key, "Domain")) {
      // An empty value keeps any earlier Domain. "." becomes an empty domain, which Add treats as
      // none.
      if (value.empty()) continue;
      if (value.starts_with('.')) value.remove_prefix(1);
      cookie.domain = text::ToLowerAscii(value);
    } else if (text::EqualsIgnoreAsciiCase(key, "Path")) {
      // A path that does not start with '/' stands for the default path.
      cookie.path = value.starts_with('/') ? std::optional<std::string>(value)
                                           : std::nullopt;
    } else if (text::EqualsIgnoreAsciiCase(key, "Secure")) {
      cookie.secure = true;
    }
  }
  return cookie;
}

// A value that does not parse is dropped without an error.
void CookieJar::Store(const HttpAddress& request, std::string_view set_cookie,
                      Clock::time_point now) {
  if (std::optional<SetCookie> parsed = ParseSetCookie(set_cookie)) {
    Add(request, std::move(*parsed), now);
  }
}

void CookieJar::Add(const HttpAddress& request, SetCookie set_cookie,
                    Clock::time_point now) {
  Cookie cookie;
  cookie.name = std::move(set_cookie.name);
  cookie.value = std::move(set_cookie.value);
  cookie.secure = set_cookie.secure;
  const std::string& host = request.origin.host;
  const std::optional<std::string>& domain = set_cookie.domain;
  if (domain && !domain->empty()) {
    // A Domain that does not cover the request host drops the cookie. Otherwise the cookie also
    // matches subdomains, since host_only becomes false.
    if (!DomainMatches(host, *domain)) return;
    cookie.host_only = false;
    cookie.domain = *domain;
  } else {
    cookie.domain = host;
  }
  cookie.path = set_cookie.path ? *set_cookie.path : DefaultPath(request);
  // Max-Age wins over Expires. `room` is the time from `now` to kLatest, never below zero, so no
  // expiry passes kLatest.
  if (set_cookie.max_age) {
    // Far-future ages end at the latest time the clock holds, as dates do.
    const auto room = std::max(std::chrono::seconds(0),
                               std::chrono::duration_cast<std::chrono::seconds>(
                                   Clock::from_time_t(kLatest) - now));
    // An age of 0 gives the earliest time point, so the check below removes the cookie.
    cookie.expiry = set_cookie.max_age->count() == 0
                        ? Clock::time_point::min()
                        : now + std::min(*set_cookie.max_age, room);
  } else {
    // With neither attribute, expiry stays none and the cookie never expires in this jar.
    cookie.expiry = set_cookie.expires;
  }

  auto same =
      std::find_if(cookies_.begin(), cookies_.end(), [&](const auto& c) {
        // A cookie's identity is its name, domain and path; host_only is not part of it.
        return c.name == cookie.name && c.domain == cookie.domain &&
               c.path == cookie.path;
      });
  // A cookie expiring exactly at `now` counts as expired. It deletes a stored one of the same
  // identity and is never itself added.
  bool expired = cookie.expiry && *cookie.expiry <= now;
  if (same != cookies_.end()) {
    if (expired) {
      cookies_.erase(same);
      return;
    }
    // The replacement keeps the old creation order, so it stays in its place among cookies of
    // equal path length.
    cookie.order = same->order;
    *same = std::move(cookie);
    return;
  }
  if (expired) return;
  cookie.order = next_order_++;
  cookies_.push_back(std::move(cookie));
}

std::optional<std::string> CookieJar::CookieHeader(
    const HttpAddress& request, Clock::time_point now) const {
  std::vector<const Cookie*> matching;
  const std::string& host = request.origin.host;
  const std::string path = RequestPath(request);
  for (const Cookie& cookie : cookies_) {
    if (cookie.expiry && *cookie.expiry <= now) continue;
    // A host-only cookie needs the exact host; a Domain cookie also matches subdomains.
    if (cookie.host_only ? host != cookie.domain
                         : !DomainMatches(host, cookie.domain)) {
      continue;
    }
    if (!PathMatches(path, cookie.path)) continue;
    // The scheme must be exactly "https".
    if (cookie.secure && request.origin.scheme != "https") continue;
    matching.push_back(&cookie);
  }
  if (matching.empty()) return std::nullopt;
  // Longer paths come first, then older cookies: a on "/" (order 0) and b on "/docs" (order 1),
  // for "/docs/x", give "b=…; a=…".
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Cookie* a, const Cookie* b) {
                     if (a->path.size() != b->path.size()) {
                       return a->path.size() > b->path.size();
                     }
                     return a->order < b->order;
                   });
  std::string line;
  for (const Cookie* cookie : matching) {
    if (!line.empty()) line += "; ";
    line += cookie->name + "=" + cookie->value;
  }
  return line;
}

}  // namespace repkit::http
