// The process's console over file descriptors 1 and 2, the opening of closed
// standard descriptors, and the locale's character set. The terminal
// database is read in terminfo.cc.
#include "platform/io/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/errors/error.h"
#include "platform/io/system_call.h"
#include "platform/text/unicode_text.h"

namespace repkit::io {

text::Encoding LocaleEncoding() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || text::IsBlank(value)) continue;
    std::string_view locale(value);
    std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) break;
    std::string_view charset = locale.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    std::optional<text::Encoding> found = text::LookupCharset(charset);
    // UTF-7 could not be written back as it stands; treat it as unknown.
    if (found && *found != text::Encoding::kUtf7) return *found;
    break;
  }
  return text::Encoding::kUtf8;
}

StdConsole::StdConsole() : encoding_(LocaleEncoding()) {}

void OpenClosedStandardDescriptors() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the ones below are open.
    const int opened = RetryOnEintr([] { return ::open("/dev/null", O_RDWR); });
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// Writes are unbuffered on purpose: each must reach its stream at once.
void StdConsole::Out(std::string_view text) {
  std::string bytes = text::Encode(text, encoding_);
  std::lock_guard lock(mutex_);
  const int error = WriteAll(STDOUT_FILENO, bytes);
  // EPIPE comes only where SIGPIPE is ignored; a reader that went away is
  // no failure of the program's work, as under the default SIGPIPE.
  if (error != 0 && error != EPIPE) {
    throw errors::IoError("Could not write to standard output: " +
                          std::system_category().message(error) + ".");
  }
}

void StdConsole::Err(std::string_view text) {
  std::string bytes = text::Encode(text, encoding_);
  std::lock_guard lock(mutex_);
  [[maybe_unused]] const int ignored = WriteAll(STDERR_FILENO, bytes);
}

bool StdConsole::IsOutputTerminal() const { return ::isatty(STDOUT_FILENO); }

std::optional<std::size_t> StdConsole::Width() const {
  if (!IsOutputTerminal()) return std::nullopt;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return size.ws_col;
}

std::optional<std::string> StdConsole::Env(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<ColourSequences> StdConsole::Colours() const {
  std::call_once(colours_once_, [this] {
    if (std::optional<std::string> terminal = Env("TERM")) {
      colours_ = TerminfoColours(*terminal);
    }
  });
  return colours_;
}

std::optional<std::string> MemoryConsole::Env(std::string_view name) const {
  if (name == "NO_COLOR") return no_color;
  return std::nullopt;
}

}  // namespace repkit::io
