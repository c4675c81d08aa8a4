// A program whose only action runs until it is cancelled or a time has
// passed, so that tests can interrupt it as a user would.
//
//   signal_probe <grace-ms> wait <ms>      the action ignores cancellation
//   signal_probe <grace-ms> cancel <ms>    the action returns 3 once cancelled
//
// The action writes "started" first, so that the test knows signals are
// being caught.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdline/invocation.h"
#include "platform/cmdline/parser.h"
#include "platform/io/console.h"

int main(int argc, char** argv) {
  using namespace repkit;
  if (argc != 4) return 64;
  const std::chrono::milliseconds grace(std::atoi(argv[1]));
  const std::string mode = argv[2];
  const std::chrono::milliseconds duration(std::atoi(argv[3]));

  io::StdConsole console;
  cmdline::Command run("run", "Run until told otherwise");
  run.SetAction(
      [&](const cmdline::ParseResult&, cmdline::CancellationToken token) {
        console.Out("started\n");
        int code = 0;
        if (mode == "cancel") {
          code = token.WaitFor(duration) ? 3 : 0;
        } else {
          std::this_thread::sleep_for(duration);
        }
        std::promise<int> done;
        done.set_value(code);
        return done.get_future();
      });
  cmdline::RootCommand root("Signal probe", argv[0]);
  root.AddCommand(run);
  cmdline::ParseResult result = cmdline::Parse(root, {"run"});
  cmdline::InvocationSettings settings;
  settings.grace_period = grace;
  return cmdline::Invoke(result, console, settings);
}
