// Tests of the system-call wrappers: retries after interruptions only, whole
// writes through short writes and failures, waits that end at the deadline
// or when a descriptor is ready and outlast interruptions, and random fills.
#include "platform/io/system_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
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

using Clock = std::chrono::steady_clock;

// A pipe whose ends close with the test.
struct TestPipe {
  TestPipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read = FileDescriptor(fds[0]);
    write = FileDescriptor(fds[1]);
  }
  void Put() const { ASSERT_EQ(WriteAll(write.Get(), "x"), 0); }

  FileDescriptor read;
  FileDescriptor write;
};

// A page that the process may not touch, for calls that must fail with
// EFAULT; the kernel finds it so, and no C++ code reads it.
struct ForbiddenPage {
  ForbiddenPage()
      : address(mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                     0)) {
    EXPECT_NE(address, MAP_FAILED);
  }
  ~ForbiddenPage() { munmap(address, kSize); }

  static constexpr std::size_t kSize = 4096;
  void* address;
};

TEST(PollUntilTest, ReturnsAtOnceForAReadyDescriptor) {
  TestPipe ready;
  ready.Put();
  const auto later = Clock::now() + std::chrono::hours(1);
  EXPECT_EQ(PollUntil(ready.read.Get(), POLLIN, later), 1);
  // Of several entries, those ready are counted and marked.
  TestPipe idle;
  pollfd entries[] = {{idle.read.Get(), POLLIN, 0},
                      {ready.read.Get(), POLLIN, 0},
                      {ready.write.Get(), POLLOUT, 0}};
  EXPECT_EQ(PollUntil(entries, later), 2);
  EXPECT_EQ(entries[0].revents, 0);
  EXPECT_EQ(entries[1].revents, POLLIN);
  EXPECT_EQ(entries[2].revents, POLLOUT);
  // Without a deadline too.
  EXPECT_EQ(PollUntil(entries, std::nullopt), 2);
}

// What the connection's wait relies on: the next call on the descriptor
// reports what happened.
TEST(PollUntilTest, AHangUpOrAnErrorCountsAsReady) {
  const auto later = Clock::now() + std::chrono::hours(1);
  TestPipe hung_up;
  hung_up.write.Close();
  EXPECT_EQ(PollUntil(hung_up.read.Get(), POLLIN, later), 1);
  TestPipe broken;
  broken.read.Close();
  EXPECT_EQ(PollUntil(broken.write.Get(), POLLOUT, later), 1);
}

TEST(PollUntilTest, ReturnsZeroOnceTheDeadlineHasPassed) {
  TestPipe idle;
  const auto deadline = Clock::now() + std::chrono::milliseconds(20);
  EXPECT_EQ(PollUntil(idle.read.Get(), POLLIN, deadline), 0);
  EXPECT_GE(Clock::now(), deadline);
  // A deadline already gone is not polled for, ready or not: the caller's
  // time-out is due.
  TestPipe ready;
  ready.Put();
  EXPECT_EQ(PollUntil(ready.read.Get(), POLLIN, Clock::now()), 0);
  pollfd entry{ready.read.Get(), POLLIN, 0};
  EXPECT_EQ(
      PollUntil(std::span(&entry, 1), Clock::now() - std::chrono::hours(1)), 0);
}

TEST(PollUntilTest, ReportsAFailureWithItsErrno) {
  ForbiddenPage page;
  std::span entries(static_cast<pollfd*>(page.address), 1);
  errno = 0;
  EXPECT_EQ(PollUntil(entries, Clock::now() + std::chrono::hours(1)), -1);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  EXPECT_EQ(PollUntil(entries, std::nullopt), -1);
  EXPECT_EQ(errno, EFAULT);
}

std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1); }

// Counts SIGUSR1 for its lifetime instead of letting it end the process; the
// handler is installed without SA_RESTART, so a signal interrupts the call
// of the thread it is sent to.
class CountedSignal {
 public:
  CountedSignal() {
    struct sigaction action = {};
    action.sa_handler = CountInterruption;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
  }
  ~CountedSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ = {};
};

// True while thread `tid` of this process sleeps in poll(2) or ppoll(2).
bool SleepsInPoll(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return false;  // "running"
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Each signal is sent while the waiting thread sleeps in poll(2), so each
// interrupts the wait; the wait must go on until the descriptor is ready.
TEST(PollUntilTest, AnInterruptionWaitsOn) {
  if (!std::ifstream("/proc/self/task/" + std::to_string(gettid()) +
                     "/syscall")) {
    GTEST_SKIP() << "no /proc to see where a thread sleeps";
  }
  CountedSignal counted;
  TestPipe pipe;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  int result = -2;
  std::thread waiter([&] {
    tid = gettid();
    result = PollUntil(pipe.read.Get(), POLLIN,
                       Clock::now() + std::chrono::hours(1));
    done = true;
  });
  for (int sent = 0; sent < 3 && !done; ++sent) {
    while (!done && (tid == 0 || !SleepsInPoll(tid))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done) break;
    const int before = interruptions;
    pthread_kill(waiter.native_handle(), SIGUSR1);
    while (interruptions == before) std::this_thread::yield();
  }
  EXPECT_FALSE(done) << "the wait ended at an interruption: " << result;
  pipe.Put();
  waiter.join();
  EXPECT_EQ(result, 1);
}

bool AllZero(const unsigned char* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size,
                     [](unsigned char b) { return b == 0; });
}

TEST(FillRandomTest, FillsTheBytesAfreshEachTime) {
  std::array<unsigned char, 16> first{};
  std::array<unsigned char, 16> second{};
  ASSERT_EQ(FillRandom(first), 0);
  ASSERT_EQ(FillRandom(second), 0);
  // Each of these fails by chance once in 2^128 runs.
  EXPECT_FALSE(AllZero(first.data(), first.size()));
  EXPECT_NE(first, second);
  EXPECT_EQ(FillRandom({}), 0);
}

// Past 256 bytes getrandom(2) comes back short when a signal arrives during
// the call (and on kernels before 5.18 past 32 MiB in any case), so a large
// fill under a stream of signals takes many calls; the tail is where a fill
// that stopped early leaves zeros. Whether a signal lands inside a call is
// up to the scheduler; the fill must be whole either way.
TEST(FillRandomTest, FillsALargeBufferWholeThroughInterruptions) {
  CountedSignal counted;
  constexpr std::size_t kBlock = 4096;
  std::vector<unsigned char> bytes(std::size_t{8} << 20, 0);
  std::atomic<bool> done{false};
  int result = -1;
  std::thread filler([&] {
    result = FillRandom(bytes);
    done = true;
  });
  while (!done) {
    pthread_kill(filler.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  filler.join();
  ASSERT_EQ(result, 0);
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    // A block of random zeros comes once in 2^32768.
    if (AllZero(bytes.data() + at, kBlock)) {
      ADD_FAILURE() << "the block at " << at << " was not filled";
      break;
    }
  }
}

TEST(FillRandomTest, ReportsAFailureWithItsErrno) {
  ForbiddenPage page;
  EXPECT_EQ(FillRandom({static_cast<unsigned char*>(page.address),
                        ForbiddenPage::kSize}),
            EFAULT);
}

}  // namespace
}  // namespace repkit::io
