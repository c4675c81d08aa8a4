// Set-Cookie parsing and cookie matching: the input holds Set-Cookie values
// (one a line) that a response to one of a few addresses sets, and the
// Cookie line is asked for every address. A parsed value must keep its
// promises (a name, a path from '/', a lower-case domain, no negative age);
// a Cookie line must be fit to send; a cookie without a Domain goes to its
// own host only, and a Secure one never over plain http.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/http/cookie_jar.h"
#include "platform/http/http_headers.h"
#include "platform/http/uri.h"
#include "platform/text/ascii.h"

namespace {

using repkit::fuzz::Check;

constexpr const char* kAddresses[] = {
    "https://api.repkit.example/upload/x", "http://api.repkit.example/",
    "https://repkit.example/upload",       "https://other.example/upload/x/y",
    "https://a.api.repkit.example:444/",   "https://[::1]/p",
};

// A value as the response parser lets it through: no controls but tab.
bool IsFieldValue(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace repkit::http;
  if (size < 2) return 0;
  constexpr std::size_t kCount = sizeof kAddresses / sizeof *kAddresses;
  std::vector<HttpAddress> addresses;
  for (const char* address : kAddresses) {
    addresses.push_back(ToHttpAddress(ParseUriReference(address)));
  }
  const HttpAddress& origin = addresses[data[0] % kCount];
  // A fixed clock, moved on by the second byte for the later queries.
  const CookieJar::Clock::time_point now{std::chrono::hours(24 * 365 * 56)};
  const auto later = now + std::chrono::seconds(data[1]) * 1000;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Each line alone, with the rules above.
  CookieJar all;
  HttpHeaders headers;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view()
                                          : input.substr(end + 1);
    (void)ParseCookieDate(line);
    if (!IsFieldValue(line)) continue;
    headers.Add("Set-Cookie", line);
    const std::optional<SetCookie> parsed = ParseSetCookie(line);
    if (parsed) {
      Check(!parsed->name.empty());
      Check(!parsed->path || parsed->path->starts_with('/'));
      Check(!parsed->domain ||
            repkit::text::ToLowerAscii(*parsed->domain) == *parsed->domain);
      Check(!parsed->max_age || parsed->max_age->count() >= 0);
    }
    CookieJar jar;
    jar.Store(origin, line, now);
    const bool secure = parsed && parsed->secure;
    const bool host_only =
        parsed && (!parsed->domain || parsed->domain->empty());
    for (const HttpAddress& request : addresses) {
      for (const auto when : {now, later}) {
        const std::optional<std::string> cookie =
            jar.CookieHeader(request, when);
        if (!cookie) continue;
        Check(!cookie->empty() && IsFieldValue(*cookie));
        Check(!secure || request.origin.scheme == "https");
        Check(!host_only || request.origin.host == origin.origin.host);
      }
    }
  }
  // All of them in one response, as the client stores them.
  all.StoreFromResponse(origin, headers, now);
  for (const HttpAddress& request : addresses) {
    const std::optional<std::string> cookie = all.CookieHeader(request, later);
    Check(!cookie || (!cookie->empty() && IsFieldValue(*cookie)));
  }
  return 0;
}
