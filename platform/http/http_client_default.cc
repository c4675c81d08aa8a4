// The connector that an HttpClient made without one uses.
#include <memory>

#include "platform/http/connection.h"
#include "platform/http/curl_connector.h"

namespace repkit::http {

std::unique_ptr<Connector> MakeDefaultConnector() {
  return MakeCurlConnector();
}

}  // namespace repkit::http
