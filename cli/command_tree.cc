// The command tree: the symbols in help order, and the one scaffold that
// turns each command's action into the action frame's form.
#include "cli/command_tree.h"

#include <utility>

#include "platform/async/ready_future.h"
#include "platform/cmdline/parser.h"

namespace repkit::cli {
namespace {

// The frame's action for `body`, which takes the parse result: the body
// runs at once (the frame already runs it on a worker thread) and its value
// or error comes back as a ready future.
template <typename Body>
auto Scaffold(Body body) {
  return [body = std::move(body)](const cmdline::ParseResult& result,
                                  const cmdline::CancellationToken&) {
    return async::RunReady([&] { return body(result); });
  };
}

}  // namespace

CommandTree::CommandTree(CommandActions actions, std::string_view program_path)
    : root("Repkit", program_path) {
  upload.AddArgument(filepath);
  upload.SetAction(Scaffold([this, action = std::move(actions.upload)](
                                const cmdline::ParseResult& result) {
    return action(result.GetValue(filepath));
  }));

  publish.SetAction(
      Scaffold([action = std::move(actions.publish)](
                   const cmdline::ParseResult&) { return action(); }));

  auth.AddArgument(token);
  auth.SetAction(Scaffold([this, action = std::move(actions.auth)](
                              const cmdline::ParseResult& result) {
    return action(result.GetValue(token));
  }));

  remove.AddOption(staged);
  remove.AddArgument(package_name);
  remove.SetAction(Scaffold([this, action = std::move(actions.remove)](
                                const cmdline::ParseResult& result) {
    action(result.GetValue(package_name), result.GetValue(staged));
  }));

  root.AddCommand(upload);
  root.AddCommand(publish);
  root.AddCommand(auth);
  root.AddCommand(remove);
}

}  // namespace repkit::cli
