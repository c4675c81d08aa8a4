// The batching writer between a request and its connection, and the sender
// thread that takes full batches to the connection while the caller fills
// the next.
#pragma once

#include <cstddef>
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
// connection come in the same sizes and order as without the thread. Bodies
// that never fill a buffer are sent on the caller's thread.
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

  explicit BufferedConnectionWriter(Connection& connection);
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

  Connection& connection_;
  std::string buffer_;
  std::unique_ptr<Sender> sender_;  // from the first full buffer on
};

}  // namespace repkit::http
