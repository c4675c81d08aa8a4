// Interrupts and termination requests while an action runs, against a real
// process, and the dispositions around an action in this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/cmdline/invocation.h"
#include "platform/io/console.h"
#include "tests/platform/cmdline/sample_tree.h"

// Passed to posix_spawn so that the probe inherits this process's environment.
extern char** environ;

namespace repkit::cmdline {
namespace {

// The code is -1 when the probe did not exit normally.
struct Exit {
  int code;
  std::string out;
};

// Starts the probe, waits for its action to start, sends `signal_number`,
// and collects what it wrote and its exit code.
Exit SignalProbe(std::vector<std::string> args, int signal_number) {
  // The probe's standard output becomes the pipe's write end, and the probe closes its copy of the
  // read end.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The probe's path becomes both the file to run and argv[0].
  args.insert(args.begin(), SIGNAL_PROBE_PATH);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which live until the spawn has returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read returns 0 once the probe exits and its end
  // closes.
  close(fds[1]);

  std::string out;
  char buffer[256];
  bool signalled = false;
  while (true) {
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    // The signal is sent only once, after "started" shows the action is running with signals
    // caught. Reading then continues to end of file to collect everything the probe wrote.
    if (!signalled && out.find("started\n") != std::string::npos) {
      kill(pid, signal_number);
      signalled = true;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// 130 is 128 plus SIGINT's number, 2, and 143 is 128 plus SIGTERM's, 15. Both are what the frame
// gives once the 100 ms grace runs out.
TEST(SignalTest, ActionOutlivingTheGraceGives130ForAnInterrupt) {
  Exit exit = SignalProbe({"100", "wait", "20000"}, SIGINT);
  EXPECT_EQ(exit.code, 130);
  EXPECT_EQ(exit.out, "started\n");
}

TEST(SignalTest, ActionOutlivingTheGraceGives143ForATerminationRequest) {
  Exit exit = SignalProbe({"100", "wait", "20000"}, SIGTERM);
  EXPECT_EQ(exit.code, 143);
  EXPECT_EQ(exit.out, "started\n");
}

// Within a 20 s grace, cancel mode wakes on the token and returns 3, and wait mode's 300 ms sleep
// finishes and keeps its 0.
TEST(SignalTest, ActionFinishingWithinTheGraceKeepsItsOwnResult) {
  EXPECT_EQ(SignalProbe({"20000", "cancel", "20000"}, SIGINT).code, 3);
  EXPECT_EQ(SignalProbe({"20000", "wait", "300"}, SIGTERM).code, 0);
}

bool DefaultDisposition(int signal_number) {
  struct sigaction current = {};
  // A null new action only reads the current disposition and changes nothing.
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// Dispositions are default before Invoke and again after it, and differ only inside the action.
// With handle_signals off they stay default throughout.
TEST(SignalTest, SignalsAreCaughtOnlyWhileTheActionRuns) {
  testing::SampleTree tree;
  bool caught_during_action = false;
  tree.list.SetAction([&](const ParseResult&, CancellationToken) {
    caught_during_action =
        !DefaultDisposition(SIGINT) && !DefaultDisposition(SIGTERM);
    return testing::Ready(0);
  });
  io::MemoryConsole console;
  ASSERT_TRUE(DefaultDisposition(SIGINT));
  EXPECT_EQ(Invoke(Parse(tree.root, {"list"}), console), 0);
  EXPECT_TRUE(caught_during_action);
  EXPECT_TRUE(DefaultDisposition(SIGINT));
  EXPECT_TRUE(DefaultDisposition(SIGTERM));

  caught_during_action = false;
  InvocationSettings settings;
  settings.handle_signals = false;
  EXPECT_EQ(Invoke(Parse(tree.root, {"list"}), console, settings), 0);
  EXPECT_FALSE(caught_during_action);
}

}  // namespace
}  // namespace repkit::cmdline
