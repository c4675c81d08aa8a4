// The upload's progress line.
#include "cli/progress_printer.h"

#include <charconv>
#include <cmath>
#include <string>

namespace repkit::cli {

std::string FormatPercentage(float fraction) {
  const float percentage = fraction * 100.0f;
  if (std::isinf(percentage)) return percentage > 0 ? "Infinity" : "-Infinity";
  if (std::isnan(percentage)) return "NaN";
  // to_chars with a precision works from the exact binary value, rounds ties
  // to even and never consults the locale.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                    static_cast<double>(percentage),
                                    std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

std::string ProgressText(float fraction) {
  return "\r\x1b[2KProgress: " + FormatPercentage(fraction) + "% \t";
}

void PrintProgress(io::Console& console, float fraction) {
  console.Out(ProgressText(fraction));
}

}  // namespace repkit::cli
