// The buffered writer with its sender thread: the writes the connection gets,
// a failure of the connection reaching the caller, and the thread's end.
#include "platform/http/buffered_connection_writer.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/error.h"
#include "tests/support/scripted_connection.h"

namespace repkit::http {
namespace {

using testing::ConnectionRecord;
using testing::ConnectionScript;
using testing::ScriptedConnection;

constexpr std::size_t kFlush = BufferedConnectionWriter::kFlushSize;

// The threads of this process.
std::size_t ThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The threads of this process once a thread has come and gone, so that the
// helper threads a sanitizer starts with the first one are counted.
std::size_t ThreadsAtRest() {
  std::thread([] {}).join();
  return ThreadCount();
}

std::string Bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(seed + i % 61);
  }
  return bytes;
}

struct Connected {
  explicit Connected(ConnectionScript script = {})
      : record(std::make_shared<ConnectionRecord>()),
        connection(std::move(script), record) {}
  std::shared_ptr<ConnectionRecord> record;
  ScriptedConnection connection;
};

TEST(BufferedConnectionWriterTest, WritesReachTheConnectionWholeAndInOrder) {
  struct Case {
    std::vector<std::size_t> writes;
    std::vector<std::size_t> sent;  // the connection's writes, in order
  };
  const std::size_t threads = ThreadsAtRest();
  for (const Case& c : {
           // Small writes collect until the buffer holds 64 KiB or more.
           Case{{8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192},
                {kFlush, 8192}},
           Case{{100, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 5},
                {kFlush + 100, 5}},
           // A large write passes straight through after what came before.
           Case{{100, 65536, 70000, 5}, {65636, 70000, 5}},
           Case{{60000, 70000}, {130000}},
           // Never a full buffer: no thread, one write at the end.
           Case{{10, 20}, {30}},
           Case{{}, {}},
       }) {
    Connected wire;
    std::string expected;
    {
      BufferedConnectionWriter writer(wire.connection);
      for (std::size_t i = 0; i < c.writes.size(); ++i) {
        const std::string data = Bytes(c.writes[i], static_cast<char>('!' + i));
        writer.Write(data);
        expected += data;
      }
      writer.Flush();
      // Everything is on the connection once Flush returns.
      EXPECT_EQ(wire.record->write_sizes, c.sent);
      EXPECT_TRUE(wire.record->written == expected);
      EXPECT_EQ(ThreadCount(), threads);
    }
  }
}

// A copy of `total` bytes in 8 KiB writes over a connection that fails at
// `fail_at`; the bytes handed over before the failure surfaced, and it.
struct FailedCopy {
  std::size_t handed = 0;
  std::exception_ptr error;
};

FailedCopy CopyOver(BufferedConnectionWriter& writer, std::size_t total) {
  FailedCopy copy;
  const std::string chunk = Bytes(8192, 'a');
  try {
    while (copy.handed < total) {
      writer.Write(chunk);
      copy.handed += chunk.size();
    }
    writer.Flush();
  } catch (...) {
    copy.error = std::current_exception();
  }
  return copy;
}

TEST(BufferedConnectionWriterTest, AConnectionFailureStopsTheCopySoon) {
  const std::size_t threads = ThreadsAtRest();
  for (bool timeout : {false, true}) {
    for (std::size_t fail_at : {std::size_t{10}, std::size_t{200000}}) {
      SCOPED_TRACE(::testing::Message()
                   << "timeout " << timeout << ", at " << fail_at);
      Connected wire(ConnectionScript{.answers = {},
                                      .fail_write_at = fail_at,
                                      .fail_with_timeout = timeout});
      BufferedConnectionWriter writer(wire.connection);
      const FailedCopy copy = CopyOver(writer, 64 << 20);
      ASSERT_TRUE(copy.error);
      // The connection's own error, as it raised it.
      try {
        std::rethrow_exception(copy.error);
      } catch (const errors::TimeoutError& e) {
        EXPECT_TRUE(timeout);
        EXPECT_EQ(e.Message(),
                  "The request timed out after 100 seconds without data.");
      } catch (const HttpRequestError& e) {
        EXPECT_FALSE(timeout);
        EXPECT_EQ(e.Message(), "The connection was reset while writing.");
      }
      // No more than the buffers in use ran ahead of the connection.
      EXPECT_LE(copy.handed,
                fail_at + BufferedConnectionWriter::kBuffers * kFlush);
      EXPECT_EQ(wire.record->written.size(), fail_at);
      // No thread is left, and every later call raises the same error.
      EXPECT_EQ(ThreadCount(), threads);
      EXPECT_THROW(writer.Write("x"), errors::Error);
      EXPECT_THROW(writer.Flush(), errors::Error);
    }
  }
}

TEST(BufferedConnectionWriterTest, AFailureOfTheLastBufferSurfacesAtFlush) {
  Connected wire(
      ConnectionScript{.answers = {}, .fail_write_at = kFlush - 1 + 300 + 100});
  BufferedConnectionWriter writer(wire.connection);
  writer.Write(Bytes(kFlush - 1, 'a'));
  writer.Write(Bytes(300, 'b'));  // fills the first buffer
  writer.Write(Bytes(200, 'c'));  // fails at its 100th byte
  EXPECT_THROW(writer.Flush(), HttpRequestError);
}

TEST(BufferedConnectionWriterTest, AnAnswerThatSaysStopEndsTheWrites) {
  using Answer = BufferedConnectionWriter::Answer;
  const std::size_t threads = ThreadsAtRest();
  constexpr std::size_t kStopAt = 300000;
  // Small writes go out from the sender thread, large ones from the caller;
  // the answer is found by a look between writes, or it cuts a write that
  // waits short.
  for (std::size_t write_size : {std::size_t{8192}, std::size_t{100000}}) {
    for (bool cuts : {false, true}) {
      SCOPED_TRACE(::testing::Message() << write_size << ", cuts " << cuts);
      Connected wire(ConnectionScript{.answers = {},
                                      .early_answer_at = kStopAt,
                                      .early_answer_cuts_writes = cuts});
      BufferedConnectionWriter writer(wire.connection, [&] {
        return wire.record->written.size() >= kStopAt ? Answer::kStopSending
                                                      : Answer::kNothingYet;
      });
      const FailedCopy copy = CopyOver(writer, 64 << 20);
      ASSERT_TRUE(copy.error);
      EXPECT_THROW(std::rethrow_exception(copy.error), HttpRequestError);
      const std::size_t written = wire.record->written.size();
      if (cuts) {
        EXPECT_EQ(written, kStopAt);
      } else {
        EXPECT_GE(written, kStopAt);
        EXPECT_LE(written, kStopAt + BufferedConnectionWriter::kLookBytes +
                               2 * std::max(write_size, kFlush));
      }
      // Nothing more goes out, every later call refuses, no thread is left.
      EXPECT_THROW(writer.Write("x"), HttpRequestError);
      EXPECT_THROW(writer.Flush(), HttpRequestError);
      EXPECT_EQ(wire.record->written.size(), written);
      EXPECT_EQ(ThreadCount(), threads);
    }
  }
}

TEST(BufferedConnectionWriterTest, AnAnswerLookedAtEnoughIsAskedNoMore) {
  using Answer = BufferedConnectionWriter::Answer;
  // Pieces of 8 KiB are first looked at when the answer cuts a write short;
  // a piece of 1 MiB is looked at before it goes, and then cut.
  for (std::size_t piece : {std::size_t{8192}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    Connected wire(ConnectionScript{.answers = {},
                                    .early_answer_at = 700000,
                                    .early_answer_cuts_writes = true});
    int asked = 0;
    const std::string expected(4 << 20, 'a');
    {
      BufferedConnectionWriter writer(wire.connection, [&] {
        ++asked;
        return Answer::kLookedEnough;
      });
      for (std::size_t at = 0; at < expected.size(); at += piece) {
        writer.Write(std::string_view(expected).substr(at, piece));
      }
      writer.Flush();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(wire.record->written == expected);
  }
}

TEST(BufferedConnectionWriterTest, LeavingEarlySendsWhatWasHandedOver) {
  const std::size_t threads = ThreadsAtRest();
  Connected wire;
  {
    BufferedConnectionWriter writer(wire.connection);
    for (int i = 0; i < 20; ++i) writer.Write(Bytes(8192, 'a'));
    // Gone without Flush, as when the body's source failed: the two full
    // buffers go out, the 32 KiB still collecting do not.
  }
  EXPECT_EQ(wire.record->write_sizes,
            (std::vector<std::size_t>{kFlush, kFlush}));
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
}  // namespace repkit::http
