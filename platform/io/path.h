// Paths as text: joining, base and directory names, making a path absolute
// without consulting the file system, and the user's home directory.
#pragma once

#include <string>
#include <string_view>

namespace repkit::io {

// Appends each part after a "/", except where the text so far already ends
// in one; an empty first part is left out altogether.
std::string JoinPath(std::string_view first, std::string_view second);

// The text after the last "/" (the whole path when it holds none).
std::string BaseName(std::string_view path);

// The path up to its last "/", with any trailing "/" removed; empty when
// the path holds no "/". "/x" gives "/".
std::string DirectoryName(std::string_view path);

// A relative path is joined to the working directory; ".", ".." and
// repeated "/" are then resolved as text.
std::string GetFullPath(std::string_view path);

// HOME when set and not empty, else the password-database entry of the
// effective user, else "/".
std::string HomeDirectory();

}  // namespace repkit::io
