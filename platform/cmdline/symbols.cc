// The command tree's symbols and the root's built-in options.
#include "platform/cmdline/symbols.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/errors/error.h"

namespace repkit::cmdline {

Argument::Argument(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

Option::Option(std::string name, std::vector<std::string> aliases,
               std::string description, DefaultValueFactory default_value)
    : name_(std::move(name)),
      aliases_(std::move(aliases)),
      description_(std::move(description)),
      default_value_(std::move(default_value)) {}

std::vector<std::string> Option::Tokens() const {
  std::vector<std::string> tokens{name_};
  tokens.insert(tokens.end(), aliases_.begin(), aliases_.end());
  return tokens;
}

// Exact, case-sensitive match on the name or any alias.
bool Option::HasToken(std::string_view token) const {
  return token == name_ ||
         std::find(aliases_.begin(), aliases_.end(), token) != aliases_.end();
}

Command::Command(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

// Refusing a command that already has a parent, or the command itself, keeps each command under
// one parent.
void Command::AddCommand(Command& command) {
  if (command.parent_ != nullptr || &command == this) {
    throw errors::InvalidOperationError("Command '" + command.Name() +
                                        "' already has a parent.");
  }
  command.parent_ = this;
  subcommands_.push_back(&command);
}

void Command::SetAction(CompletingAction action) {
  // The wrapped action runs as soon as this Action is called, since the init-capture calls it
  // there; only waiting on its completion is deferred to get(), which returns 0 or rethrows the
  // completion's error.
  action_ = [action = std::move(action)](const ParseResult& result,
                                         CancellationToken token) {
    // Deferred, so that waiting for the wrapped action happens where the
    // frame waits for this one, and its error passes through unchanged.
    return std::async(
        std::launch::deferred,
        [completion = action(result, std::move(token))]() mutable {
          completion.get();
          return 0;
        });
  };
}

// Walks parent links to the top; dynamic_cast yields null when that top is a plain Command, and
// then ApplicableOptions adds neither help nor version.
const RootCommand* Command::Root() const {
  const Command* top = this;
  while (top->parent_ != nullptr) top = top->parent_;
  return dynamic_cast<const RootCommand*>(top);
}

std::vector<const Option*> Command::ApplicableOptions() const {
  std::vector<const Option*> options(options_.begin(), options_.end());
  if (const RootCommand* root = Root()) {
    options.push_back(&root->HelpOption());
    if (root == this) options.push_back(&root->VersionOption());
  }
  return options;
}

// Linear, exact match; with duplicate names the earliest added wins.
const Command* Command::FindSubcommand(std::string_view name) const {
  for (const Command* command : subcommands_) {
    if (command->Name() == name) return command;
  }
  return nullptr;
}

// Searches ApplicableOptions, so help and version tokens are found too; the first option holding
// the token wins.
const Option* Command::FindOption(std::string_view token) const {
  for (const Option* option : ApplicableOptions()) {
    if (option->HasToken(token)) return option;
  }
  return nullptr;
}

RootCommand::RootCommand(std::string description, std::string_view program_path)
    : Command(ProgramName(program_path), std::move(description)),
      help_("--help", {"-h", "/h", "-?", "/?"},
            "Show help and usage information"),
      version_("--version", {}, "Show version information") {}

std::string RootCommand::ProcessProgramPath() {
  // getline stops at the first NUL, which ends argv[0]; when the file cannot be opened, nothing is
  // read and the result stays empty.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(cmdline, first, '\0');
  return first;
}

// Only the last dot and only space characters go: "tool.tar.gz" gives "tool.tar", ".rc" gives "",
// and a path ending in "/" gives "".
std::string ProgramName(std::string_view program_path) {
  std::string_view name = program_path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    name = name.substr(0, dot);
  }
  std::string result;
  std::copy_if(name.begin(), name.end(), std::back_inserter(result),
               [](char c) { return c != ' '; });
  return result;
}

}  // namespace repkit::cmdline
