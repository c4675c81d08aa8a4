// Program: the actions that read the token, call the service client and
// print its answers, run through the command tree.
#include "cli/program.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command_tree.h"
#include "cli/progress_printer.h"
#include "cli/token_store.h"
#include "cli/version.h"
#include "client/repkit_client.h"
#include "platform/async/ready_future.h"
#include "platform/cmdline/parser.h"
#include "platform/errors/error.h"

namespace repkit::cli {
namespace {

std::string RequireToken() {
  std::optional<std::string> token = GetToken();
  if (!token) throw errors::Error("No token found.");
  return std::move(*token);
}

// Writes the service's answer text to standard output as it is decoded,
// piece by piece, so that a large answer is not held again as text.
http::TextSink AnswerTo(io::Console& console) {
  return [&console](std::string_view piece) { console.Out(piece); };
}

// What the commands do: read the token, call the service, print its answer.
CommandActions Actions(io::Console& console) {
  CommandActions actions;
  actions.upload = [&console](const std::optional<std::string>& path) {
    const std::string token = RequireToken();
    if (!path) throw errors::Error("No package provided.");
    RepkitClient client(token);
    client
        .UploadPackageToAsync(
            *path, [&](float fraction) { PrintProgress(console, fraction); },
            AnswerTo(console))
        .get();
    console.Out("\n");
    return 0;
  };
  actions.publish = [&console] {
    RepkitClient client(RequireToken());
    client.PublishPackageToAsync(AnswerTo(console)).get();
    console.Out("\n");
    return 0;
  };
  actions.auth = [&console](const std::optional<std::string>& token) {
    if (!token) throw errors::Error("No token provided.");
    SaveToken(*token);
    console.OutLine("Token saved");
    return 0;
  };
  actions.remove = [&console](const std::optional<std::string>& name,
                              bool from_staged) {
    if (!name) throw errors::Error("No package name provided");
    RepkitClient client(RequireToken());
    console.OutLine("");
    const std::vector<std::string> names{*name};
    if (from_staged) {
      client.RemoveIncomingPackagesToAsync(names, AnswerTo(console)).get();
    } else {
      client.RemovePooledPackagesToAsync(names, AnswerTo(console)).get();
    }
    console.Out("\n");
  };
  return actions;
}

}  // namespace

std::string Program::VersionText() { return REPKIT_VERSION; }

int Program::Run(const std::vector<std::string>& args, io::Console& console,
                 const cmdline::InvocationSettings& settings) {
  CommandTree tree(Actions(console));
  const cmdline::ParseResult result = cmdline::Parse(tree.root, args);
  return cmdline::Invoke(result, console, settings);
}

std::future<void> Program::Main(std::vector<std::string> args) {
  return async::RunReady([&] {
    io::StdConsole console;
    cmdline::InvocationSettings settings;
    settings.version = VersionText();
    const int code = Run(args, console, settings);
    std::exit(code);
  });
}

}  // namespace repkit::cli
