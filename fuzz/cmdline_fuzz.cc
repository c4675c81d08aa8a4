// Fuzzes the command-line parser, the help layout and the response-file
// splitter: the input's first byte is the terminal width (0 for none), the
// rest is split at NUL bytes into arguments. "@r" reads the last argument as
// a response file, "@e..." fails to read, any other file is missing.
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/help.h"
#include "platform/cmdline/invocation.h"
#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"
#include "platform/errors/error.h"
#include "platform/io/console.h"

namespace {

using namespace repkit::cmdline;

// A tree with each kind of symbol: commands with and without arguments, a
// flag with a bare name and bundled aliases, an argument with a default, and
// a command under a command.
struct FuzzTree {
  Argument path{"path"};
  Command send{"send", "Send a file"};
  Command status{"status", "Show the status"};
  Argument name{"name"};
  Option keep{"keep", {"-k", "--keep"}, "Keep a copy", [] { return false; }};
  Option quiet{"--quiet", {"-q"}, "Say nothing"};
  Command drop{"drop", "Drop an entry"};
  Argument target{"target", "Where to"};
  Command group{"group", "Grouped commands"};
  Command move{"move", "Move an entry"};
  RootCommand root{"Fuzz tool", "/usr/bin/fuzz-tool"};

  FuzzTree() {
    const Command::CompletingAction done = [](const ParseResult&,
                                              CancellationToken) {
      return std::async(std::launch::deferred, [] {});
    };
    send.AddArgument(path);
    send.SetAction(done);
    status.SetAction(done);
    drop.AddOption(keep);
    drop.AddOption(quiet);
    drop.AddArgument(name);
    drop.SetAction(done);
    target.SetDefaultValue("here");
    move.AddArgument(target);
    move.SetAction(done);
    group.AddCommand(move);
    for (Command* command : {&send, &status, &drop, &group}) {
      root.AddCommand(*command);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace repkit;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t width = 0;
  if (!input.empty()) {
    width = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
  }
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::string response_file = args.back();
  cmdline::SplitResponseFile(input);
  for (const std::string& word : cmdline::SplitCommandLine(input)) {
    cmdline::WrapText(word, width);
  }

  FuzzTree tree;
  cmdline::ParseSettings parse_settings;
  parse_settings.read_response_file = [&](const std::string& path) {
    if (path == "r") return response_file;
    if (path.starts_with('e')) throw errors::IoError("Unreadable.");
    throw errors::FileNotFoundError("Could not find file.");
  };
  cmdline::ParseResult result = cmdline::Parse(tree.root, args, parse_settings);

  io::MemoryConsole console;
  console.terminal = width != 0;
  console.width = width;
  cmdline::InvocationSettings settings;
  settings.version = "1.3.1+fuzz";
  settings.handle_signals = false;
  cmdline::Invoke(result, console, settings);
  return 0;
}
