// Runs a command line through the action frame into a memory console, the
// way the command-line tests do: version "1.3.1+abc123", signals left alone.
#pragma once

#include <string>
#include <vector>

#include "platform/cmdline/invocation.h"
#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"
#include "platform/io/console.h"

namespace repkit::test_support {

struct Output {
  int code;  // and what the console holds after the run:
  std::string out;
  std::string err;
};

inline Output InvokeInMemory(const cmdline::RootCommand& root,
                             const std::vector<std::string>& args,
                             io::MemoryConsole& console) {
  cmdline::ParseResult result = cmdline::Parse(root, args);
  cmdline::InvocationSettings settings;
  settings.version = "1.3.1+abc123";
  settings.handle_signals = false;
  int code = cmdline::Invoke(result, console, settings);
  return {code, console.out, console.err};
}

}  // namespace repkit::test_support
