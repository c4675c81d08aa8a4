// Whole files as text: the reader that decodes by the byte-order mark, and
// the private writer with its temporary file renamed into place.
#include "platform/io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/io/file.h"
#include "platform/io/file_support.h"
#include "platform/io/path.h"
#include "platform/io/read_only_file.h"
#include "platform/io/system_call.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace repkit::io {
namespace {

// A new owner-only file under an unpredictable name, removed when it goes
// unless it was renamed into place. Failures are raised against the path it
// stands in for.
class TemporaryFile {
 public:
  static TemporaryFile CreateBeside(const std::string& target) {
    const std::string prefix =
        JoinPath(DirectoryName(target), "." + BaseName(target) + ".");
    for (int attempt = 0;; ++attempt) {
      std::string path = prefix + RandomSuffix(target) + ".tmp";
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

  // 128 random bits as hexadecimal digits: a name that no other writer
  // takes by chance and no other user can guess.
  static std::string RandomSuffix(const std::string& target) {
    unsigned char bytes[16];
    if (const int error = FillRandom(bytes); error != 0) {
      ThrowForErrno(error, target);
    }
    std::string suffix;
    suffix.reserve(2 * sizeof bytes);
    for (unsigned char byte : bytes) {
      suffix += text::kLowerHexDigits[byte >> 4];
      suffix += text::kLowerHexDigits[byte & 0x0F];
    }
    return suffix;
  }

  FileDescriptor fd_;
  std::string path_;  // empty once renamed
  std::string target_;
};

}  // namespace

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
  RequireNonEmptyPath(path);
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

}  // namespace repkit::io
