// Whole files as text: reading one decoded by its byte-order mark, and
// writing one that only its owner may read. Failures raise the errors of
// file.h.
#pragma once

#include <string>
#include <string_view>

namespace repkit::io {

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

}  // namespace repkit::io
