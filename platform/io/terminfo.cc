// The colour sequences from the terminfo database, through ncurses' terminfo
// library. Kept apart because <term.h> defines a macro for every capability.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/io/console.h"
#include "platform/text/ascii.h"

// After every other header: its capability macros (lines, columns, bell...)
// would rewrite their names.
#include <term.h>

namespace repkit::io {
namespace {

// A string capability of the current description, or none when it is
// absent, cancelled or not a string capability.
std::optional<std::string> StringCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1 ||
      *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> WithParameter(const char* name, int parameter) {
  std::optional<std::string> format = StringCapability(name);
  if (!format) return std::nullopt;
  const char* value = tiparm(format->c_str(), parameter);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Drops every padding mark: "$<", a number of milliseconds (digits, a
// decimal point and more digits allowed), any of "*" and "/", ">". Anything
// else that starts with "$<" is text and stays.
std::string WithoutPadding(const std::string& sequence) {
  auto digits_from = [&sequence](std::size_t pos) {
    while (pos < sequence.size() && text::IsAsciiDigit(sequence[pos])) ++pos;
    return pos;
  };
  std::string out;
  std::size_t pos = 0;
  while (pos < sequence.size()) {
    if (sequence.compare(pos, 2, "$<") == 0) {
      std::size_t end = digits_from(pos + 2);
      bool number = end > pos + 2;
      if (end < sequence.size() && sequence[end] == '.') {
        const std::size_t fraction = digits_from(end + 1);
        number = number || fraction > end + 1;
        end = fraction;
      }
      while (end < sequence.size() &&
             (sequence[end] == '*' || sequence[end] == '/')) {
        ++end;
      }
      if (number && end < sequence.size() && sequence[end] == '>') {
        pos = end + 1;
        continue;
      }
    }
    out += sequence[pos++];
  }
  return out;
}

}  // namespace

std::optional<ColourSequences> TerminfoColours(const std::string& terminal) {
  if (terminal.empty()) return std::nullopt;
  // Given somewhere to put the status, setupterm reports a missing or
  // unknown description instead of printing a message and exiting.
  int status = 0;
  if (setupterm(terminal.c_str(), STDOUT_FILENO, &status) != 0) {  // OK
    return std::nullopt;
  }
  std::optional<std::string> reset = StringCapability("op");
  std::optional<std::string> red = WithParameter("setaf", 1);
  if (!red) red = WithParameter("setf", 4);  // the older numbering
  // The description is needed no longer; this also clears cur_term.
  del_curterm(cur_term);
  if (!reset || !red) return std::nullopt;
  ColourSequences colours{WithoutPadding(*reset), WithoutPadding(*red)};
  if (!text::IsAscii(colours.reset) || !text::IsAscii(colours.red)) {
    return std::nullopt;
  }
  return colours;
}

}  // namespace repkit::io
