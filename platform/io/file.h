// Files: existence tests, directory creation, the owner of a descriptor, and
// the errors of failed system calls, which raise the errors of
// platform/errors with the messages users know from the file system ("Could
// not find file '...'.", "Access to the path '...' is denied."). Whole files
// as text are whole_file.h's, the streaming reader read_only_file.h's.
#pragma once

#include <string>
#include <string_view>

namespace repkit::io {

bool FileExists(
    std::string_view path);  // a regular (or other non-directory) file
bool DirectoryExists(std::string_view path);

// Creates the directory and every missing one above it (mode 0777 less umask).
void CreateDirectories(std::string_view path);

// Raises the error that describes a failed system call on `path`.
[[noreturn]] void ThrowForErrno(int error_number, std::string_view path);

// A move-only owner of a file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int Get() const noexcept { return fd_; }
  int Release() noexcept;
  void Close() noexcept;
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace repkit::io
