// The batching writer and its sender thread.
#include "platform/http/buffered_connection_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/http_response_message.h"

namespace repkit::http {
namespace {

// Never reaches a user: the client reads the answer instead.
constexpr char kStopped[] = "The peer answered before the request was sent.";

}  // namespace

BufferedConnectionWriter::AnswerLook::AnswerLook(Connection& connection,
                                                 AnswerCheck answered)
    : connection_(connection),
      answered_(std::move(answered)),
      looked_at_(std::chrono::steady_clock::now()) {}

bool BufferedConnectionWriter::AnswerLook::Write(std::string_view data) {
  if (answered_ && Due(data.size()) && StopsNow()) return false;
  while (answered_) {
    data.remove_prefix(connection_.WriteUnlessAnswered(data));
    if (data.empty()) return true;
    if (StopsNow()) return false;
  }
  connection_.Write(data);
  return true;
}

bool BufferedConnectionWriter::AnswerLook::Due(std::size_t size) {
  unlooked_bytes_ += size;
  if (unlooked_bytes_ <= kLookBytes &&
      std::chrono::steady_clock::now() - looked_at_ < kLookInterval) {
    return false;  // reading the clock costs no system call
  }
  unlooked_bytes_ = size;
  return true;
}

bool BufferedConnectionWriter::AnswerLook::StopsNow() {
  looked_at_ = std::chrono::steady_clock::now();
  switch (answered_()) {
    case Answer::kNothingYet:
      return false;
    case Answer::kLookedEnough:
      answered_ = nullptr;
      return false;
    case Answer::kStopSending:
      answered_ = nullptr;  // nothing is written from now on
      return true;
  }
  return false;
}

// The writer's sender thread and the state it shares with the writer: the
// full buffers to send, the emptied ones to fill again, whether one is going
// out, and the first failure. Each side waits on a condition over that state.
//
// Waking a thread costs more than a buffer's worth of other work on a busy
// machine, so each side sleeps until all but two of the buffers are there
// for it: the sender until that many are queued (or the writer is
// finishing), the writer, when every buffer is queued or going out, until
// only two are. The two still queued or going out keep the connection busy
// while the writer wakes.
class BufferedConnectionWriter::Sender {
 public:
  static constexpr std::size_t kBatch = kBuffers - 2;

  explicit Sender(AnswerLook& look) : look_(look), thread_([this] { Run(); }) {}
  // Sends what was handed over, then ends the thread. A writer that unwinds
  // (its body's source failed) thereby leaves on the connection what a
  // writer without the thread would already have written: the peer sees the
  // same bytes whichever of the two sent them.
  ~Sender() { Stop(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Hands `full` over and returns an empty buffer to fill next, waiting
  // while every buffer is queued or going out. Raises the connection's
  // failure instead.
  std::string Send(std::string full) {
    {
      std::unique_lock lock(mutex_);
      if (!failure_) {
        queue_.push_back(std::move(full));
        if (queue_.size() >= kBatch) to_send_.notify_one();
        if (InUse() == kBuffers) {
          to_fill_.wait(
              lock, [&] { return failure_ || InUse() <= kBuffers - kBatch; });
        }
      }
      if (!failure_) {
        std::string next;  // a new one while fewer than kBuffers were made
        if (!spare_.empty()) {
          next = std::move(spare_.back());
          spare_.pop_back();
        }
        return next;
      }
    }
    RaiseFailure();
  }

  // Hands `last` over, waits until everything is sent and ends the thread;
  // raises the connection's failure.
  void Finish(std::string last) {
    if (!last.empty()) {
      std::lock_guard lock(mutex_);
      if (!failure_) queue_.push_back(std::move(last));
    }
    Stop();
    if (failure_) std::rethrow_exception(failure_);
  }

  // A cheap look on every write, so that a copy stops soon after the
  // connection failed.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  // Ends the thread and raises its failure; called without the lock, once
  // Failed() or a wait said there is one.
  [[noreturn]] void RaiseFailure() {
    Stop();
    std::rethrow_exception(failure_);
  }

 private:
  // Buffers that the writer does not hold: queued or going out.
  std::size_t InUse() const { return queue_.size() + (sending_ ? 1 : 0); }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      to_send_.wait(lock, [&] { return stopping_ || queue_.size() >= kBatch; });
      while (!queue_.empty()) {
        std::string buffer = std::move(queue_.front());
        queue_.pop_front();
        sending_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
          if (!look_.Write(buffer)) throw HttpRequestError(kStopped);
        } catch (...) {
          failure = std::current_exception();
        }
        buffer.clear();
        lock.lock();
        sending_ = false;
        spare_.push_back(std::move(buffer));
        if (failure) {
          // What was handed over after the failed (or stopped) buffer is
          // never sent.
          failure_ = failure;
          failed_.store(true, std::memory_order_release);
          queue_.clear();
          to_fill_.notify_one();
          return;
        }
        if (InUse() <= kBuffers - kBatch) to_fill_.notify_one();
      }
      if (stopping_) return;
    }
  }

  void Stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    to_send_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // The sender's alone from its start to its join, with the connection:
  AnswerLook& look_;
  std::mutex mutex_;
  std::condition_variable to_send_;  // the sender waits: a batch, or stopping
  std::condition_variable to_fill_;  // the writer waits: buffers, or failure
  // Under mutex_:
  std::deque<std::string> queue_;   // full, in order
  std::vector<std::string> spare_;  // sent, to fill again
  bool sending_ = false;            // the sender holds one
  bool stopping_ = false;
  // Set once under mutex_; read without it after the join.
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};  // failure_ is set, for the cheap look
  std::thread thread_;  // last, so that it starts with the rest made
};

BufferedConnectionWriter::BufferedConnectionWriter(Connection& connection,
                                                   AnswerCheck answered)
    : look_(connection, std::move(answered)) {}

BufferedConnectionWriter::~BufferedConnectionWriter() = default;

void BufferedConnectionWriter::Write(std::string_view data) {
  if (sender_ && sender_->Failed()) sender_->RaiseFailure();
  if (buffer_.empty() && data.size() >= kFlushSize) {
    // Large enough as it is: no copy, sent here once the buffers before it
    // are out.
    Flush();
    WriteOnThisThread(data);
    return;
  }
  if (stopped_) throw HttpRequestError(kStopped);
  if (buffer_.capacity() < kFlushSize) buffer_.reserve(kFlushSize + 16 * 1024);
  buffer_.append(data);
  if (buffer_.size() < kFlushSize) return;
  if (!sender_) sender_ = std::make_unique<Sender>(look_);
  buffer_ = sender_->Send(std::move(buffer_));
}

void BufferedConnectionWriter::Flush() {
  if (sender_) {
    sender_->Finish(std::exchange(buffer_, std::string()));
    sender_.reset();  // only once it succeeded: a failure stays to be raised
    return;
  }
  if (buffer_.empty()) return;
  WriteOnThisThread(buffer_);
  buffer_.clear();
}

void BufferedConnectionWriter::WriteOnThisThread(std::string_view data) {
  if (stopped_ || !look_.Write(data)) {
    stopped_ = true;
    throw HttpRequestError(kStopped);
  }
}

}  // namespace repkit::http
