// What the file operations of this library share and nothing outside it
// uses: how messages quote a path, the check that refuses an empty one, and
// open(2) retried after interruptions.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/io/system_call.h"

namespace repkit::io {

inline std::string QuotedPath(std::string_view path) {
  return "'" + std::string(path) + "'";
}

inline void RequireNonEmptyPath(std::string_view path) {
  if (path.empty()) {
    throw errors::ArgumentError("The value cannot be an empty string.", "path");
  }
}

inline int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  return RetryOnEintr([&] { return ::open(path.c_str(), flags, mode); });
}

}  // namespace repkit::io
