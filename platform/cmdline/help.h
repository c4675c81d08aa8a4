// Help output: the description, usage line, arguments, options and
// subcommands of one command, laid out in two columns and wrapped to the
// terminal's width.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/symbols.h"
#include "platform/io/console.h"

namespace repkit::cmdline {

// The help of `command`; `width` is the terminal's column count, none for
// unlimited.
std::string HelpText(const Command& command, std::optional<std::size_t> width);

// Writes the help of `command` to standard output, at the console's width.
void WriteHelp(const Command& command, io::Console& console);

// The usage text of one command as the parent lists it: its name followed by
// its arguments ("upload <filepath>"; an optional argument stands as
// "[<name>]").
std::string CommandLabel(const Command& command);

// Splits `text` at its line breaks, then cuts every piece longer than
// `limit` characters into lines that end after their last white space within
// the limit, or at the limit when there is none. Blank text gives no lines.
std::vector<std::string> WrapText(std::string_view text, std::size_t limit);

}  // namespace repkit::cmdline
