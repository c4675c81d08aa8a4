// The few character classes of HTTP header syntax shared by the writer, the
// parser and the header-value readers.
#pragma once

#include <string_view>

#include "platform/text/ascii.h"

namespace repkit::http {

// tchar of RFC 7230.
inline bool IsTokenChar(char c) {
  return text::IsAsciiAlphaNumeric(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips spaces and tabs (OWS) from both ends; no other white space.
inline std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace repkit::http
