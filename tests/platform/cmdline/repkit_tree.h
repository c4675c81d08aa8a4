// The program's command tree, rebuilt for the tests with actions that only
// record what they were given.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmdline/invocation.h"
#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"
#include "platform/io/console.h"

namespace repkit::cmdline::testing {

// The promise is fulfilled before the future is handed out, so the invocation gets the result
// without waiting on anything.
inline std::future<int> Ready(int value) {
  std::promise<int> promise;
  promise.set_value(value);
  return promise.get_future();
}

// Mirrors the program's commands: upload <filepath>, publish, auth <token> and remove
// <package-name> [-s|--staged]. Each action records its command name and what it parsed into the
// fields below.
struct RepkitTree {
  Argument filepath{"filepath"};
  Command upload{"upload", "Upload a apt package"};
  Command publish{"publish", "Publish pending package"};
  Argument token{"token"};
  Command auth{"auth", "Authorize with token"};
  Argument package_name{"package-name"};
  // The lambda supplies false, so GetValue(staged) is false whenever the option is absent.
  Option staged{"staged",
                {"-s", "--staged"},
                "Remove the staged (unpublished) package",
                [] { return false; }};
  Command remove{"remove", "Remove a package"};
  RootCommand root{"Repkit", "/usr/local/bin/repkit"};

  // What the last action saw.
  std::string ran;
  // Publish leaves value as the previous action set it, so it is only meaningful after upload,
  // auth or remove.
  std::optional<std::string> value;
  bool staged_value = false;

  RepkitTree() {
    upload.AddArgument(filepath);
    upload.SetAction([this](const ParseResult& result, CancellationToken) {
      ran = "upload";
      value = result.GetValue(filepath);
      return Ready(0);
    });
    publish.SetAction([this](const ParseResult&, CancellationToken) {
      ran = "publish";
      return Ready(0);
    });
    auth.AddArgument(token);
    auth.SetAction([this](const ParseResult& result, CancellationToken) {
      ran = "auth";
      value = result.GetValue(token);
      return Ready(0);
    });
    remove.AddOption(staged);
    remove.AddArgument(package_name);
    remove.SetAction([this](const ParseResult& result, CancellationToken) {
      ran = "remove";
      value = result.GetValue(package_name);
      staged_value = result.GetValue(staged);
      // Remove's action returns a deferred future with no value, whose body runs only when the
      // invocation waits on it.
      return std::async(std::launch::deferred, [] {});
    });
    root.AddCommand(upload);
    root.AddCommand(publish);
    root.AddCommand(auth);
    root.AddCommand(remove);
  }
};

}  // namespace repkit::cmdline::testing
