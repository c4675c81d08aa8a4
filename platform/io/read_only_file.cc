// The read-only file: the shared flock taken at opening, reads served from
// the read-ahead buffer, and seeks that land in it without a system call.
#include "platform/io/read_only_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/file_support.h"
#include "platform/io/path.h"
#include "platform/io/system_call.h"

namespace repkit::io {
namespace {

// Large enough that reads of 8 KiB cost one system call per 32 of them.
constexpr std::size_t kReadAheadSize = 256 * 1024;

// Reads up to `size` bytes with one read(2), retrying interruptions.
std::size_t ReadOnce(int fd, char* buffer, std::size_t size,
                     const std::string& path) {
  const ssize_t got = RetryOnEintr([&] { return ::read(fd, buffer, size); });
  if (got < 0) {
    const int error = errno;
    throw errors::IoError(std::system_category().message(error) + " : " +
                          QuotedPath(path));
  }
  return static_cast<std::size_t>(got);
}

[[noreturn]] void ThrowNotSeekable() {
  throw errors::NotSupportedError("Stream does not support seeking.");
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(FileDescriptor fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

ReadOnlyFile ReadOnlyFile::Open(std::string_view path) {
  RequireNonEmptyPath(path);
  std::string full = GetFullPath(path);
  FileDescriptor fd(OpenRetrying(full, O_RDONLY | O_CLOEXEC));
  if (!fd) ThrowForErrno(errno, full);
  struct stat info;
  if (::fstat(fd.Get(), &info) != 0) ThrowForErrno(errno, full);
  if (S_ISDIR(info.st_mode)) ThrowForErrno(EISDIR, full);
  const int locked =
      RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); });
  // Only an exclusive holder refuses us; a file system without flock
  // support (ENOLCK, EINVAL) leaves the file open without the lock.
  if (locked != 0 && errno == EWOULDBLOCK) {
    throw errors::IoError("The process cannot access the file " +
                          QuotedPath(full) +
                          " because it is being used by another process.");
  }
  return ReadOnlyFile(std::move(fd), std::move(full));
}

std::int64_t ReadOnlyFile::Length() const {
  if (!fd_) throw errors::InvalidOperationError("Cannot access a closed file.");
  struct stat info;
  if (::fstat(fd_.Get(), &info) != 0) ThrowForErrno(errno, path_);
  if (S_ISREG(info.st_mode)) return info.st_size;
  if (::lseek(fd_.Get(), 0, SEEK_CUR) < 0) {
    if (errno == ESPIPE) ThrowNotSeekable();
    ThrowForErrno(errno, path_);
  }
  return info.st_size;
}

std::size_t ReadOnlyFile::Read(char* buffer, std::size_t size) {
  if (!fd_) throw errors::InvalidOperationError("Cannot access a closed file.");
  // Fills the whole request unless the file ends, so that a caller reading
  // fixed-size chunks sees the same chunks whatever the read-ahead holds; a
  // short read(2) (a pipe, the end) stops the loop once something is had.
  std::size_t done = 0;
  bool short_read = false;
  while (done < size) {
    if (buffer_begin_ < buffer_end_) {
      std::size_t take = std::min(size - done, buffer_end_ - buffer_begin_);
      std::memcpy(buffer + done, buffer_.data() + buffer_begin_, take);
      buffer_begin_ += take;
      done += take;
      continue;
    }
    if (short_read && done > 0) break;
    std::size_t asked;
    std::size_t got;
    if (size - done >= kReadAheadSize) {
      // A read as large as the buffer gains nothing from a copy. The buffer
      // holds nothing from here on, so a seek cannot land in it.
      buffer_begin_ = buffer_end_ = 0;
      asked = size - done;
      got = ReadOnce(fd_.Get(), buffer + done, asked, path_);
      done += got;
    } else {
      if (buffer_.empty()) buffer_.resize(kReadAheadSize);
      asked = buffer_.size();
      got = ReadOnce(fd_.Get(), buffer_.data(), asked, path_);
      buffer_begin_ = 0;
      buffer_end_ = got;
    }
    if (got == 0) break;
    short_read = got < asked;
  }
  position_ += static_cast<std::int64_t>(done);
  return done;
}

std::string_view ReadOnlyFile::ReadView(std::size_t size,
                                        std::vector<char>& scratch) {
  if (!fd_) throw errors::InvalidOperationError("Cannot access a closed file.");
  if (size == 0) return {};
  if (buffer_begin_ == buffer_end_ && size < kReadAheadSize) {
    // Read would fill the read-ahead buffer and copy from it, and stop
    // there if read(2) came back short.
    if (buffer_.empty()) buffer_.resize(kReadAheadSize);
    const std::size_t got =
        ReadOnce(fd_.Get(), buffer_.data(), buffer_.size(), path_);
    buffer_begin_ = 0;
    buffer_end_ = got;
    if (got < buffer_.size()) size = std::min(size, got);
  }
  if (buffer_end_ - buffer_begin_ >= size) {
    std::string_view view(buffer_.data() + buffer_begin_, size);
    buffer_begin_ += size;
    position_ += static_cast<std::int64_t>(size);
    return view;
  }
  scratch.resize(size);
  return std::string_view(scratch.data(), Read(scratch.data(), size));
}

void ReadOnlyFile::Seek(std::int64_t position) {
  if (!fd_) throw errors::InvalidOperationError("Cannot access a closed file.");
  if (position < 0) {
    throw errors::ArgumentError("Non-negative number required.", "offset");
  }
  // A seek that lands inside the read-ahead buffer needs no system call.
  std::int64_t buffered_start =
      position_ - static_cast<std::int64_t>(buffer_begin_);
  std::int64_t buffered_end =
      position_ + static_cast<std::int64_t>(buffer_end_ - buffer_begin_);
  if (buffer_end_ > 0 && position >= buffered_start &&
      position <= buffered_end) {
    buffer_begin_ = static_cast<std::size_t>(position - buffered_start);
    position_ = position;
    return;
  }
  if (::lseek(fd_.Get(), static_cast<off_t>(position), SEEK_SET) < 0) {
    if (errno == ESPIPE) ThrowNotSeekable();
    ThrowForErrno(errno, path_);
  }
  buffer_begin_ = buffer_end_ = 0;
  position_ = position;
}

void ReadOnlyFile::Close() noexcept {
  fd_.Close();
  buffer_.clear();
  buffer_.shrink_to_fit();
  buffer_begin_ = buffer_end_ = 0;
}

}  // namespace repkit::io
