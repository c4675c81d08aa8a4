// Path text operations and the home directory.
#include "platform/io/path.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors/error.h"

namespace repkit::io {

// first is not empty past this point, so back() has a character to read; JoinPath("a", "b") and
// JoinPath("a/", "b") both give "a/b".
std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  std::string joined(first);
  if (joined.back() != '/') joined += '/';
  joined += second;
  return joined;
}

std::string BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string DirectoryName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view directory = path.substr(0, slash);
  // Runs of "/" before the last name are trimmed too: "a//b" gives "a", and "//x" trims to nothing
  // and so gives "/".
  while (!directory.empty() && directory.back() == '/') {
    directory.remove_suffix(1);
  }
  return directory.empty() ? std::string("/") : std::string(directory);
}

namespace {

// Starts with 256 bytes and doubles while getcwd answers ERANGE; any other failure raises IoError
// naming the working directory.
std::string WorkingDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd leaves a terminated string in a buffer that may be larger, so the size is cut back
      // to the text's length.
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) {
      // errno is copied before the message is built, as the calls that build it may change errno.
      int error = errno;
      throw errors::IoError(std::system_category().message(error) +
                            " : 'the working directory'");
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string GetFullPath(std::string_view path) {
  if (path.empty()) {
    throw errors::ArgumentError("The value cannot be an empty string.", "path");
  }
  std::string absolute = path.front() == '/'
                             ? std::string(path)
                             : JoinPath(WorkingDirectory(), path);
  // The segments are views into absolute, which lives until full has been built from them.
  std::vector<std::string_view> segments;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    // "/a/./b/../c" keeps a, keeps b, drops b at "..", keeps c, and gives "/a/c"; "/.." leaves no
    // segments and gives "/".
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Above the root there is only the root.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string full;
  for (std::string_view segment : segments) {
    full += '/';
    full += segment;
  }
  // A trailing "/" asks for a directory; keep it so that opening a file
  // through it still fails as the system decides.
  if (full.empty() || path.back() == '/') full += '/';
  return full;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;

  // sysconf answers -1 when it knows no limit; 4096 bytes are used then, doubled while getpwuid_r
  // answers ERANGE.
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint)
                                         : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int error =
        getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // Any other error, or no entry for the user, leaves found null, and the answer falls back to
    // "/".
    if (error != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace repkit::io
