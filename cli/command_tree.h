// The command tree of repkit: upload, publish, auth and remove with their
// arguments and options, each command running the action it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cmdline/symbols.h"

namespace repkit::cli {

// What each command does with the values it parsed. The integer an action
// returns is the exit code (remove's completion counts as 0); an error it
// raises is reported by the action frame.
struct CommandActions {
  std::function<int(const std::optional<std::string>& filepath)> upload;
  std::function<int()> publish;
  std::function<int(const std::optional<std::string>& token)> auth;
  std::function<void(const std::optional<std::string>& package_name,
                     bool staged)>
      remove;
};

// The tree owns its symbols, so it can be neither copied nor moved; parse
// against `root`.
struct CommandTree {
  explicit CommandTree(CommandActions actions,
                       std::string_view program_path =
                           cmdline::RootCommand::ProcessProgramPath());
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  cmdline::Argument filepath{"filepath"};
  cmdline::Command upload{"upload", "Upload a apt package"};
  cmdline::Command publish{"publish", "Publish pending package"};
  cmdline::Argument token{"token"};
  cmdline::Command auth{"auth", "Authorize with token"};
  cmdline::Argument package_name{"package-name"};
  cmdline::Option staged{"staged",
                         {"-s", "--staged"},
                         "Remove the staged (unpublished) package",
                         [] { return false; }};
  cmdline::Command remove{"remove", "Remove a package"};
  cmdline::RootCommand root;
};

}  // namespace repkit::cli
