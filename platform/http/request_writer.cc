// The header block and the request body stream.
#include "platform/http/request_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/http_response_message.h"
#include "platform/text/ascii.h"

namespace repkit::http {
namespace {

std::string HexSize(std::size_t size) {
  std::string digits;
  do {
    digits.insert(digits.begin(), text::kUpperHexDigits[size & 0x0F]);
    size >>= 4;
  } while (size != 0);
  return digits;
}

}  // namespace

std::string SerializeRequestHead(std::string_view method,
                                 std::string_view target,
                                 const HeaderLines& lines) {
  std::string head;
  head.reserve(256);
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : lines) {
    if (!text::IsAscii(name) || !text::IsAscii(value)) {
      throw HttpRequestError(
          "Request headers must contain only ASCII characters.");
    }
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

// The writer's sender thread and what it shares with the writer: the full
// buffers to send, the emptied ones to fill again, and the first failure.
//
// Waking a thread costs more than a buffer's worth of other work on a busy
// machine, so each side sleeps until all but two of the buffers are there
// for it: the sender until that many are full (or the writer is finishing),
// the writer, when it has none left to fill, until that many are empty
// again. The two still queued or going out keep the connection busy while
// the writer wakes.
class BufferedConnectionWriter::Sender {
 public:
  static constexpr std::size_t kBatch = kBuffers - 2;

  explicit Sender(Connection& connection)
      : connection_(connection), thread_([this] { Run(); }) {}
  // Sends what was handed over, then ends the thread.
  ~Sender() { Stop(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Hands `full` over and returns an empty buffer to fill next, waiting
  // while every buffer is full or going out. Raises the connection's
  // failure instead.
  std::string Send(std::string full) {
    std::unique_lock lock(mutex_);
    if (failure_) RaiseFailure(lock);
    queue_.push_back(std::move(full));
    if (spare_.empty() && made_ == kBuffers) {
      writer_waiting_ = true;
      WakeSender();
      to_fill_.wait(lock, [&] { return failure_ || spare_.size() >= kBatch; });
      writer_waiting_ = false;
      if (failure_) RaiseFailure(lock);
    }
    if (queue_.size() >= kBatch) WakeSender();
    std::string next;
    if (spare_.empty()) {
      ++made_;
    } else {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    return next;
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

  [[noreturn]] void RaiseFailure() {
    Stop();  // the thread ends on a failure; nothing runs while it travels
    std::rethrow_exception(failure_);
  }

 private:
  [[noreturn]] void RaiseFailure(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    RaiseFailure();
  }

  void WakeSender() {
    if (!sender_waiting_) return;
    sender_waiting_ = false;
    to_send_.notify_one();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) return;
        sender_waiting_ = true;
        to_send_.wait(lock, [&] { return !sender_waiting_ || stopping_; });
        sender_waiting_ = false;
        continue;
      }
      std::string buffer = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        connection_.Write(buffer);
      } catch (...) {
        failure = std::current_exception();
      }
      buffer.clear();
      lock.lock();
      spare_.push_back(std::move(buffer));
      if (failure) {
        // What was handed over after the failed buffer is never sent.
        failure_ = failure;
        failed_.store(true, std::memory_order_release);
        queue_.clear();
      }
      if (writer_waiting_ && (failure || spare_.size() >= kBatch)) {
        to_fill_.notify_one();
      }
      if (failure) return;
    }
  }

  void Stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      WakeSender();
    }
    if (thread_.joinable()) thread_.join();
  }

  Connection& connection_;
  std::mutex mutex_;
  std::condition_variable to_send_;
  std::condition_variable to_fill_;
  std::deque<std::string> queue_;   // full, in order
  std::vector<std::string> spare_;  // sent, to fill again
  std::size_t made_ = 1;            // the writer's own first buffer
  bool sender_waiting_ = false;
  bool writer_waiting_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;  // set once, under the mutex
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last, so that it starts with the rest made
};

BufferedConnectionWriter::BufferedConnectionWriter(Connection& connection)
    : connection_(connection) {}

BufferedConnectionWriter::~BufferedConnectionWriter() = default;

void BufferedConnectionWriter::Write(std::string_view data) {
  if (sender_ && sender_->Failed()) sender_->RaiseFailure();
  if (buffer_.empty() && data.size() >= kFlushSize) {
    // Large enough as it is: no copy, sent here once the buffers before it
    // are out.
    Flush();
    connection_.Write(data);
    return;
  }
  if (buffer_.capacity() < kFlushSize) buffer_.reserve(kFlushSize + 16 * 1024);
  buffer_.append(data);
  if (buffer_.size() < kFlushSize) return;
  if (!sender_) sender_ = std::make_unique<Sender>(connection_);
  buffer_ = sender_->Send(std::move(buffer_));
}

void BufferedConnectionWriter::Flush() {
  if (sender_) {
    sender_->Finish(std::exchange(buffer_, std::string()));
    sender_.reset();  // only once it succeeded: a failure stays to be raised
    return;
  }
  if (buffer_.empty()) return;
  connection_.Write(buffer_);
  buffer_.clear();
}

// A failure of the connection while the body goes out is reported as a
// failed copy; a time-out keeps its own kind so that it is not mistaken for
// a broken connection.
namespace {

constexpr char kCopyFailed[] = "Error while copying content to a stream.";

template <typename Step>
void WhileCopying(Step&& step) {
  try {
    step();
  } catch (const errors::TimeoutError&) {
    throw;
  } catch (const std::exception&) {
    throw HttpRequestError(kCopyFailed, std::current_exception());
  }
}

}  // namespace

void RequestBodyStream::Send(std::string_view data) {
  WhileCopying([&] { writer_.Write(data); });
}

void RequestBodyStream::Write(std::string_view data) {
  if (length_) {
    if (static_cast<std::int64_t>(data.size()) > *length_ - written_) {
      // What was written before the refused write still goes out.
      WhileCopying([&] { writer_.Flush(); });
      throw HttpRequestError(
          "Unable to write content to request stream; content would exceed "
          "Content-Length.");
    }
    written_ += static_cast<std::int64_t>(data.size());
    Send(data);
    return;
  }
  if (data.empty()) return;  // an empty chunk would end the body
  written_ += static_cast<std::int64_t>(data.size());
  std::string size_line = HexSize(data.size());
  size_line += "\r\n";
  Send(size_line);
  Send(data);
  Send("\r\n");
}

void RequestBodyStream::Finish() {
  if (length_ && written_ < *length_) {
    // The short body goes out whole before it is refused.
    WhileCopying([&] { writer_.Flush(); });
    throw HttpRequestError("Sent " + std::to_string(written_) +
                           " request content bytes, but Content-Length "
                           "promised " +
                           std::to_string(*length_) + ".");
  }
  if (!length_) Send("0\r\n\r\n");
  WhileCopying([&] { writer_.Flush(); });
}

void SendBody(HttpContent& content, BufferedConnectionWriter& writer,
              std::optional<std::int64_t> length) {
  RequestBodyStream body(writer, length);
  try {
    content.SerializeToStreamAsync(body, nullptr).get();
  } catch (const errors::IoError&) {
    // The stream has already wrapped its own failures; this one is the
    // content's source failing, which the caller sees as a failed copy too.
    throw HttpRequestError(kCopyFailed, std::current_exception());
  }
  body.Finish();
}

}  // namespace repkit::http
