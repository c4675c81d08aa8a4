// Code-point helpers: text as a sequence of Unicode characters rather than
// bytes (the command line's widths and wrapping count characters), and
// trimming by the White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace repkit::text {

std::u32string ToCodePoints(std::string_view utf8);
std::string ToUtf8(std::u32string_view code_points);

// Removes White_Space from both ends.
std::string_view TrimWhiteSpace(std::string_view utf8);

}  // namespace repkit::text
