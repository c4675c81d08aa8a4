// The ordered, case-insensitive header collection.
#include "platform/http/http_headers.h"

#include <algorithm>
#include <string>

#include "platform/errors/error.h"
#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

// CheckValue runs before any change to lines_, so a refused value leaves the collection exactly as
// it was.
void CheckValue(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    throw errors::FormatError(
        "New-line characters are not allowed in header values.");
  }
  // A field value may not hold NUL either; it would go out raw.
  if (value.find('\0') != std::string_view::npos) {
    throw errors::FormatError(
        "Null characters are not allowed in header values.");
  }
}

}  // namespace

// Add appends even when a line of the same name already exists, so duplicates keep their order;
// only the value is checked, never the name.
void HttpHeaders::Add(std::string_view name, std::string_view value) {
  CheckValue(value);
  lines_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::Set(std::string_view name, std::string_view value) {
  CheckValue(value);
  auto it = std::find_if(lines_.begin(), lines_.end(), [&](const auto& line) {
    return text::EqualsIgnoreAsciiCase(line.first, name);
  });
  if (it == lines_.end()) {
    lines_.emplace_back(std::string(name), std::string(value));
    return;
  }
  // The first match keeps its position and its stored spelling of the name, and later matches are
  // then erased; e.g. Set("x", "new") on X:1, Y:2, x:3 leaves X:new, Y:2.
  it->second = std::string(value);
  // Set leaves exactly one line of the name.
  lines_.erase(std::remove_if(std::next(it), lines_.end(),
                              [&](const auto& line) {
                                return text::EqualsIgnoreAsciiCase(line.first,
                                                                   name);
                              }),
               lines_.end());
}

// Returns the value of the first matching line as a pointer into lines_, so a later Add, Set or
// Remove may leave it dangling.
const std::string* HttpHeaders::Find(std::string_view name) const {
  for (const auto& line : lines_) {
    if (text::EqualsIgnoreAsciiCase(line.first, name)) return &line.second;
  }
  return nullptr;
}

// Every line of the name goes; removing an absent name does nothing.
void HttpHeaders::Remove(std::string_view name) {
  std::erase_if(lines_, [&](const auto& line) {
    return text::EqualsIgnoreAsciiCase(line.first, name);
  });
}

}  // namespace repkit::http
