// The action frame: the outputs that need no action, the worker thread that
// runs an action, signal catching while it runs, and the error report.
#include "platform/cmdline/invocation.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/cmdline/help.h"
#include "platform/cmdline/suggestions.h"
#include "platform/errors/error.h"
#include "platform/io/file.h"
#include "platform/io/system_call.h"

namespace repkit::cmdline {
namespace {

constexpr std::string_view kResetColour = "\x1b[0m";
constexpr std::string_view kRed = "\x1b[31m";

// The write end of the pipe that the signal handler feeds; a handler can
// reach nothing but a global, and one action runs at a time.
std::atomic<int> signal_pipe{-1};

void ForwardSignal(int number) {
  const int saved_errno = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

struct Pipe {
  io::FileDescriptor read;
  io::FileDescriptor write;

  static std::optional<Pipe> Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    return Pipe{io::FileDescriptor(fds[0]), io::FileDescriptor(fds[1])};
  }
};

// Catches SIGINT and SIGTERM for its lifetime, turning each into a byte on a
// pipe; restores the previous dispositions when it goes.
class SignalCatcher {
 public:
  static std::unique_ptr<SignalCatcher> Start() {
    std::optional<Pipe> pipe = Pipe::Open();
    if (!pipe) return nullptr;
    return std::make_unique<SignalCatcher>(std::move(*pipe));
  }

  explicit SignalCatcher(Pipe pipe) : pipe_(std::move(pipe)) {
    signal_pipe.store(pipe_.write.Get());
    struct sigaction action = {};
    action.sa_handler = ForwardSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_interrupt_);
    sigaction(SIGTERM, &action, &previous_termination_);
  }

  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  ~SignalCatcher() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_termination_, nullptr);
    signal_pipe.store(-1);
  }

  int Fd() const { return pipe_.read.Get(); }

  // The first signal that arrived since the last call, or 0.
  int Take() {
    unsigned char byte = 0;
    return read(pipe_.read.Get(), &byte, 1) == 1 ? byte : 0;
  }

 private:
  Pipe pipe_;
  struct sigaction previous_interrupt_ = {};
  struct sigaction previous_termination_ = {};
};

// Blocks SIGINT and SIGTERM in the calling thread for its lifetime, so that
// a thread started meanwhile inherits the block and the signals reach the
// waiting thread rather than interrupting the action's system calls.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// What the worker leaves behind; shared so that an abandoned worker never
// writes into freed memory.
struct Outcome {
  int code = 0;
  std::exception_ptr error;
};

void WriteInRed(io::Console& console, bool colour,
                const std::string& error_text) {
  if (colour) console.Out(std::string(kResetColour) + std::string(kRed));
  console.Err(error_text);
  if (colour) console.Out(kResetColour);
}

void WriteErrorReport(io::Console& console, const std::exception_ptr& error) {
  WriteInRed(console, UseColour(console),
             "Unhandled exception: " + errors::Describe(error) + "\n");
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
  WriteInRed(console, UseColour(console), errors + "\n");
  WriteHelp(command, console);
  return 1;
}

// Waits until `fd` is readable or the deadline passes; true when readable.
// Its own loop rather than RetryOnEintr: after an interruption the timeout
// must be worked out anew from the deadline.
bool WaitReadable(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0 && timeout >= 0 &&
        std::chrono::steady_clock::now() >= *deadline) {
      return false;
    }
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Waits for the worker's "done" byte or the first caught signal; the
// signal's number, or 0 when the worker finished first.
int WaitForDoneOrSignal(int done_fd, SignalCatcher& catcher) {
  while (true) {
    pollfd entries[2] = {{done_fd, POLLIN, 0}, {catcher.Fd(), POLLIN, 0}};
    if (io::RetryOnEintr([&] { return poll(entries, 2, -1); }) < 0) {
      return 0;  // cannot watch; the caller simply waits for the worker
    }
    if (entries[0].revents != 0) return 0;
    if (entries[1].revents != 0) {
      if (int number = catcher.Take(); number != 0) return number;
    }
  }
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

}  // namespace

bool UseColour(const io::Console& console) {
  return console.IsOutputTerminal() && !console.Env("NO_COLOR").has_value();
}

int Invoke(const ParseResult& result, io::Console& console,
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

}  // namespace repkit::cmdline
