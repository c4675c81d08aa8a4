// What several fuzz targets share: a check that ends the run, and a private
// scratch directory for targets that read files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace repkit::fuzz {

// Aborts, which the fuzzer reports with the input, when a promise is broken.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// Makes a directory of its own for this run, removed at exit, and returns
// its path. It lies in memory where there is a tmpfs: a disk's file system
// flushes a rewritten file at every close, which would slow each run down.
inline const std::string& MakeScratchDirectory(const char* name) {
  static std::string directory =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" +
      name + "-XXXXXX";
  Check(mkdtemp(directory.data()) != nullptr);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  return directory;
}

}  // namespace repkit::fuzz
