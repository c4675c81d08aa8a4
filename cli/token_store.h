// The token store: the API token kept in one file under the user's home
// directory, at ~/.config/repkit/token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace repkit::cli {

// The token file's path; reads the environment on every call.
std::string GetExpectedPath();

// Writes the token file, creating the missing directories. The file is
// readable and writable by its owner only before any byte is written, and
// replaces the old one whole (see io::WriteAllTextPrivate): a failure keeps
// the old token, concurrent runs leave one of their tokens entire.
void SaveToken(std::string_view token);

// The token exactly as stored (nothing trimmed), or none when there is no
// token file. An empty file is an empty token.
std::optional<std::string> GetToken();

}  // namespace repkit::cli
