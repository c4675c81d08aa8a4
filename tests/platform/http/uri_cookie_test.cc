// Reference resolution (the examples of RFC 3986 section 5.4), request
// addresses, and the cookie store's matching, replacement and expiry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/errors/error.h"
#include "platform/http/cookie_jar.h"
#include "platform/http/uri.h"

namespace repkit::http {
namespace {

// Checks URI reference resolution against a fixed base, the conversion of absolute http and https
// references into an origin, a request target and a fragment, and the cookie store with its
// parsers. CookieJarTest turns address strings into HttpAddress values with ToHttpAddress and
// passes one fixed instant to every Store and CookieHeader call, so expiry depends only on the
// ages and dates each test sets. ParseSetCookie and ParseCookieDate are also checked on their own.
TEST(ResolveReference, FollowsTheStandardExamples) {
  const UriReference base = ParseUriReference("http://a/b/c/d;p?q");
  struct Case {
    const char* reference;
    const char* target;
  };
  // Dot segments are removed and .. never climbs above the root; a query-only reference keeps the
  // base path, an empty one keeps the base query, and dots inside a query are left alone.
  for (const Case& c : {
           Case{"g:h", "g:h"},
           Case{"g", "http://a/b/c/g"},
           Case{"./g", "http://a/b/c/g"},
           Case{"g/", "http://a/b/c/g/"},
           Case{"/g", "http://a/g"},
           Case{"//g", "http://g"},
           Case{"?y", "http://a/b/c/d;p?y"},
           Case{"g?y", "http://a/b/c/g?y"},
           Case{"#s", "http://a/b/c/d;p?q#s"},
           Case{"g#s", "http://a/b/c/g#s"},
           Case{";x", "http://a/b/c/;x"},
           Case{"", "http://a/b/c/d;p?q"},
           Case{".", "http://a/b/c/"},
           Case{"..", "http://a/b/"},
           Case{"../g", "http://a/b/g"},
           Case{"../..", "http://a/"},
           Case{"../../../g", "http://a/g"},
           Case{"/./g", "http://a/g"},
           Case{"/../g", "http://a/g"},
           Case{"g.", "http://a/b/c/g."},
           Case{"..g", "http://a/b/c/..g"},
           Case{"./../g", "http://a/b/g"},
           Case{"g/./h", "http://a/b/c/g/h"},
           Case{"g/../h", "http://a/b/c/h"},
           Case{"g?y/./x", "http://a/b/c/g?y/./x"},
       }) {
    EXPECT_EQ(ResolveReference(base, ParseUriReference(c.reference)).ToString(),
              c.target)
        << c.reference;
  }
}

TEST(ToHttpAddress, SplitsOriginTargetAndFragment) {
  HttpAddress a = ToHttpAddress(
      ParseUriReference("HTTPS://user@API.Example:8443/a%20b/c?x=1#frag"));
  // Scheme and host are lowercased, the user part is dropped and the percent escape in the path is
  // kept as written.
  EXPECT_EQ(a.origin, (Origin{"https", "api.example", 8443}));
  EXPECT_EQ(a.target, "/a%20b/c?x=1");
  EXPECT_EQ(a.fragment, "frag");
  // An empty path becomes the target /.
  EXPECT_EQ(ToHttpAddress(ParseUriReference("http://h")).target, "/");
  EXPECT_EQ(a.origin.ToString(), "https://api.example:8443");
  // Refused: a scheme other than http or https, a relative reference, an empty host, ports of 0,
  // above 65535 or not numeric, and a non-ASCII host.
  for (const char* bad :
       {"ftp://h/", "/relative", "https:///x", "https://h:0/",
        "https://h:70000/", "https://h:x/", "https://h\xC3\xA9/"}) {
    EXPECT_THROW(ToHttpAddress(ParseUriReference(bad)), errors::FormatError)
        << bad;
  }
}

class CookieJarTest : public ::testing::Test {
 protected:
  static HttpAddress At(const char* address) {
    return ToHttpAddress(ParseUriReference(address));
  }
  std::optional<std::string> For(const char* address) const {
    return jar_.CookieHeader(At(address), now_);
  }
  void Set(const char* address, const char* set_cookie) {
    jar_.Store(At(address), set_cookie, now_);
  }

  CookieJar jar_;
  // A fixed instant, so expiry checks come out the same on every run.
  CookieJar::Clock::time_point now_ =
      CookieJar::Clock::from_time_t(1'700'000'000);
};

TEST_F(CookieJarTest, HostOnlyUnlessADomainIsGiven) {
  Set("https://api.example/x", "host=1");
  // The leading dot is dropped and the domain lowercased, so dom matches example and the hosts
  // below it.
  Set("https://api.example/x", "dom=2; Domain=.Example");
  // A Domain the request host is not within is not stored; neither host is sent foreign.
  Set("https://api.example/x", "foreign=3; Domain=other.test");
  EXPECT_EQ(For("https://api.example/"), "host=1; dom=2");
  EXPECT_EQ(For("https://www.example/"), "dom=2");
  EXPECT_EQ(For("https://example/"), "dom=2");
  EXPECT_EQ(For("https://other.test/"), std::nullopt);
}

TEST_F(CookieJarTest, PathDefaultsToTheRequestDirectory) {
  Set("https://h/docs/a/page", "deep=1");
  Set("https://h/docs/a/page", "root=2; Path=/");
  Set("https://h/docs/a/page", "bad=3; Path=relative");
  // Without Path, and with a Path not starting with a slash, the cookie gets the request directory
  // /docs/a; cookies with longer paths come first.
  EXPECT_EQ(For("https://h/docs/a/other"), "deep=1; bad=3; root=2");
  EXPECT_EQ(For("https://h/docs/a"), "deep=1; bad=3; root=2");
  // /docs/ab does not count as below /docs/a, since the match needs a slash boundary.
  EXPECT_EQ(For("https://h/docs/ab"), "root=2");
}

TEST_F(CookieJarTest, SecureCookiesOnlyOverHttps) {
  Set("https://h/", "s=1; Secure; HttpOnly");
  EXPECT_EQ(For("https://h/"), "s=1");
  // Secure cookies are withheld from plain http; HttpOnly makes no difference to matching.
  EXPECT_EQ(For("http://h/"), std::nullopt);
}

TEST_F(CookieJarTest, ReplacementAndExpiry) {
  Set("https://h/", "a=1");
  Set("https://h/", "b=2");
  Set("https://h/", "a=3");  // replaces, keeps its place
  EXPECT_EQ(For("https://h/"), "a=3; b=2");
  // A Max-Age of 0, like an Expires in the past, removes the cookie of that name.
  Set("https://h/", "b=x; Max-Age=0");
  EXPECT_EQ(For("https://h/"), "a=3");
  Set("https://h/", "a=y; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(For("https://h/"), std::nullopt);

  Set("https://h/",
      "short=1; Max-Age=60; Expires=Fri, 31 Dec 9999 23:59:59 GMT");
  Set("https://h/", "long=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT");
  // An hour later short is gone: its Max-Age of 60 seconds wins over the far Expires it also
  // carries.
  EXPECT_EQ(jar_.CookieHeader(At("https://h/"), now_ + std::chrono::hours(1)),
            "long=1");
  // Pairs with no equals sign or no name are ignored.
  Set("https://h/", "novalue");
  Set("https://h/", "=nameless");
  EXPECT_EQ(For("https://h/"), "short=1; long=1");

  // Ages beyond what the clock holds last as long as it does.
  Set("https://h/", "ages=1; Max-Age=12614400000");
  // 12614400000 seconds is 400 * 365 days, the cap ParseSetCookie puts on larger ages below, so
  // both cookies outlive the hour.
  Set("https://h/", "aeons=1; Max-Age=99999999999999999999999");
  // And dates before what it holds are past.
  Set("https://h/", "bygone=1; Expires=Wed, 09 Jun 1665 10:18:14 GMT");
  EXPECT_EQ(jar_.CookieHeader(At("https://h/"), now_ + std::chrono::hours(1)),
            "long=1; ages=1; aeons=1");
}

TEST(ParseSetCookie, ReadsThePairAndTheAttributesAsReceived) {
  std::optional<SetCookie> a = ParseSetCookie(
      " a = 1 ; path=/x; DOMAIN=.Ex.Test; Secure; Max-Age=-5; HttpOnly");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(a->value, "1");
  EXPECT_EQ(a->path, "/x");
  EXPECT_EQ(a->domain, "ex.test");
  EXPECT_TRUE(a->secure);
  // A negative Max-Age reads as zero.
  EXPECT_EQ(a->max_age, std::chrono::seconds(0));
  EXPECT_EQ(a->expires, std::nullopt);

  // The last of each attribute counts; values that do not parse leave the
  // attribute as it was (Max-Age, Expires, an empty Domain) or, for Path,
  // stand for the default path.
  std::optional<SetCookie> b = ParseSetCookie(
      "b=; Path=/a; Path=relative; Domain=h.test; Domain=; Max-Age=60; "
      "Max-Age=1x; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Expires=soon");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, "");
  EXPECT_EQ(b->path, std::nullopt);
  EXPECT_EQ(b->domain, "h.test");
  EXPECT_FALSE(b->secure);
  EXPECT_EQ(b->max_age, std::chrono::seconds(60));
  EXPECT_EQ(b->expires, CookieJar::Clock::from_time_t(784111777));

  std::optional<SetCookie> c =
      ParseSetCookie("c=3; Max-Age=99999999999999999999999");
  ASSERT_TRUE(c);
  // An age too large for the clock is capped at 400 years of 365 days.
  EXPECT_EQ(c->max_age, std::chrono::seconds(400LL * 86400 * 365));

  // Refused: empty text, no equals sign, an empty name, and a name of only whitespace.
  for (const char* bad : {"", "novalue", "=nameless", " \t=x; Path=/"}) {
    EXPECT_EQ(ParseSetCookie(bad), std::nullopt) << bad;
  }
}

TEST(ParseCookieDate, ReadsTheCommonForms) {
  const auto expected = CookieJar::Clock::from_time_t(784111777);
  // The same instant written as RFC 1123, as RFC 850 with a two-digit year, and in asctime form
  // with a space-padded day.
  for (const char* date :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseCookieDate(date), expected) << date;
  }
  // Refused: empty text, a word, a date without a time, day 32, and hour 25.
  for (const char* bad : {"", "tomorrow", "06 Nov 1994", "32 Nov 1994 08:49:37",
                          "06 Nov 1994 25:00:00"}) {
    EXPECT_EQ(ParseCookieDate(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace repkit::http
