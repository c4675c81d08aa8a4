// The two wrappers every system call of the program goes through where it
// can be interrupted or can do part of its work: RetryOnEintr repeats a call
// that a signal interrupted, WriteAll writes a whole buffer.
#pragma once

#include <cerrno>
#include <string_view>

namespace repkit::io {

// Calls `call` again for as long as it fails with EINTR (returns -1 with
// errno EINTR) and returns what the last call returned; errno is the last
// call's. For calls that report failure as -1: open, read, write, ftruncate,
// flock, poll without a deadline. Never for close(2), whose descriptor is gone
// after an interruption on Linux.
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

}  // namespace repkit::io
