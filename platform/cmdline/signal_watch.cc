// The signal machinery: the handler that feeds the pipe, the catcher and the
// block around it, and the waits.
#include "platform/cmdline/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <span>
#include <utility>

#include "platform/io/system_call.h"

namespace repkit::cmdline {
namespace {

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

}  // namespace

std::optional<Pipe> Pipe::Open() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  return Pipe{io::FileDescriptor(fds[0]), io::FileDescriptor(fds[1])};
}

std::unique_ptr<SignalCatcher> SignalCatcher::Start() {
  std::optional<Pipe> pipe = Pipe::Open();
  if (!pipe) return nullptr;
  return std::make_unique<SignalCatcher>(std::move(*pipe));
}

SignalCatcher::SignalCatcher(Pipe pipe) : pipe_(std::move(pipe)) {
  signal_pipe.store(pipe_.write.Get());
  struct sigaction action = {};
  action.sa_handler = ForwardSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_interrupt_);
  sigaction(SIGTERM, &action, &previous_termination_);
}

SignalCatcher::~SignalCatcher() {
  sigaction(SIGINT, &previous_interrupt_, nullptr);
  sigaction(SIGTERM, &previous_termination_, nullptr);
  signal_pipe.store(-1);
}

int SignalCatcher::Take() {
  unsigned char byte = 0;
  return read(pipe_.read.Get(), &byte, 1) == 1 ? byte : 0;
}

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool WaitReadable(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd entry{fd, POLLIN, 0};
  return io::PollUntil(std::span(&entry, 1), deadline) > 0;
}

int WaitForDoneOrSignal(int done_fd, SignalCatcher& catcher) {
  while (true) {
    pollfd entries[2] = {{done_fd, POLLIN, 0}, {catcher.Fd(), POLLIN, 0}};
    if (io::PollUntil(entries, std::nullopt) < 0) {
      return 0;  // cannot watch; the caller simply waits for the worker
    }
    if (entries[0].revents != 0) return 0;
    if (entries[1].revents != 0) {
      if (int number = catcher.Take(); number != 0) return number;
    }
  }
}

}  // namespace repkit::cmdline
