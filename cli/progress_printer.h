// The upload's progress line: one self-overwriting terminal line with the
// percentage of the package file sent so far.
#pragma once

#include <string>

#include "platform/io/console.h"

namespace repkit::cli {

// The percentage of `fraction` (multiplied by 100 in single precision) with
// exactly two decimals, rounded half to even from the exact value; the same
// in every locale; "Infinity" for an infinite value.
std::string FormatPercentage(float fraction);

// The text of one progress report: carriage return, erase-line, "Progress: ",
// the percentage, "%", a blank and a tab.
std::string ProgressText(float fraction);

// Writes ProgressText(fraction) to standard output in one flushed write.
void PrintProgress(io::Console& console, float fraction);

}  // namespace repkit::cli
