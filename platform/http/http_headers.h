// HttpHeaders: the ordered header lines of a request, a response or a body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace repkit::http {

// An ordered collection of header lines; names compare without regard to
// ASCII case. Add() refuses values holding CR or LF with errors::FormatError
// "New-line characters are not allowed in header values.", and values holding
// NUL with "Null characters are not allowed in header values."
class HttpHeaders {
 public:
  void Add(std::string_view name, std::string_view value);
  void Set(std::string_view name, std::string_view value);  // replaces or adds
  const std::string* Find(std::string_view name) const;
  void Remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Lines() const {
    return lines_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace repkit::http
