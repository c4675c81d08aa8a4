// A scripted in-memory connector for tests of the HTTP client: each Connect
// takes the next script (the raw answers to play, failures to inject at a
// byte offset) and records every byte written and every read.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/connection.h"
#include "platform/http/http_response_message.h"

namespace repkit::http::testing {

struct ConnectionScript {
  // One raw answer per request: answer k is served once the client has
  // written after answer k-1 began. After the last answer, reads return 0.
  std::vector<std::string> answers;
  // Writing fails once this many bytes have been accepted.
  std::optional<std::size_t> fail_write_at = std::nullopt;
  // Reading fails once this many bytes have been served.
  std::optional<std::size_t> fail_read_at = std::nullopt;
  bool fail_with_timeout = false;
  // The largest read served at once (to split answers).
  std::size_t max_read = static_cast<std::size_t>(-1);
  // The answers can be read without waiting (TryRead) once this many bytes
  // were written; before, and without it, nothing has arrived early.
  std::optional<std::size_t> early_answer_at = std::nullopt;
  // The early answer cuts the write that passes early_answer_at short, as
  // when the peer answers while a write waits (WriteUnlessAnswered).
  bool early_answer_cuts_writes = false;
};

// What one connection saw; it outlives the connection.
struct ConnectionRecord {
  Origin origin;
  std::chrono::milliseconds idle_timeout{0};
  std::string written;
  std::vector<std::size_t> write_sizes;
  bool closed = false;
};

class ScriptedConnection : public Connection {
 public:
  ScriptedConnection(ConnectionScript script,
                     std::shared_ptr<ConnectionRecord> record)
      : script_(std::move(script)), record_(std::move(record)) {}

  void Write(std::string_view data) override {
    if (script_.fail_write_at &&
        record_->written.size() + data.size() > *script_.fail_write_at) {
      record_->written.append(
          data.substr(0, *script_.fail_write_at - record_->written.size()));
      Fail("The connection was reset while writing.");
    }
    record_->written.append(data);
    record_->write_sizes.push_back(data.size());
    wrote_since_answer_ = true;
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    if (answer_ < script_.answers.size() &&
        offset_ == script_.answers[answer_].size() && wrote_since_answer_ &&
        answer_ + 1 < script_.answers.size()) {
      ++answer_;
      offset_ = 0;
    }
    if (offset_ == 0) wrote_since_answer_ = false;
    if (answer_ >= script_.answers.size()) return 0;
    const std::string& answer = script_.answers[answer_];
    std::size_t n = std::min({size, script_.max_read, answer.size() - offset_});
    if (script_.fail_read_at) {
      if (served_ >= *script_.fail_read_at) {
        Fail("The connection was reset while reading.");
      }
      n = std::min(n, *script_.fail_read_at - served_);
    }
    answer.copy(buffer, n, offset_);
    offset_ += n;
    served_ += n;
    return n;
  }

  std::size_t WriteUnlessAnswered(std::string_view data) override {
    const std::size_t at = record_->written.size();
    if (script_.early_answer_cuts_writes && script_.early_answer_at &&
        at < *script_.early_answer_at &&
        at + data.size() > *script_.early_answer_at) {
      data = data.substr(0, *script_.early_answer_at - at);
    }
    Write(data);
    return data.size();
  }

  std::optional<std::size_t> TryRead(char* buffer, std::size_t size) override {
    if (!script_.early_answer_at ||
        record_->written.size() < *script_.early_answer_at) {
      return std::nullopt;
    }
    return Read(buffer, size);
  }

  void Close() noexcept override { record_->closed = true; }

 private:
  [[noreturn]] void Fail(const std::string& message) {
    if (script_.fail_with_timeout) {
      throw errors::TimeoutError(
          "The request timed out after 100 seconds without data.");
    }
    throw HttpRequestError(message);
  }

  ConnectionScript script_;
  std::shared_ptr<ConnectionRecord> record_;
  std::size_t answer_ = 0;
  std::size_t offset_ = 0;
  std::size_t served_ = 0;
  bool wrote_since_answer_ = false;
};

// Hands out scripted connections in order and remembers each one's record.
class ScriptedConnector : public Connector {
 public:
  struct Shared {
    std::deque<ConnectionScript> scripts;
    std::vector<std::shared_ptr<ConnectionRecord>> connections;
  };

  explicit ScriptedConnector(std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)) {}

  std::unique_ptr<Connection> Connect(
      const Origin& origin, std::chrono::milliseconds idle_timeout) override {
    if (shared_->scripts.empty()) {
      throw HttpRequestError("No connection scripted for " + origin.ToString());
    }
    auto record = std::make_shared<ConnectionRecord>();
    record->origin = origin;
    record->idle_timeout = idle_timeout;
    shared_->connections.push_back(record);
    ConnectionScript script = std::move(shared_->scripts.front());
    shared_->scripts.pop_front();
    return std::make_unique<ScriptedConnection>(std::move(script), record);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace repkit::http::testing
