// The batching writer between a request and its connection, and the sender
// thread that takes full batches to the connection while the caller fills
// the next.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/connection.h"

namespace repkit::http {

// Collects small writes so that the connection is handed large ones; a
// write of kFlushSize or more goes straight through once the buffer is empty.
//
// Once a buffer fills, a sender thread of the writer's own takes it to the
// connection while the caller fills the next, so that the caller's work (a
// file read, a progress line) runs beside the connection's (encrypting,
// sending) rather than between it. kBuffers bounds how far the caller runs
// ahead: it waits while the others are all full or going out, and such a
// wait lasts no longer than the connection's own wait for progress, which
// ends in its time-out. A failure of the connection reaches the caller
// at its next Write or Flush, as the connection raised it. Writes to the
// connection come in the same sizes and order as without the thread (but
// for a write that the peer's answer cut short, whose rest follows in a
// call of its own). Bodies that never fill a buffer are sent on the
// caller's thread.
//
// A writer may be given a look at the peer's answer: `answered` is asked
// whether what the peer has sent so far says to stop sending (a refusal
// that came while the body goes out). It is asked before a write once
// kLookBytes were written since it was last asked, or once kLookInterval
// passed, for a look costs a system call; and at once when the connection
// says the peer spoke while a write waited (a peer that stopped reading to
// answer). It runs on the thread that writes to the connection at that
// moment, so it may read from the connection. Once it says stop, nothing
// more goes to the connection, and the next Write or Flush raises
// HttpRequestError; once it says the answer needs no more looking at, it is
// asked no more.
//
// Threads: the caller uses the writer from one thread. The connection is
// touched by one thread at a time: by the sender from its start to its join,
// by the caller before and after.
class BufferedConnectionWriter {
 public:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  // Buffers in use at most: the one being filled, and full ones queued or
  // going out.
  static constexpr std::size_t kBuffers = 8;
  static constexpr std::size_t kLookBytes = 512 * 1024;
  static constexpr std::chrono::milliseconds kLookInterval{50};

  enum class Answer { kNothingYet, kStopSending, kLookedEnough };
  using AnswerCheck = std::function<Answer()>;

  explicit BufferedConnectionWriter(Connection& connection,
                                    AnswerCheck answered = nullptr);
  // Waits until the buffers already handed over are sent (or the connection
  // failed); bytes still collecting are dropped. No thread outlives it.
  ~BufferedConnectionWriter();
  BufferedConnectionWriter(const BufferedConnectionWriter&) = delete;
  BufferedConnectionWriter& operator=(const BufferedConnectionWriter&) = delete;

  void Write(std::string_view data);
  // Returns once every byte written is on the connection; the sender thread
  // has ended by then.
  void Flush();

 private:
  class Sender;

  // Writes to the connection, asking `answered` when it is due. Used by the
  // thread that writes to the connection: the sender while it runs, else
  // the caller.
  class AnswerLook {
   public:
    AnswerLook(Connection& connection, AnswerCheck answered);
    // Writes `data`, unless the answer says to stop first: then it returns
    // false, and what is left of `data` is never sent.
    bool Write(std::string_view data);

   private:
    bool Due(std::size_t size);
    bool StopsNow();

    Connection& connection_;
    AnswerCheck answered_;  // none once looking is over
    std::size_t unlooked_bytes_ = 0;
    std::chrono::steady_clock::time_point looked_at_;
  };

  void WriteOnThisThread(std::string_view data);

  AnswerLook look_;  // holds the connection
  std::string buffer_;
  std::unique_ptr<Sender> sender_;  // from the first full buffer on
  bool stopped_ = false;            // the answer stopped a write of ours
};

}  // namespace repkit::http
