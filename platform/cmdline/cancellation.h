// Cooperative cancellation: the action frame raises a CancellationSource when
// an interrupt or a termination request arrives, and the running action may
// watch the matching CancellationToken.
#pragma once

#include <chrono>
#include <memory>

namespace repkit::cmdline {

class CancellationSource;

// A copyable view of one cancellation state. A default-made token is never
// cancelled.
class CancellationToken {
 public:
  CancellationToken();

  bool IsCancellationRequested() const;

  // Raises errors::CancelledError "The operation was canceled." once
  // cancellation has been requested.
  void ThrowIfCancellationRequested() const;

  // Blocks until cancellation is requested or `timeout` has passed; true
  // when cancellation was requested.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  friend class CancellationSource;
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// The owner's side: Cancel() wakes every waiter of every token handed out.
class CancellationSource {
 public:
  CancellationSource();
  CancellationToken Token() const { return token_; }
  void Cancel();

 private:
  CancellationToken token_;
};

}  // namespace repkit::cmdline
