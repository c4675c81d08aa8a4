// Files over POSIX descriptors: the errors of failed system calls, the
// private text writer, and the read-only file with its shared flock.
#include "platform/io/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/path.h"
#include "platform/io/system_call.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace repkit::io {
namespace {

// Large enough that reads of 8 KiB cost one system call per 32 of them.
constexpr std::size_t kReadAheadSize = 256 * 1024;

std::string Quoted(std::string_view path) {
  return "'" + std::string(path) + "'";
}

void RequireNonEmpty(std::string_view path) {
  if (path.empty()) {
    throw errors::ArgumentError("The value cannot be an empty string.", "path");
  }
}

bool StatPath(std::string_view path, struct stat& info) {
  if (path.empty()) return false;
  return ::stat(std::string(path).c_str(), &info) == 0;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  return RetryOnEintr([&] { return ::open(path.c_str(), flags, mode); });
}

// Reads up to `size` bytes with one read(2), retrying interruptions.
std::size_t ReadOnce(int fd, char* buffer, std::size_t size,
                     const std::string& path) {
  const ssize_t got = RetryOnEintr([&] { return ::read(fd, buffer, size); });
  if (got < 0) {
    const int error = errno;
    throw errors::IoError(std::system_category().message(error) + " : " +
                          Quoted(path));
  }
  return static_cast<std::size_t>(got);
}

[[noreturn]] void ThrowNotSeekable() {
  throw errors::NotSupportedError("Stream does not support seeking.");
}

// A new owner-only file under an unpredictable name, removed when it goes
// unless it was renamed into place. Failures are raised against the path it
// stands in for.
class TemporaryFile {
 public:
  static TemporaryFile CreateBeside(const std::string& target) {
    const std::string name = target.substr(target.rfind('/') + 1);
    const std::string prefix =
        JoinPath(DirectoryName(target), "." + name + ".");
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      std::string path = prefix + RandomSuffix(random) + ".tmp";
      FileDescriptor fd(OpenRetrying(
          path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd) {
        // The umask can only narrow 0600; this keeps it exactly so.
        if (::fchmod(fd.Get(), 0600) != 0) {
          const int error = errno;
          ::unlink(path.c_str());
          ThrowForErrno(error, target);
        }
        return TemporaryFile(std::move(fd), std::move(path), target);
      }
      if (errno != EEXIST || attempt == 100) ThrowForErrno(errno, target);
    }
  }

  TemporaryFile(TemporaryFile&&) = default;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int Fd() const noexcept { return fd_.Get(); }

  // Closes the file (where delayed write errors show) and renames it over
  // the target.
  void RenameOverTarget() {
    if (::close(fd_.Release()) != 0 && errno != EINTR) {
      ThrowForErrno(errno, target_);
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      ThrowForErrno(errno, target_);
    }
    path_.clear();
  }

 private:
  TemporaryFile(FileDescriptor fd, std::string path, std::string target)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        target_(std::move(target)) {}

  static std::string RandomSuffix(std::random_device& random) {
    std::string suffix;
    for (int i = 0; i < 4; ++i) {
      for (std::uint32_t bits = random(), n = 0; n < 4; ++n, bits >>= 8) {
        suffix += text::kLowerHexDigits[bits & 0xF];
        suffix += text::kLowerHexDigits[(bits >> 4) & 0xF];
      }
    }
    return suffix;
  }

  FileDescriptor fd_;
  std::string path_;  // empty once renamed
  std::string target_;
};

}  // namespace

void ThrowForErrno(int error_number, std::string_view path) {
  const std::string quoted = Quoted(path);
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
  RequireNonEmpty(path);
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

std::string ReadAllText(std::string_view path) {
  ReadOnlyFile file = ReadOnlyFile::Open(path);
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    std::size_t got = file.Read(chunk, sizeof chunk);
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  return DecodeText(bytes);
}

std::string DecodeText(std::string_view bytes) {
  text::Encoding encoding = text::Encoding::kUtf8;
  if (auto bom = text::DetectBom(bytes, /*with_utf32_be=*/true)) {
    encoding = bom->encoding;
    bytes.remove_prefix(bom->length);
  }
  return text::Decode(bytes, encoding);
}

void WriteAllTextPrivate(std::string_view path, std::string_view text) {
  RequireNonEmpty(path);
  const std::string full = GetFullPath(path);
  // A new file beside the old one, renamed over it once it is whole and on
  // disk: readers and concurrent writers see either file entire, a failure
  // leaves the old one as it was, and a link at `path` is replaced rather
  // than followed. It is private from the moment it exists.
  TemporaryFile temporary = TemporaryFile::CreateBeside(full);
  if (const int error = WriteAll(temporary.Fd(), text); error != 0) {
    ThrowForErrno(error, full);
  }
  if (RetryOnEintr([&] { return ::fsync(temporary.Fd()); }) != 0) {
    ThrowForErrno(errno, full);
  }
  temporary.RenameOverTarget();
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

ReadOnlyFile::ReadOnlyFile(FileDescriptor fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

ReadOnlyFile ReadOnlyFile::Open(std::string_view path) {
  RequireNonEmpty(path);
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
    throw errors::IoError("The process cannot access the file " + Quoted(full) +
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
