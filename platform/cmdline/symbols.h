// The command tree: positional arguments, flag options, commands and the
// root command, which carries the help and version options.
//
// The tree does not own its symbols: the caller keeps every Argument, Option
// and Command alive (and in place) for as long as the tree, its parse results
// and an invocation are in use. Values are looked up by a symbol's identity,
// so symbols can be neither copied nor moved.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/cancellation.h"

namespace repkit::cmdline {

class ParseResult;
class RootCommand;

// A positional text argument. It takes exactly one value; it is required
// unless it has a default value.
class Argument {
 public:
  explicit Argument(std::string name, std::string description = {});
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const std::string& Description() const noexcept { return description_; }

  void SetDefaultValue(std::string value) { default_value_ = std::move(value); }
  const std::optional<std::string>& DefaultValue() const noexcept {
    return default_value_;
  }
  bool IsRequired() const noexcept { return !default_value_.has_value(); }

 private:
  std::string name_;
  std::string description_;
  std::optional<std::string> default_value_;
};

// A flag (truth-valued option). The name counts as a token just like the
// aliases, so a name without dashes ("staged") is matched as it stands.
class Option {
 public:
  // Called when the option is absent from the command line; absent itself,
  // the default is false.
  using DefaultValueFactory = std::function<bool()>;

  Option(std::string name, std::vector<std::string> aliases,
         std::string description, DefaultValueFactory default_value = {});
  Option(const Option&) = delete;
  Option& operator=(const Option&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const std::vector<std::string>& Aliases() const noexcept { return aliases_; }
  const std::string& Description() const noexcept { return description_; }

  // The name, then the aliases in the order given.
  std::vector<std::string> Tokens() const;
  bool HasToken(std::string_view token) const;

  bool DefaultValue() const {
    return default_value_ ? default_value_() : false;
  }

 private:
  std::string name_;
  std::vector<std::string> aliases_;
  std::string description_;
  DefaultValueFactory default_value_;
};

class Command {
 public:
  // An action gets the parse result and the token that the action frame
  // raises on an interrupt or a termination request. The integer it yields
  // is the exit code; an error it raises is reported by the frame.
  using Action =
      std::function<std::future<int>(const ParseResult&, CancellationToken)>;
  // An action that only completes; the frame counts its completion as 0.
  using CompletingAction =
      std::function<std::future<void>(const ParseResult&, CancellationToken)>;

  Command(std::string name, std::string description);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command() = default;

  const std::string& Name() const noexcept { return name_; }
  const std::string& Description() const noexcept { return description_; }

  // The order of adding is the order of matching and of help.
  void AddArgument(Argument& argument) { arguments_.push_back(&argument); }
  void AddOption(Option& option) { options_.push_back(&option); }
  // A command belongs to one parent; adding it twice raises
  // errors::InvalidOperationError.
  void AddCommand(Command& command);

  void SetAction(Action action) { action_ = std::move(action); }
  void SetAction(CompletingAction action);

  const std::vector<Argument*>& Arguments() const noexcept {
    return arguments_;
  }
  // The options added to this command, without help and version.
  const std::vector<Option*>& Options() const noexcept { return options_; }
  const std::vector<Command*>& Subcommands() const noexcept {
    return subcommands_;
  }
  const Command* Parent() const noexcept { return parent_; }
  const Action& GetAction() const noexcept { return action_; }

  // The root of the tree when it is a RootCommand, else null.
  const RootCommand* Root() const;

  // Every option that this command accepts: its own, then the help option
  // and, on the root, the version option.
  std::vector<const Option*> ApplicableOptions() const;

  // The subcommand with this name, else null.
  const Command* FindSubcommand(std::string_view name) const;
  // The applicable option with this token, else null.
  const Option* FindOption(std::string_view token) const;

 private:
  std::string name_;
  std::string description_;
  std::vector<Argument*> arguments_;
  std::vector<Option*> options_;
  std::vector<Command*> subcommands_;
  const Command* parent_ = nullptr;
  Action action_;
};

// The top of a tree. Its name is the program's name (see ProgramName); it
// has the help option, which applies to every command of the tree, and the
// version option, which applies to it alone.
class RootCommand : public Command {
 public:
  explicit RootCommand(std::string description,
                       std::string_view program_path = ProcessProgramPath());

  const Option& HelpOption() const noexcept { return help_; }
  const Option& VersionOption() const noexcept { return version_; }

  // The first element of the process's argument vector, read from
  // /proc/self/cmdline ("" when it cannot be read).
  static std::string ProcessProgramPath();

 private:
  Option help_;
  Option version_;
};

// The name a program goes by: the last component of its path, less its
// extension, with every blank removed ("/usr/bin/my tool.sh" -> "mytool").
std::string ProgramName(std::string_view program_path);

}  // namespace repkit::cmdline
