// The signal machinery of the action frame: a pipe, the catcher that turns
// SIGINT and SIGTERM into bytes on a pipe, the block that keeps them off a
// worker thread, and the waits on the pipes.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include "platform/io/file.h"

namespace repkit::cmdline {

// A pipe whose ends close on exec and never block.
struct Pipe {
  io::FileDescriptor read;
  io::FileDescriptor write;

  static std::optional<Pipe> Open();
};

// Catches SIGINT and SIGTERM for its lifetime, turning each into a byte on a
// pipe; restores the previous dispositions when it goes. One at a time.
class SignalCatcher {
 public:
  // None when no pipe could be made.
  static std::unique_ptr<SignalCatcher> Start();

  explicit SignalCatcher(Pipe pipe);
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;
  ~SignalCatcher();

  // Readable when a signal has arrived.
  int Fd() const { return pipe_.read.Get(); }

  // The first signal that arrived since the last call, or 0.
  int Take();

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
  SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  ~SignalBlock();

 private:
  sigset_t previous_;
};

// Waits until `fd` is readable or the deadline passes; true when readable.
bool WaitReadable(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline);

// Waits for a byte on `done_fd` or the first caught signal; the signal's
// number, or 0 when `done_fd` became readable first (or cannot be watched).
int WaitForDoneOrSignal(int done_fd, SignalCatcher& catcher);

}  // namespace repkit::cmdline
