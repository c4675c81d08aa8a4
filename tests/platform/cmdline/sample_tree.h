// A small command tree of no particular program for the tests of the
// command-line layer, with actions that only record what they were given.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"

namespace repkit::cmdline::testing {

inline std::future<int> Ready(int value) {
  std::promise<int> promise;
  promise.set_value(value);
  return promise.get_future();
}

// sample copy <source> | list | delete <name> [-f|--force]; delete's action
// only completes.
struct SampleTree {
  Argument source{"source"};
  Command copy{"copy", "Copy a file"};
  Command list{"list", "List the files"};
  Argument name{"name"};
  Option force{"force", {"-f", "--force"}, "Delete even a file in use"};
  Command erase{"delete", "Delete a file"};
  RootCommand root{"Sample", "/usr/bin/sample"};

  // What the last action saw.
  std::string ran;
  std::optional<std::string> value;
  bool force_value = false;

  SampleTree() {
    copy.AddArgument(source);
    copy.SetAction([this](const ParseResult& result, CancellationToken) {
      ran = "copy";
      value = result.GetValue(source);
      return Ready(0);
    });
    list.SetAction([this](const ParseResult&, CancellationToken) {
      ran = "list";
      return Ready(0);
    });
    erase.AddOption(force);
    erase.AddArgument(name);
    erase.SetAction([this](const ParseResult& result, CancellationToken) {
      ran = "delete";
      value = result.GetValue(name);
      force_value = result.GetValue(force);
      return std::async(std::launch::deferred, [] {});
    });
    root.AddCommand(copy);
    root.AddCommand(list);
    root.AddCommand(erase);
  }
};

}  // namespace repkit::cmdline::testing
