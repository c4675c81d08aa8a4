// The whole-buffer write over write(2).
#include "platform/io/system_call.h"

#include <unistd.h>

#include <cstddef>

namespace repkit::io {

int WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written =
        RetryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace repkit::io
