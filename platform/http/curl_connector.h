// The connector that opens real connections through libcurl: DNS, TCP,
// proxies from the environment, TLS with certificate checks. libcurl is
// loaded at run time on the first Connect so that commands without network
// do not pay for loading it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/connection.h"

namespace repkit::http {

// The connector that an HttpClient made without one uses: the libcurl one.
std::unique_ptr<Connector> MakeDefaultConnector();

// Loads libcurl.so.4 on the first Connect of any such connector.
std::unique_ptr<Connector> MakeCurlConnector();

// The same, loading the library named instead (tests of a missing library).
std::unique_ptr<Connector> MakeCurlConnector(std::string library_name);

// `text` with the password of the proxy address `proxy`
// ("[scheme://]user:password@host[:port]"), as written and percent-decoded,
// replaced by "***" wherever it stands; unchanged when there is none.
std::string MaskProxyPassword(std::string text, std::string_view proxy);

}  // namespace repkit::http
