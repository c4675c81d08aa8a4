// The printable form of an origin.
#include "platform/http/connection.h"

#include "platform/http/uri.h"

namespace repkit::http {

std::string Origin::ToString() const {
  return scheme + "://" + HostHeaderValue(*this);
}

}  // namespace repkit::http
