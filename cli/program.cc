// Program: the command tree (upload, publish, auth, remove) and the actions
// that read the token, call the service client and print its answers.
#include "cli/program.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "cli/progress_printer.h"
#include "cli/token_store.h"
#include "cli/version.h"
#include "client/repkit_client.h"
#include "platform/async/ready_future.h"
#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"
#include "platform/errors/error.h"

namespace repkit::cli {
namespace {

using cmdline::CancellationToken;
using cmdline::ParseResult;

std::string RequireToken() {
  std::optional<std::string> token = GetToken();
  if (!token) throw errors::Error("No token found.");
  return std::move(*token);
}

}  // namespace

std::string Program::VersionText() { return REPKIT_VERSION; }

int Program::Run(const std::vector<std::string>& args, io::Console& console,
                 const cmdline::InvocationSettings& settings) {
  cmdline::Argument filepath("filepath");
  cmdline::Command upload("upload", "Upload a apt package");
  upload.AddArgument(filepath);
  upload.SetAction([&](const ParseResult& result, CancellationToken) {
    return async::RunReady([&] {
      const std::string token = RequireToken();
      const std::optional<std::string> path = result.GetValue(filepath);
      if (!path) throw errors::Error("No package provided.");
      RepkitClient client(token);
      const std::string text =
          client
              .UploadPackageAsync(
                  *path,
                  [&](float fraction) { PrintProgress(console, fraction); })
              .get();
      console.OutLine(text);
      return 0;
    });
  });

  cmdline::Command publish("publish", "Publish pending package");
  publish.SetAction([&](const ParseResult&, CancellationToken) {
    return async::RunReady([&] {
      RepkitClient client(RequireToken());
      console.OutLine(client.PublishPackageAsync().get());
      return 0;
    });
  });

  cmdline::Argument token_argument("token");
  cmdline::Command auth("auth", "Authorize with token");
  auth.AddArgument(token_argument);
  auth.SetAction([&](const ParseResult& result, CancellationToken) {
    return async::RunReady([&] {
      const std::optional<std::string> token = result.GetValue(token_argument);
      if (!token) throw errors::Error("No token provided.");
      SaveToken(*token);
      console.OutLine("Token saved");
      return 0;
    });
  });

  cmdline::Argument package_name("package-name");
  cmdline::Option staged("staged", {"-s", "--staged"},
                         "Remove the staged (unpublished) package",
                         [] { return false; });
  cmdline::Command remove("remove", "Remove a package");
  remove.AddOption(staged);
  remove.AddArgument(package_name);
  remove.SetAction([&](const ParseResult& result, CancellationToken) {
    return async::RunReady([&] {
      const std::optional<std::string> name = result.GetValue(package_name);
      if (!name) throw errors::Error("No package name provided");
      const bool from_staged = result.GetValue(staged);
      RepkitClient client(RequireToken());
      console.OutLine("");
      const std::vector<std::string> names{*name};
      const std::string text =
          from_staged ? client.RemoveIncomingPackagesAsync(names).get()
                      : client.RemovePooledPackagesAsync(names).get();
      console.OutLine(text);
    });
  });

  cmdline::RootCommand root("Repkit");
  root.AddCommand(upload);
  root.AddCommand(publish);
  root.AddCommand(auth);
  root.AddCommand(remove);

  const ParseResult result = cmdline::Parse(root, args);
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
