// The wrappers every system call of the program goes through where it can be
// interrupted, can do part of its work or waits for a deadline: RetryOnEintr
// repeats a call that a signal interrupted, WriteAll writes a whole buffer,
// PollUntil waits on descriptors until a deadline, and FillRandom fills a
// buffer from the kernel's random source.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>

namespace repkit::io {

// Calls `call` again for as long as it fails with EINTR (returns -1 with
// errno EINTR) and returns what the last call returned; errno is the last
// call's. For calls that report failure as -1: open, read, write, ftruncate,
// flock. Never for close(2), whose descriptor is gone after an interruption
// on Linux, nor for a wait with a time-out, whose time left PollUntil works
// out anew.
template <typename Call>
auto RetryOnEintr(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Writes every byte of `bytes` to `fd`, going on after short writes and
// interruptions. Returns 0, or the errno of the write that failed (the bytes
// before it are written).
[[nodiscard]] int WriteAll(int fd, std::string_view bytes) noexcept;

// Waits with poll(2) until one of `entries` is ready (a hang-up or an error
// on it counts, as poll reports them in revents) or `deadline` passes; with
// no deadline, for as long as it takes. An interruption waits on for the
// time left, and no poll is made once the deadline has passed. Returns the
// number of entries ready, 0 at the deadline, or -1 with errno set.
[[nodiscard]] int PollUntil(
    std::span<pollfd> entries,
    std::optional<std::chrono::steady_clock::time_point> deadline) noexcept;

// The same for one descriptor: 1 when `fd` is ready for `events` (or hung up
// or failed), 0 at the deadline, -1 with errno set.
[[nodiscard]] int PollUntil(
    int fd, short events,
    std::chrono::steady_clock::time_point deadline) noexcept;

// Fills `bytes` from getrandom(2), going on after short reads and
// interruptions. Returns 0, or the errno of the call that failed.
[[nodiscard]] int FillRandom(std::span<unsigned char> bytes) noexcept;

}  // namespace repkit::io
