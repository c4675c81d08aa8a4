// Fuzzes the token file's reading: whatever bytes the file holds (byte-order
// marks of every kind, invalid sequences, lone surrogates, NUL bytes), the
// token store reads them back as their decoding, valid UTF-8 without the
// mark. HOME is a private directory, so the store's own path is used.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/token_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/io/file.h"
#include "platform/io/path.h"
#include "platform/io/system_call.h"
#include "platform/io/whole_file.h"
#include "platform/text/encoding.h"
#include "platform/text/unicode_text.h"

using repkit::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home =
      repkit::fuzz::MakeScratchDirectory("repkit-token-fuzz");
  Check(setenv("HOME", home.c_str(), 1) == 0);
  repkit::io::CreateDirectories(
      repkit::io::DirectoryName(repkit::cli::GetExpectedPath()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace repkit;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = cli::GetExpectedPath();
  {
    io::FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Check(static_cast<bool>(file));
    Check(io::WriteAll(file.Get(), bytes) == 0);
  }

  const std::optional<std::string> token = cli::GetToken();
  Check(token.has_value());
  Check(*token == io::DecodeText(bytes));
  Check(text::SanitizeUtf8(*token) == *token);
  if (!text::DetectBom(bytes, /*with_utf32_be=*/true) &&
      text::SanitizeUtf8(bytes) == bytes) {
    Check(*token == bytes);  // plain UTF-8 comes back as it stands
  }
  return 0;
}
