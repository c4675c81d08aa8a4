// The process's console over file descriptors 1 and 2, and the locale's
// character set.
#include "platform/io/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/io/system_call.h"

namespace repkit::io {
namespace {

// Unbuffered on purpose: each write must reach the stream at once, and a
// failing stream (a closed pipe) is no reason to fail the program's work.
void WriteIgnoringFailure(int fd, std::string_view bytes) {
  [[maybe_unused]] const int error = WriteAll(fd, bytes);
}

}  // namespace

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

void StdConsole::Out(std::string_view text) {
  std::string bytes = text::Encode(text, encoding_);
  std::lock_guard lock(mutex_);
  WriteIgnoringFailure(STDOUT_FILENO, bytes);
}

void StdConsole::Err(std::string_view text) {
  std::string bytes = text::Encode(text, encoding_);
  std::lock_guard lock(mutex_);
  WriteIgnoringFailure(STDERR_FILENO, bytes);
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

std::optional<std::string> MemoryConsole::Env(std::string_view name) const {
  if (name == "NO_COLOR") return no_color;
  return std::nullopt;
}

}  // namespace repkit::io
