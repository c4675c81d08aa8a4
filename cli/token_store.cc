// The token store: path, saving and reading of the token file.
#include "cli/token_store.h"

#include "platform/errors/error.h"
#include "platform/io/file.h"
#include "platform/io/path.h"
#include "platform/io/whole_file.h"

namespace repkit::cli {

// Builds the path in three JoinPath steps, adding ".config", "repkit" and "token" in that order to
// whatever io::HomeDirectory returns.
std::string GetExpectedPath() {
  std::string path = io::HomeDirectory();
  for (const char* part : {".config", "repkit", "token"}) {
    path = io::JoinPath(path, part);
  }
  return path;
}

void SaveToken(std::string_view token) {
  const std::string path = GetExpectedPath();
  const std::string directory = io::DirectoryName(path);
  if (!io::DirectoryExists(directory)) {
    // An empty directory name leaves nothing to create, so the save fails with IoError instead of
    // passing "" to CreateDirectories.
    if (directory.empty()) {
      throw errors::IoError("Could not create directory for token file.");
    }
    io::CreateDirectories(directory);
  }
  io::WriteAllTextPrivate(path, token);
}

std::optional<std::string> GetToken() {
  const std::string path = GetExpectedPath();
  // A missing file means no token rather than an error; errors from ReadAllText are not caught
  // here.
  if (!io::FileExists(path)) return std::nullopt;
  return io::ReadAllText(path);
}

}  // namespace repkit::cli
