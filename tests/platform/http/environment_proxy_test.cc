// Reading back libcurl's choice of proxy from the environment: which
// variable wins, what no_proxy may cover, and how a proxy is named.
#include "platform/http/environment_proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace repkit::http {
namespace {

constexpr const char* kProxyVariables[] = {
    "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
    "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

TEST(FindEnvironmentProxyTest, TakesTheVariableLibcurlReads) {
  struct Case {
    const char* scheme;
    std::vector<std::pair<const char*, const char*>> set;
    std::optional<std::string> variable;  // nullopt: none applies
  };
  const std::vector<Case> cases = {
      {"https",
       {{"https_proxy", "a"}, {"HTTPS_PROXY", "b"}, {"all_proxy", "c"}},
       "https_proxy"},
      {"https", {{"https_proxy", ""}, {"HTTPS_PROXY", "b"}}, "HTTPS_PROXY"},
      {"https",
       {{"HTTPS_PROXY", ""}, {"all_proxy", "c"}, {"ALL_PROXY", "d"}},
       "all_proxy"},
      {"https", {{"http_proxy", "x"}, {"ALL_PROXY", "d"}}, "ALL_PROXY"},
      {"https", {{"no_proxy", "*"}}, std::nullopt},
      {"http", {{"http_proxy", "y"}, {"all_proxy", "c"}}, "http_proxy"},
      // Under CGI, HTTP_PROXY is a request header's value: never a proxy.
      {"http", {{"HTTP_PROXY", "x"}}, std::nullopt},
      {"http", {{"HTTP_PROXY", "x"}, {"ALL_PROXY", "d"}}, "ALL_PROXY"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : c.set) setenv(name, value, 1);
    std::optional<EnvironmentProxy> proxy = FindEnvironmentProxy(c.scheme);
    ASSERT_EQ(proxy.has_value(), c.variable.has_value()) << "case " << i;
    if (proxy) {
      EXPECT_EQ(proxy->variable, *c.variable) << "case " << i;
      EXPECT_EQ(proxy->address, std::getenv(c.variable->c_str()));
    }
  }
  for (const char* name : kProxyVariables) unsetenv(name);
}

TEST(NoProxyMayCoverTest, FollowsLibcurlsMatching) {
  struct Case {
    const char* host;
    const char* no_proxy;
    bool covered;
  };
  for (const Case& c : {
           Case{"api.repkit.example", "*", true},
           Case{"api.repkit.example", "api.repkit.example", true},
           Case{"api.repkit.example", "repkit.example", true},
           Case{"api.repkit.example", ".repkit.example", true},
           Case{"api.repkit.example", "REPKIT.Example.", true},
           Case{"api.repkit.example.", "api.repkit.example", true},
           Case{"api.repkit.example", "other.example, repkit.example", true},
           Case{"api.repkit.example", "other.example,,example", true},
           Case{"api.repkit.example", "xrepkit.example", false},
           Case{"api.repkit.example", "api.repkit.example.org", false},
           Case{"api.repkit.example", "10.0.0.0/8", false},
           Case{"api.repkit.example", "", false},
           Case{"10.1.2.3", "10.1.2.3", true},
           Case{"10.1.2.3", "10.1.2.4", false},
           Case{"10.1.2.3", "10.1.2.0/30", true},
           Case{"10.1.2.4", "10.1.2.0/30", false},
           Case{"10.1.2.3", "10.0.0.0/8", true},
           Case{"::1", "0:0::1", true},
           Case{"[::1]", "::1", true},
           Case{"2001:db8::5", "2001:db8::/32", true},
           Case{"2001:db9::5", "2001:db8::/32", false},
       }) {
    EXPECT_EQ(NoProxyMayCover(c.host, c.no_proxy), c.covered)
        << c.host << " in " << c.no_proxy;
  }
}

TEST(ProxyDisplayAddressTest, NamesSchemeHostAndPortOnly) {
  struct Case {
    const char* address;
    const char* shown;
  };
  for (const Case& c : {
           Case{"http://alice:s3cret@127.0.0.1:9", "http://127.0.0.1:9"},
           Case{"alice:s3cret@proxy.example", "http://proxy.example:1080"},
           Case{"HTTPS://proxy.example/", "https://proxy.example:443"},
           Case{"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
           Case{"http://alice:p@ss/w:rd@[2001:db8::1]",
                "http://[2001:db8::1]:1080"},
           Case{"http://alice:s3cret%40x@proxy.example:3128/path?q",
                "http://proxy.example:3128"},
       }) {
    EXPECT_EQ(ProxyDisplayAddress(c.address), c.shown) << c.address;
  }
}

}  // namespace
}  // namespace repkit::http
