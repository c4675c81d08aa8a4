// Fuzzes response files as the parser reads them: the input is the file "r"
// in a private working directory, read by the parser's own reader when it
// meets "@r" (so a file naming "@r" includes itself). Splitting never leaves
// a line break inside a word, and a file without "@" words parses exactly
// like its words typed on the command line.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"
#include "platform/io/file.h"
#include "platform/io/whole_file.h"

namespace {

using namespace repkit::cmdline;

using repkit::fuzz::Check;

// One command with an argument and a flag.
struct Tree {
  Argument item{"item"};
  Option all{"all", {"-a", "--all"}, "Every one"};
  Command take{"take", "Take an item"};
  RootCommand root{"Response-file fuzz tool", "/usr/bin/rsp"};

  Tree() {
    take.AddArgument(item);
    take.AddOption(all);
    take.SetAction([](const ParseResult&, CancellationToken) {
      return std::async(std::launch::deferred, [] {});
    });
    root.AddCommand(take);
  }
};

void WriteFile(std::string_view bytes) {
  repkit::io::FileDescriptor file(::creat("r", 0600));
  Check(static_cast<bool>(file));
  Check(::write(file.Get(), bytes.data(), bytes.size()) ==
        static_cast<ssize_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Check(chdir(repkit::fuzz::MakeScratchDirectory("repkit-rsp-fuzz").c_str()) ==
        0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(bytes);

  const std::vector<std::string> words =
      SplitResponseFile(repkit::io::DecodeText(bytes));
  // A directive counts only as the command line's first word, where "@r"
  // stands; "@" words name further files.
  bool comparable = words.empty() || !words.front().starts_with('[');
  for (const std::string& word : words) {
    Check(word.find_first_of("\r\n") == std::string::npos);
    comparable = comparable && !word.starts_with('@');
  }

  static Tree tree;
  const ParseResult from_file = Parse(tree.root, {"@r"});
  if (comparable) {
    const ParseResult typed = Parse(tree.root, words);
    Check(from_file.Errors() == typed.Errors());
    Check(from_file.UnmatchedTokens() == typed.UnmatchedTokens());
    Check(from_file.HelpRequested() == typed.HelpRequested());
    Check(from_file.GetValue(tree.item) == typed.GetValue(tree.item));
    Check(from_file.GetValue(tree.all) == typed.GetValue(tree.all));
  }
  return 0;
}
