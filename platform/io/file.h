// Files: existence tests, directory creation, whole-file text reading and
// writing, and a read-only file with a shared advisory lock. Failures raise
// the errors of platform/errors with the messages users know from the file
// system ("Could not find file '...'.", "Access to the path '...' is denied.").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace repkit::io {

bool FileExists(
    std::string_view path);  // a regular (or other non-directory) file
bool DirectoryExists(std::string_view path);

// Creates the directory and every missing one above it (mode 0777 less umask).
void CreateDirectories(std::string_view path);

// Reads a whole file as text: UTF-8 unless a byte-order mark of UTF-8,
// UTF-16 (either order) or UTF-32 (either order) names another encoding;
// the mark is not part of the text.
std::string ReadAllText(std::string_view path);

// The text that ReadAllText makes of a file's bytes.
std::string DecodeText(std::string_view bytes);

// Writes the whole file so that it is readable and writable by its owner only
// before any byte is written: the text goes into a new file in the same
// directory, which is synced and renamed over `path`. Afterwards `path` is a
// regular file holding exactly `text`; a symbolic link that stood there is
// replaced, its target untouched. On failure the new file is removed and
// whatever stood at `path` stays as it was.
void WriteAllTextPrivate(std::string_view path, std::string_view text);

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

// A file opened for reading only, shared with other readers: it holds the
// shared form of flock when it could be taken, and refuses to open when
// another holder has the exclusive form. Reads are served from a read-ahead
// buffer so that small reads do not each cost a system call.
class ReadOnlyFile {
 public:
  // `path` is made absolute first; failures name the absolute path.
  static ReadOnlyFile Open(std::string_view path);

  ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept = default;

  const std::string& Path() const noexcept { return path_; }

  // The file's current length; raises NotSupportedError "Stream does not
  // support seeking." when the file cannot seek.
  std::int64_t Length() const;

  // Reads up to `size` bytes; 0 at the end.
  std::size_t Read(char* buffer, std::size_t size);

  // Reads what Read would, but leaves the bytes where they lie when the
  // read-ahead buffer holds them in one piece, which spares a copy; else
  // they are read into `scratch`. The view holds until the next call on the
  // file or on `scratch`; it is empty at the end.
  std::string_view ReadView(std::size_t size, std::vector<char>& scratch);

  // The position of the next byte that Read returns.
  std::int64_t Position() const noexcept { return position_; }
  void Seek(std::int64_t position);

  void Close() noexcept;
  bool IsOpen() const noexcept { return static_cast<bool>(fd_); }

 private:
  ReadOnlyFile(FileDescriptor fd, std::string path);

  FileDescriptor fd_;
  std::string path_;
  std::string buffer_;
  std::size_t buffer_begin_ = 0;
  std::size_t buffer_end_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace repkit::io
