// Cancellation state shared between the action frame and the action.
#include "platform/cmdline/cancellation.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/errors/error.h"

namespace repkit::cmdline {

// Tokens copied from one source share this state; the mutex guards the flag and the condition
// variable wakes waiters in WaitFor.
struct CancellationToken::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool cancelled = false;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken::CancellationToken(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

bool CancellationToken::IsCancellationRequested() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) {
    throw errors::CancelledError("The operation was canceled.");
  }
}

// Returns true as soon as cancellation is seen, including one requested before the call, and false
// if the timeout passes first; the predicate also absorbs spurious wakeups.
bool CancellationToken::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [this] { return state_->cancelled; });
}

CancellationSource::CancellationSource() = default;

void CancellationSource::Cancel() {
  {
    // Setting the flag under the mutex means a waiter between its check and its wait cannot miss
    // the notify below.
    std::lock_guard lock(token_.state_->mutex);
    token_.state_->cancelled = true;
  }
  token_.state_->changed.notify_all();
}

}  // namespace repkit::cmdline
