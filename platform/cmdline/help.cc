// Help layout: sections, two-column lists and wrapping.
#include "platform/cmdline/help.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"

namespace repkit::cmdline {
namespace {

// Each help line begins with this many spaces, and the same number of spaces separates the two
// columns of a section.
constexpr std::size_t kIndent = 2;
// Far beyond any terminal, yet small enough that sums of widths never wrap.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max() / 8;

// One entry of a section: the label in the left column and its description in the right. Either
// may be empty, and either may wrap over several lines.
struct Row {
  std::string first;
  std::string second;
};

// Widths count code points rather than bytes, so a label holding the two-byte "é" takes one
// column.
std::size_t Length(std::string_view utf8) {
  return text::ToCodePoints(utf8).size();
}

// Limits below one character would make no progress.
std::size_t LimitLess(std::size_t width, std::size_t less) {
  // For example, width 10 less 2 gives 8, while width 2 less 2, or width 1 less 2, gives 1 instead
  // of zero or an unsigned wrap.
  return width > less ? width - less : 1;
}

std::string ArgumentLabel(const Argument& argument) {
  std::string label = "<" + argument.Name() + ">";
  return argument.IsRequired() ? label : "[" + label + "]";
}

// The checks run in this order so that "--help" yields "--" and not "-". A token with no known
// prefix gets an empty one, which sorts before every other prefix.
std::string_view Prefix(std::string_view token) {
  if (token.starts_with("--")) return token.substr(0, 2);
  if (token.starts_with('-') || token.starts_with('/'))
    return token.substr(0, 1);
  return {};
}

// Ordinal comparison after folding ASCII letters to upper case, as
// case-insensitive sorting does elsewhere; "-" sorts before "--" before "/".
bool LessIgnoringCase(std::string_view a, std::string_view b) {
  // Converting to unsigned char makes bytes above 127 compare after all ASCII instead of as
  // negative values.
  auto fold = [](char c) {
    return static_cast<unsigned char>(text::ToUpperAscii(c));
  };
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [&](char x, char y) { return fold(x) < fold(y); });
}

// The option's tokens ordered by prefix, then by the text after it, each
// text after the prefix listed once: "-?, -h, --help".
std::string OptionLabel(const Option& option) {
  std::vector<std::pair<std::string_view, std::string_view>> split;
  // The pairs in split and the entries in seen are views into these strings, so this vector must
  // stay alive until the label is built.
  std::vector<std::string> tokens = option.Tokens();
  for (const std::string& token : tokens) {
    std::string_view prefix = Prefix(token);
    split.emplace_back(prefix, std::string_view(token).substr(prefix.size()));
  }
  // The sort is stable, so tokens whose keys differ only in letter case keep their order from
  // Tokens(). Tokens "--help", "-h", "-?" sort to prefix "-" with "?" before "h" ("?" is below
  // "H"), then "--" with "help".
  std::stable_sort(split.begin(), split.end(),
                   [](const auto& a, const auto& b) {
                     if (LessIgnoringCase(a.first, b.first)) return true;
                     if (LessIgnoringCase(b.first, a.first)) return false;
                     return LessIgnoringCase(a.second, b.second);
                   });
  std::vector<std::string_view> seen;
  std::string label;
  for (const auto& [prefix, rest] : split) {
    // The text after the prefix is compared exactly, so of "-help" and "--help" only "-help",
    // which sorted first, is kept.
    if (std::find(seen.begin(), seen.end(), rest) != seen.end()) continue;
    seen.push_back(rest);
    if (!label.empty()) label += ", ";
    label += prefix;
    label += rest;
  }
  return label;
}

std::vector<const Command*> Chain(const Command& command) {
  std::vector<const Command*> chain;
  for (const Command* c = &command; c != nullptr; c = c->Parent()) {
    chain.insert(chain.begin(), c);
  }
  return chain;
}

// Each command on the chain contributes its name and its own arguments, so a subcommand reads like
// "tool upload <filepath> [options]".
std::string UsageLine(const Command& command) {
  std::string usage;
  for (const Command* c : Chain(command)) {
    if (!usage.empty()) usage += ' ';
    usage += CommandLabel(*c);
  }
  if (!command.Subcommands().empty()) usage += " [command]";
  if (!command.ApplicableOptions().empty()) usage += " [options]";
  return usage;
}

void WriteIndented(std::string& out, std::string_view text, std::size_t width) {
  for (const std::string& line : WrapText(text, LimitLess(width, kIndent))) {
    out.append(kIndent, ' ');
    out += line;
    out += '\n';
  }
}

void WriteColumns(std::string& out, const std::vector<Row>& rows,
                  std::size_t width) {
  std::size_t first_width = 0;
  std::size_t second_width = 0;
  for (const Row& row : rows) {
    first_width = std::max(first_width, Length(row.first));
    second_width = std::max(second_width, Length(row.second));
  }
  // Columns are narrowed only when the widest label and widest description, plus indent and gap,
  // exceed the width. At width 40 with widths 30 and 50, labels are rewrapped to 18, their longest
  // wrapped line sets the first column, and the second gets 40 minus that minus 4.
  if (first_width + second_width + 2 * kIndent > width) {
    std::size_t first_limit = LimitLess(width / 2, kIndent);
    if (first_width > first_limit) {
      first_width = 0;
      for (const Row& row : rows) {
        for (const std::string& line : WrapText(row.first, first_limit)) {
          first_width = std::max(first_width, Length(line));
        }
      }
    }
    // When the first column leaves no room, the description wraps to one code point per line
    // rather than stopping.
    second_width = LimitLess(width, first_width + 2 * kIndent);
  }
  for (const Row& row : rows) {
    std::vector<std::string> firsts =
        WrapText(row.first, std::max<std::size_t>(first_width, 1));
    std::vector<std::string> seconds = WrapText(row.second, second_width);
    // A row takes as many lines as its longer column; the shorter column prints nothing on the
    // extra lines.
    for (std::size_t i = 0; i < std::max(firsts.size(), seconds.size()); ++i) {
      std::string_view first;
      std::string_view second;
      if (i < firsts.size()) first = firsts[i];
      if (i < seconds.size()) second = seconds[i];
      out.append(kIndent, ' ');
      out += first;
      // Padding and the gap are written only before a description, so label-only lines carry no
      // trailing spaces.
      if (!text::IsBlank(second)) {
        std::size_t length = Length(first);
        if (length < first_width) out.append(first_width - length, ' ');
        out.append(kIndent, ' ');
        out += second;
      }
      out += '\n';
    }
  }
}

void WriteSection(std::string& out, std::string_view heading,
                  const std::vector<Row>& rows, std::size_t width) {
  // An empty section is left out entirely, heading included; otherwise a blank line follows it.
  if (rows.empty()) return;
  out += heading;
  out += '\n';
  WriteColumns(out, rows, width);
  out += '\n';
}

}  // namespace

std::string CommandLabel(const Command& command) {
  std::string label = command.Name();
  for (const Argument* argument : command.Arguments()) {
    label += ' ';
    label += ArgumentLabel(*argument);
  }
  return label;
}

std::string HelpText(const Command& command, std::optional<std::size_t> width) {
  // A missing or zero width means no wrapping except at the text's own line breaks.
  const std::size_t columns = width && *width > 0 ? *width : kUnlimited;
  std::string out;
  if (!text::IsBlank(command.Description())) {
    out += "Description:\n";
    WriteIndented(out, command.Description(), columns);
    out += '\n';
  }
  out += "Usage:\n";
  WriteIndented(out, UsageLine(command), columns);
  out += '\n';

  std::vector<Row> arguments;
  // Arguments of every command on the chain are listed, root first, matching their order in the
  // usage line.
  for (const Command* c : Chain(command)) {
    for (const Argument* argument : c->Arguments()) {
      std::string second = argument->Description();
      if (const auto& value = argument->DefaultValue()) {
        // A description "Input file" with default "a.txt" becomes "Input file [default: a.txt]";
        // without a description only the bracket remains.
        if (!second.empty()) second += ' ';
        second += "[default: " + *value + "]";
      }
      arguments.push_back({"<" + argument->Name() + ">", std::move(second)});
    }
  }
  WriteSection(out, "Arguments:", arguments, columns);

  std::vector<Row> options;
  for (const Option* option : command.ApplicableOptions()) {
    options.push_back({OptionLabel(*option), option->Description()});
  }
  WriteSection(out, "Options:", options, columns);

  std::vector<Row> subcommands;
  for (const Command* subcommand : command.Subcommands()) {
    subcommands.push_back(
        {CommandLabel(*subcommand), subcommand->Description()});
  }
  WriteSection(out, "Commands:", subcommands, columns);
  return out;
}

void WriteHelp(const Command& command, io::Console& console) {
  console.Out(HelpText(command, console.Width()));
}

std::vector<std::string> WrapText(std::string_view text, std::size_t limit) {
  std::vector<std::string> lines;
  // White-space-only text also gives no lines, and a zero limit is treated as one.
  if (text::IsBlank(text)) return lines;
  limit = std::max<std::size_t>(limit, 1);
  while (true) {
    std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    // A carriage return is dropped only before a line feed, so a final "\r" with no "\n" after it
    // is kept.
    if (piece.ends_with('\r') && end != std::string_view::npos) {
      piece.remove_suffix(1);
    }
    const std::u32string chars = text::ToCodePoints(piece);
    if (chars.size() <= limit) {
      lines.emplace_back(piece);
    } else {
      for (std::size_t i = 0; i < chars.size();) {
        // A remainder shorter than the limit becomes the piece's last line as it stands.
        if (chars.size() - i < limit) {
          lines.push_back(text::ToUtf8(std::u32string_view(chars).substr(i)));
          break;
        }
        std::size_t length = 0;
        // The cut falls after the last white space among the next limit code points, so the space
        // ends the line: "ab cd ef" at limit 4 gives "ab ", "cd " and "ef".
        for (std::size_t j = 0; j < limit && i + j < chars.size(); ++j) {
          if (text::IsWhiteSpace(chars[i + j])) length = j + 1;
        }
        // With no white space in reach, the word is cut hard at the limit.
        if (length == 0) length = limit;
        lines.push_back(
            text::ToUtf8(std::u32string_view(chars).substr(i, length)));
        i += length;
      }
    }
    // Text ending in a line break leaves an empty last piece, which comes out as an empty line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace repkit::cmdline
