// The narrow interface between the HTTP client and the bytes on the wire:
// a connector opens a connection to an origin (DNS, TCP, proxies, TLS), and
// the connection writes and reads bytes. The libcurl connector is the real
// one; tests use a scripted in-memory one.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/uri.h"

namespace repkit::http {

// A byte stream to one origin. Every call waits at most the idle time-out
// given when the connection was opened for progress, then raises
// errors::TimeoutError. Other failures raise HttpRequestError.
//
// Threads: an implementation may assume that one thread at a time calls it,
// and that whoever hands it to another thread does so through a
// synchronising step (a thread's start or join); it need not be safe for
// concurrent calls, and the libcurl one is not.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends every byte (the caller batches small writes).
  virtual void Write(std::string_view data) = 0;
  // Sends bytes of `data` as Write does, but returns early, with how many it
  // sent, when the peer's bytes (or its close) arrive while it waits to send,
  // as when a peer stops reading to answer; TryRead then has them. Returns
  // data.size() once every byte is sent.
  virtual std::size_t WriteUnlessAnswered(std::string_view data) = 0;
  // Reads up to `size` bytes; returns 0 when the peer has closed.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes of what has already arrived, without waiting:
  // nullopt when nothing has, 0 when the peer has closed.
  virtual std::optional<std::size_t> TryRead(char* buffer,
                                             std::size_t size) = 0;
  virtual void Close() noexcept = 0;
};

class Connector {
 public:
  virtual ~Connector() = default;
  virtual std::unique_ptr<Connection> Connect(
      const Origin& origin, std::chrono::milliseconds idle_timeout) = 0;
};

}  // namespace repkit::http
