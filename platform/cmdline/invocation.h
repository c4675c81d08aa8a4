// The action frame: chooses what a parse result runs (help, version,
// completions, the parse-error output or the command's action), runs the
// action on a worker thread while interrupts and termination requests are
// caught, reports an action's error, and yields the exit code.
#pragma once

#include <chrono>
#include <string>

#include "platform/cmdline/parser.h"
#include "platform/io/console.h"

namespace repkit::cmdline {

struct InvocationSettings {
  // Written, with a line break, by "--version".
  std::string version;
  // How long an action may go on after SIGINT or SIGTERM.
  std::chrono::milliseconds grace_period{2000};
  // Catch SIGINT and SIGTERM while the action runs. Before and after the
  // action, and during every other output, both keep their disposition.
  bool handle_signals = true;
};

// Exit codes of an interrupted run whose action outlived the grace period.
inline constexpr int kInterruptedExitCode = 130;
inline constexpr int kTerminatedExitCode = 143;

// Runs what `result` asks for and returns the exit code:
// - the suggest directive: the completions, one per line; 0.
// - a help request: the help of the command named last; 0.
// - "--version" before the first subcommand: the version; 0.
// - parse errors: suggestions and an empty line on standard output when an
//   argument went unmatched, the errors and an empty line on standard error
//   (red on a terminal unless NO_COLOR is set), the help; 1.
// - else the action of the command named last (0 when it has none). Its
//   integer is the exit code; errors::CancelledError gives 1 silently; any
//   other error gives 1 after "Unhandled exception: " and the error's full
//   description on standard error (red under the same rule).
//
// Output that standard output cannot take (the console raises
// errors::IoError) ends the run with 1: inside an action through the error
// report, in the frame's own output with the error's message as one line on
// standard error.
//
// When a signal arrives while the action runs, its cancellation token is
// raised and the action gets the grace period to finish, after which its own
// outcome stands. If it is still running then, Invoke does not return: it
// ends the process at once with std::_Exit(130) for SIGINT or
// std::_Exit(143) for SIGTERM, writing nothing, since the abandoned action's
// thread may still be using the objects that a normal exit would destroy.
// Console writes are never buffered, so nothing is lost.
//
// The parse result's tree and `console` must outlive the call.
int Invoke(const ParseResult& result, io::Console& console,
           const InvocationSettings& settings = {});

// The error report's colour rule: standard output is a terminal and
// NO_COLOR is not set. The sequences are then the console's Colours(); where
// it has none, the report is written without any.
bool UseColour(const io::Console& console);

}  // namespace repkit::cmdline
