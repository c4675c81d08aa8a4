// The streaming reader of a file: opened for reading only, shared with other
// readers through the shared form of flock, and read through a read-ahead
// buffer. Failures raise the errors of file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/file.h"

namespace repkit::io {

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
