// Tests of the system-call wrappers: retries after interruptions only, and
// whole writes through short writes and failures.
#include "platform/io/system_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/file.h"

namespace repkit::io {
namespace {

// A call that fails with each errno of `errors` in turn, then returns 7.
struct ScriptedCall {
  std::vector<int> errors;
  int calls = 0;
  int operator()() {
    if (static_cast<std::size_t>(calls) < errors.size()) {
      errno = errors[static_cast<std::size_t>(calls++)];
      return -1;
    }
    ++calls;
    return 7;
  }
};

TEST(RetryOnEintrTest, RepeatsInterruptedCallsUntilAnAnswer) {
  ScriptedCall call{{EINTR, EINTR, EINTR}};
  EXPECT_EQ(RetryOnEintr(std::ref(call)), 7);
  EXPECT_EQ(call.calls, 4);
}

TEST(RetryOnEintrTest, ReturnsOtherFailuresWithTheirErrno) {
  ScriptedCall call{{EINTR, EACCES}};
  EXPECT_EQ(RetryOnEintr(std::ref(call)), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(call.calls, 2);
}

TEST(RetryOnEintrTest, KeepsTheResultType) {
  const ssize_t result = RetryOnEintr([] { return ssize_t{1} << 40; });
  EXPECT_EQ(result, ssize_t{1} << 40);
}

TEST(WriteAllTest, WritesEveryByteThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FileDescriptor read_end(fds[0]);
  FileDescriptor write_end(fds[1]);
  // Far more than a pipe holds, so the writes come back short.
  std::string bytes(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 % 251);
  }
  std::string received;
  std::thread reader([&] {
    char chunk[1000];
    ssize_t got;
    while ((got = read(read_end.Get(), chunk, sizeof chunk)) > 0) {
      received.append(chunk, static_cast<std::size_t>(got));
    }
  });
  EXPECT_EQ(WriteAll(write_end.Get(), bytes), 0);
  write_end.Close();
  reader.join();
  EXPECT_EQ(received, bytes);
}

TEST(WriteAllTest, ReportsTheErrnoOfAFailedWrite) {
  FileDescriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(WriteAll(full.Get(), "text"), ENOSPC);
  EXPECT_EQ(WriteAll(-1, "text"), EBADF);
}

TEST(WriteAllTest, WritesNothingForNoBytes) { EXPECT_EQ(WriteAll(-1, ""), 0); }

}  // namespace
}  // namespace repkit::io
