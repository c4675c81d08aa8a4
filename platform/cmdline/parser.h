// Parsing a command line against a command tree.
//
// Besides subcommands, options and values the parser accepts: "--" (every
// later argument is a value); "@path" (replaced by the arguments of that
// response file, see SplitResponseFile; nested files are expanded too);
// "option:value" and "option=value" when the part before the separator is an
// option of the command being parsed; "-abc" for the one-letter aliases
// "-a" "-b" "-c"; a flag followed by "true" or "false" (any case), which sets
// it to that value. "[suggest]" or "[suggest:N]" as the first argument asks
// for completions of the rest of the line.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/symbols.h"

namespace repkit::cmdline {

struct ParseSettings {
  // Reads a response file whole; io::ReadAllText when empty. A
  // errors::FileNotFoundError means the file is missing; any other error is
  // a failure to read it.
  std::function<std::string(const std::string& path)> read_response_file;
};

// What the suggest directive asks for: the words of the line and the
// position given after the colon, if any.
struct SuggestRequest {
  std::vector<std::string> words;
  std::optional<std::size_t> position;
};

class ParseResult {
 public:
  // The value typed for the argument, else its default, else none.
  std::optional<std::string> GetValue(const Argument& argument) const;
  // The flag's value when it was given, else its default-value factory's.
  bool GetValue(const Option& option) const;

  const RootCommand& Root() const noexcept { return *root_; }
  // The command named last on the line (the root when none is named).
  const Command& CommandNamedLast() const noexcept { return *path_.back(); }

  // The error messages in the order the output lists them.
  const std::vector<std::string>& Errors() const noexcept { return errors_; }
  // The arguments that no command, option or value took, as typed.
  const std::vector<std::string>& UnmatchedTokens() const noexcept {
    return unmatched_;
  }

  bool HelpRequested() const noexcept { return help_requested_; }
  bool VersionRequested() const noexcept { return version_requested_; }
  const std::optional<SuggestRequest>& Suggest() const noexcept {
    return suggest_;
  }

 private:
  friend class Parser;
  explicit ParseResult(const RootCommand& root) : root_(&root), path_{&root} {}

  const RootCommand* root_;
  std::vector<const Command*> path_;
  std::map<const Argument*, std::string> argument_values_;
  std::map<const Option*, bool> option_values_;
  std::vector<std::string> errors_;
  std::vector<std::string> unmatched_;
  bool help_requested_ = false;
  bool version_requested_ = false;
  std::optional<SuggestRequest> suggest_;
};

// `args` is the argument vector without the program path. The tree must
// outlive the result.
ParseResult Parse(const RootCommand& root, const std::vector<std::string>& args,
                  const ParseSettings& settings = {});

// Splits one line like a command line: words are separated by white space,
// double quotes group blanks into a word and are themselves dropped, and a
// word that opens with a quote that is never closed yields nothing.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The arguments a response file holds: each line trimmed, empty lines and
// lines that begin with "#" skipped, every other line split by
// SplitCommandLine.
std::vector<std::string> SplitResponseFile(std::string_view text);

}  // namespace repkit::cmdline
