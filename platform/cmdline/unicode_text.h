// Code-point helpers for the command-line layer: widths and wrapping count
// characters, not bytes.
#pragma once

#include <string>
#include <string_view>

namespace repkit::cmdline::internal {

std::u32string ToCodePoints(std::string_view utf8);
std::string ToUtf8(std::u32string_view code_points);

// Removes White_Space from both ends.
std::string_view TrimWhiteSpace(std::string_view utf8);

}  // namespace repkit::cmdline::internal
