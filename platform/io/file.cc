// Files over POSIX descriptors: the errors of failed system calls, existence
// tests, directory creation and the descriptor owner.
#include "platform/io/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

#include "platform/errors/error.h"
#include "platform/io/file_support.h"
#include "platform/io/path.h"

namespace repkit::io {
namespace {

bool StatPath(std::string_view path, struct stat& info) {
  if (path.empty()) return false;
  return ::stat(std::string(path).c_str(), &info) == 0;
}

}  // namespace

void ThrowForErrno(int error_number, std::string_view path) {
  const std::string quoted = QuotedPath(path);
  switch (error_number) {
    case ENOENT: {
      std::string parent = DirectoryName(path);
      if (DirectoryExists(parent.empty() ? std::string_view(".") : parent)) {
        throw errors::FileNotFoundError("Could not find file " + quoted + ".");
      }
      throw errors::DirectoryNotFoundError(
          "Could not find a part of the path " + quoted + ".");
    }
    case ENOTDIR:
      throw errors::DirectoryNotFoundError(
          "Could not find a part of the path " + quoted + ".");
    case EACCES:
    case EPERM:
    case EISDIR:
      throw errors::AccessDeniedError("Access to the path " + quoted +
                                      " is denied.");
    case ENAMETOOLONG:
      throw errors::PathTooLongError(
          "The path " + quoted +
          " is too long, or a component of the specified path is too long.");
    default:
      throw errors::IoError(std::system_category().message(error_number) +
                            " : " + quoted);
  }
}

bool FileExists(std::string_view path) {
  struct stat info;
  return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat info;
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

void CreateDirectories(std::string_view path) {
  RequireNonEmptyPath(path);
  const std::string full = GetFullPath(path);
  if (DirectoryExists(full)) return;
  // Walk down from the root, making each missing directory on the way.
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = full.find('/', end + 1);
    std::string prefix = full.substr(0, end);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    int error = errno;
    if (error == EEXIST && DirectoryExists(prefix)) continue;
    // A file where a directory above the target must be: the target's path
    // cannot be followed, as open(2) would report it.
    if (error == EEXIST && end != std::string::npos)
      ThrowForErrno(ENOTDIR, full);
    ThrowForErrno(error, prefix);
  }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

int FileDescriptor::Release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::Close() noexcept {
  // close(2) must not be retried on EINTR on Linux: the descriptor is gone.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace repkit::io
