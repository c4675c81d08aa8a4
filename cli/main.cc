// The process entry of repkit.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/program.h"
#include "platform/errors/error.h"
#include "platform/io/console.h"
#include "platform/io/system_call.h"

int main(int argc, char** argv) {
  // Before anything is opened, so that no pipe or file of ours becomes
  // standard input or output when the caller closed them.
  repkit::io::OpenClosedStandardDescriptors();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    repkit::cli::Program::Main(std::move(args)).get();
  } catch (...) {
    // Last resort: an error that escaped every action's report.
    const std::string text =
        "Unhandled exception. " +
        repkit::errors::Describe(std::current_exception()) + "\n";
    static_cast<void>(repkit::io::WriteAll(STDERR_FILENO, text));
    std::abort();
  }
  return 0;
}
