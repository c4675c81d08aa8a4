// Program: the process's main operation, which builds the command tree with
// repkit's actions, parses the arguments and invokes what they ask for.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "platform/cmdline/invocation.h"
#include "platform/io/console.h"

namespace repkit::cli {

class Program {
 public:
  // Builds the tree, parses `args` (the argument vector less the program
  // path), runs what they ask for and ends the process with its exit code.
  // The future only ever holds an error that escaped every action.
  static std::future<void> Main(std::vector<std::string> args);

  // Everything Main does but ending the process: the exit code.
  static int Run(const std::vector<std::string>& args, io::Console& console,
                 const cmdline::InvocationSettings& settings);

  // "1.3.1+" and the source revision of the build.
  static std::string VersionText();
};

}  // namespace repkit::cli
