// The action frame: the outputs that need no action, the worker thread that
// runs an action while signals are watched (signal_watch.h), and the error
// report.
#include "platform/cmdline/invocation.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/cmdline/help.h"
#include "platform/cmdline/signal_watch.h"
#include "platform/cmdline/suggestions.h"
#include "platform/errors/error.h"

namespace repkit::cmdline {
namespace {

// What the worker leaves behind; shared so that an abandoned worker never
// writes into freed memory.
struct Outcome {
  int code = 0;
  std::exception_ptr error;
};

// The colours' control sequences go to the terminal on standard output; the
// text goes to standard error. The terminal's description is asked for only
// here, so that a run without a report never reads it.
void WriteInRed(io::Console& console, const std::string& error_text) {
  std::optional<io::ColourSequences> colours;
  if (UseColour(console)) colours = console.Colours();
  if (colours) console.Out(colours->reset + colours->red);
  console.Err(error_text);
  if (colours) console.Out(colours->reset);
}

void WriteErrorReport(io::Console& console, const std::exception_ptr& error) {
  WriteInRed(console, "Unhandled exception: " + errors::Describe(error) + "\n");
}

int WriteParseErrors(const ParseResult& result, io::Console& console) {
  const Command& command = result.CommandNamedLast();
  if (!result.UnmatchedTokens().empty()) {
    std::string suggestions;
    for (const std::string& token : result.UnmatchedTokens()) {
      std::vector<std::string> found = Suggestions(command, token);
      if (found.empty()) continue;
      suggestions += "'" + token +
                     "' was not matched. Did you mean one of the following?\n";
      for (const std::string& suggestion : found)
        suggestions += suggestion + "\n";
    }
    console.Out(suggestions + "\n");
  }
  std::string errors;
  for (const std::string& error : result.Errors()) errors += error + "\n";
  WriteInRed(console, errors + "\n");
  WriteHelp(command, console);
  return 1;
}

int RunAction(const Command::Action& action, const ParseResult& result,
              io::Console& console, const InvocationSettings& settings) {
  CancellationSource cancellation;
  auto outcome = std::make_shared<Outcome>();
  std::unique_ptr<SignalCatcher> catcher;
  std::optional<Pipe> done;
  if (settings.handle_signals) {
    done = Pipe::Open();
    if (done) catcher = SignalCatcher::Start();
  }
  const int done_fd = catcher ? done->write.Get() : -1;
  auto work = [&action, &result, token = cancellation.Token(), outcome,
               done_fd] {
    try {
      outcome->code = action(result, token).get();
    } catch (...) {
      outcome->error = std::current_exception();
    }
    if (done_fd >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t written = write(done_fd, &byte, 1);
    }
  };
  std::thread worker;
  if (catcher) {
    SignalBlock block;
    worker = std::thread(std::move(work));
  } else {
    worker = std::thread(std::move(work));
  }

  if (catcher) {
    if (int number = WaitForDoneOrSignal(done->read.Get(), *catcher);
        number != 0) {
      cancellation.Cancel();
      const auto deadline =
          std::chrono::steady_clock::now() + settings.grace_period;
      if (!WaitReadable(done->read.Get(), deadline)) {
        std::_Exit(number == SIGINT ? kInterruptedExitCode
                                    : kTerminatedExitCode);
      }
    }
  }
  worker.join();
  catcher.reset();

  if (outcome->error) {
    try {
      std::rethrow_exception(outcome->error);
    } catch (const errors::CancelledError&) {
      return 1;
    } catch (...) {
    }
    WriteErrorReport(console, outcome->error);
    return 1;
  }
  return outcome->code;
}

int InvokeUnguarded(const ParseResult& result, io::Console& console,
                    const InvocationSettings& settings) {
  if (const auto& request = result.Suggest()) {
    std::string lines;
    for (const std::string& completion : Completions(result.Root(), *request)) {
      lines += completion + "\n";
    }
    if (!lines.empty()) console.Out(lines);
    return 0;
  }
  if (result.HelpRequested()) {
    WriteHelp(result.CommandNamedLast(), console);
    return 0;
  }
  if (result.VersionRequested()) {
    console.Out(settings.version + "\n");
    return 0;
  }
  if (!result.Errors().empty()) return WriteParseErrors(result, console);
  const Command::Action& action = result.CommandNamedLast().GetAction();
  if (!action) return 0;
  return RunAction(action, result, console, settings);
}

}  // namespace

bool UseColour(const io::Console& console) {
  return console.IsOutputTerminal() && !console.Env("NO_COLOR").has_value();
}

int Invoke(const ParseResult& result, io::Console& console,
           const InvocationSettings& settings) {
  try {
    return InvokeUnguarded(result, console, settings);
  } catch (const errors::IoError& error) {
    // Only the frame's own output can fail here (an action's errors are in
    // its outcome): help, version, completions, parse errors, the colours
    // of a report.
    console.ErrLine(error.Message());
    return 1;
  }
}

}  // namespace repkit::cmdline
