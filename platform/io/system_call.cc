// The whole-buffer write over write(2), the deadline wait over poll(2) and
// the random fill over getrandom(2).
#include "platform/io/system_call.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace repkit::io {
namespace {

// poll(2) takes its time-out as an int of milliseconds; a longer wait is
// made of several.
constexpr std::int64_t kLongestPollMilliseconds = 1'000'000'000;

}  // namespace

int WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written =
        RetryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int PollUntil(
    std::span<pollfd> entries,
    std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounded up, so that a poll that runs out has reached the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      timeout = static_cast<int>(
          std::min<std::int64_t>(left.count(), kLongestPollMilliseconds));
    }
    const int ready =
        ::poll(entries.data(), static_cast<nfds_t>(entries.size()), timeout);
    if (ready > 0) return ready;
    if (ready < 0 && errno != EINTR) return -1;
    // Interrupted, or a part of a long wait ran out: the time left is worked
    // out anew.
  }
}

int PollUntil(int fd, short events,
              std::chrono::steady_clock::time_point deadline) noexcept {
  pollfd entry{fd, events, 0};
  return PollUntil(std::span(&entry, 1), deadline);
}

int FillRandom(std::span<unsigned char> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t got = RetryOnEintr(
        [&] { return ::getrandom(bytes.data(), bytes.size(), 0); });
    if (got < 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return 0;
}

}  // namespace repkit::io
