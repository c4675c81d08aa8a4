// Tests of the locale's character set, the standard console's writes and
// their failures, the colours from the terminal database, the opening of
// closed standard descriptors, and the memory console.
#include "platform/io/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/file.h"
#include "tests/platform/io/env_guard.h"
#include "tests/support/temp_dir.h"

namespace repkit::io {

// Tests the console layer: how the character set is taken from LC_ALL, LC_MESSAGES and LANG, how
// StdConsole writes to descriptors 1 and 2 and reports failures, how terminal colours are read
// from terminfo descriptions, how OpenClosedStandardDescriptors fills closed descriptors, and what
// MemoryConsole records. The fixtures move descriptors with dup and dup2 and put them back in
// their destructors, and EnvGuard sets or unsets a variable for the scope of a test. The PrintTo
// overloads only make gtest failure messages readable.
void PrintTo(const ColourSequences& colours, std::ostream* os) {
  *os << ::testing::PrintToString(colours.reset) << " then "
      << ::testing::PrintToString(colours.red);
}

namespace {

using testing_support::EnvGuard;

struct LocaleCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  text::Encoding expected;
};
// Prints a null variable as (unset), so a failing case shows which variables were absent rather
// than empty.
void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::vector<std::string>{
      c.lc_all ? c.lc_all : "(unset)",
      c.lc_messages ? c.lc_messages : "(unset)", c.lang ? c.lang : "(unset)"});
}

class LocaleEncodingTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleEncodingTest, TakesTheCharsetOfTheFirstSetVariable) {
  // Each of the three variables is set or unset for every case, so the environment running the
  // tests cannot decide the result.
  EnvGuard lc_all("LC_ALL", GetParam().lc_all);
  EnvGuard lc_messages("LC_MESSAGES", GetParam().lc_messages);
  EnvGuard lang("LANG", GetParam().lang);
  EXPECT_EQ(LocaleEncoding(), GetParam().expected);
}

using text::Encoding;
// The first variable that is set and not blank decides, even one with no charset such as POSIX;
// its charset is matched without regard to case and with any @ modifier removed, and a charset not
// recognized, or none at all, gives UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleEncodingTest,
    testing::Values(
        LocaleCase{nullptr, nullptr, nullptr, Encoding::kUtf8},
        LocaleCase{nullptr, nullptr, "en_US.ISO-8859-1@euro",
                   Encoding::kLatin1},
        LocaleCase{nullptr, nullptr, "de_DE.latin1", Encoding::kLatin1},
        LocaleCase{nullptr, nullptr, "C", Encoding::kUtf8},
        LocaleCase{nullptr, nullptr, "en_US.koi8-r", Encoding::kUtf8},
        LocaleCase{nullptr, nullptr, "en_US.UTF-7", Encoding::kUtf8},
        // Only the part after the first full stop counts.
        LocaleCase{nullptr, nullptr, "x.y.us-ascii", Encoding::kUtf8},
        LocaleCase{nullptr, nullptr, "en.us-ascii@a@b", Encoding::kAscii},
        LocaleCase{"  ", nullptr, "en_US.US-ASCII", Encoding::kAscii},
        LocaleCase{"", "C.ISO-8859-1", "en_US.UTF-8", Encoding::kLatin1},
        LocaleCase{"POSIX", "C.ISO-8859-1", "en_US.ISO-8859-1",
                   Encoding::kUtf8},
        LocaleCase{"C.utf-16", nullptr, nullptr, Encoding::kUtf16Le}));

// Points file descriptor 1 at a pipe for the life of the guard.
class CapturedOutput {
 public:
  // The descriptor 1 in use is saved so Restore can put it back.
  CapturedOutput() {
    EXPECT_EQ(pipe(pipe_), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(pipe_[1], STDOUT_FILENO);
  }
  ~CapturedOutput() { Restore(); }
  // Restore comes first because it closes the write end, so read sees end of input instead of
  // waiting; all output must fit in the pipe's buffer, since it is read only afterwards.
  std::string Take() {
    Restore();
    std::string bytes;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipe_[0], chunk, sizeof chunk)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  // saved_ at -1 marks the restore as done, so Take and the destructor may both call it.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(pipe_[1]);
    saved_ = -1;
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(StdConsoleTest, WritesStraightToTheDescriptorInTheLocaleCharset) {
  // é goes out as its one Latin-1 byte, and the euro sign, which has no Latin-1 form, as a
  // question mark.
  EnvGuard lc_all("LC_ALL", "fr_FR.ISO-8859-1");
  StdConsole console;
  // The capture starts after the console is made, so the bytes reach the pipe only if each write
  // goes to descriptor 1 as it stands at that moment.
  CapturedOutput output;
  console.Out("caf\xC3\xA9 ");
  console.OutLine("\xE2\x82\xAC");
  // A pipe is not a terminal, so there is no width either.
  EXPECT_FALSE(console.IsOutputTerminal());
  EXPECT_EQ(console.Width(), std::nullopt);
  EXPECT_EQ(output.Take(), "caf\xE9 ?\n");
}

TEST(StdConsoleTest, WritesUtf8WithoutAMark) {
  EnvGuard lc_all("LC_ALL", nullptr);
  EnvGuard lc_messages("LC_MESSAGES", nullptr);
  EnvGuard lang("LANG", "C.UTF-8");
  StdConsole console;
  CapturedOutput output;
  console.Out("\xC3\xA9");
  EXPECT_EQ(output.Take(), "\xC3\xA9");
}

TEST(StdConsoleTest, ReadsTheEnvironment) {
  EnvGuard no_color("REPKIT_CONSOLE_TEST", "1");
  StdConsole console;
  EXPECT_EQ(console.Env("REPKIT_CONSOLE_TEST"), "1");
  EXPECT_EQ(console.Env("REPKIT_CONSOLE_TEST_UNSET"), std::nullopt);
}

// Points descriptors 1 and 2 at `fd` for the life of the guard.
class RedirectedOutput {
 public:
  explicit RedirectedOutput(int fd)
      : saved_out_(dup(STDOUT_FILENO)), saved_err_(dup(STDERR_FILENO)) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
  }
  ~RedirectedOutput() {
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_;
  int saved_err_;
};

TEST(StdConsoleTest, AFailedOutputWriteRaisesAndErrNever) {
  StdConsole console;
  // Writes to /dev/full fail with ENOSPC, whose text the expected message carries.
  FileDescriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  std::string message = "no error";
  {
    RedirectedOutput output(full.Get());
    try {
      console.Out("answer\n");
    } catch (const errors::IoError& error) {
      message = error.Message();
    }
    // Standard error points at the same full device, yet no exception may escape here.
    console.Err("report\n");
  }
  EXPECT_EQ(message,
            "Could not write to standard output: No space left on device.");
}

TEST(StdConsoleTest, AReaderThatWentAwayIsNoFailure) {
  // Where SIGPIPE is ignored the write fails with EPIPE instead.
  struct sigaction ignore = {}, previous = {};
  // Ignoring SIGPIPE keeps the test process alive through the write; the previous action is put
  // back at the end.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, the write has no reader.
  close(fds[0]);
  FileDescriptor write_end(fds[1]);
  {
    RedirectedOutput output(write_end.Get());
    EXPECT_NO_THROW(StdConsole().Out("answer\n"));
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// Descriptions that no database holds, each lacking or bending something.
constexpr char kDescriptions[] = R"(only-setf|colours in the older numbering,
	op=\E[39;49m, setf=\E[3%p1%dm,
no-reset|a foreground colour but no way back,
	setaf=\E[3%p1%dm,
no-red|a way back but no foreground colour,
	op=\E[39;49m,
padded|colours with delays,
	op=\E[39;49m$<5>, setaf=$<1.5*/>\E[3%p1%dm,
not-padding|dollar signs that are no delays,
	op=\E[39;49m$<>, setaf=\E[3%p1%dm$<x>,
eight-bit|the one-byte control sequence introducer,
	op=\2339;49m, setaf=\2333%p1%dm,
)";

// The colours of the system's descriptions, and of kDescriptions compiled
// into a directory that TERMINFO names.
class TerminfoColoursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The descriptions are compiled with tic into the test's directory, and the TERMINFO set by
    // terminfo_ makes lookups search it.
    const std::string source = dir_.Path() + "/descriptions";
    std::ofstream(source) << kDescriptions;
    const std::string tic =
        "tic -o '" + dir_.Path() + "' '" + source + "' 2>/dev/null";
    ASSERT_EQ(std::system(tic.c_str()), 0) << tic;
  }

  // dir_ is declared before terminfo_ so it exists when terminfo_ reads its path, and it is
  // destroyed after terminfo_.
  test_support::TempDir dir_{"repkit-terminfo"};
  EnvGuard terminfo_{"TERMINFO", dir_.Path().c_str()};
};

TEST_F(TerminfoColoursTest, OrigPairAndRedOrNothing) {
  // Reset is the op sequence and red is setaf filled in with colour 1.
  const ColourSequences xterm{"\x1b[39;49m", "\x1b[31m"};
  // only-setf shows setf used when setaf is absent, with red numbered 4; delays written as $<...>
  // are dropped, while $<> and $<x> stay as text; a missing op or red, a name with a slash, dumb,
  // an empty name and the 8-bit sequence introducer give nothing.
  const std::vector<std::pair<std::string, std::optional<ColourSequences>>>
      cases = {
          {"xterm", xterm},
          {"xterm-256color", xterm},
          {"dumb", std::nullopt},
          {"", std::nullopt},
          {"no-such-terminal", std::nullopt},
          {"../x/xterm", std::nullopt},
          {"only-setf", ColourSequences{"\x1b[39;49m", "\x1b[34m"}},
          {"no-reset", std::nullopt},
          {"no-red", std::nullopt},
          {"padded", xterm},
          {"not-padding", ColourSequences{"\x1b[39;49m$<>", "\x1b[31m$<x>"}},
          {"eight-bit", std::nullopt},
      };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TerminfoColours(name), expected);
  }
}

TEST_F(TerminfoColoursTest, AnUnknownTerminalWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FileDescriptor read_end(fds[0]);
  {
    FileDescriptor write_end(fds[1]);
    RedirectedOutput output(write_end.Get());
    // Output is redirected during the lookup only to see that it prints nothing.
    EXPECT_EQ(TerminfoColours("no-such-terminal"), std::nullopt);
  }
  // The guard put descriptors 1 and 2 back before write_end closed, so no write end remains and
  // read returns 0 at once; any byte written during the lookup would be read instead.
  char byte = 0;
  EXPECT_EQ(read(read_end.Get(), &byte, 1), 0);
}

TEST(StdConsoleTest, LooksTheTerminalUpOnce) {
  // An optional guard lets each TERM value be undone before the next is set, so the last guard
  // restores the value from before the test.
  std::optional<EnvGuard> term;
  term.emplace("TERM", "xterm");
  StdConsole console;
  const ColourSequences xterm{"\x1b[39;49m", "\x1b[31m"};
  EXPECT_EQ(console.Colours(), xterm);
  term.reset();
  term.emplace("TERM", "dumb");
  // The console keeps what it looked up first; only a new console sees the new TERM.
  EXPECT_EQ(console.Colours(), xterm);
  EXPECT_EQ(StdConsole().Colours(), std::nullopt);
  term.reset();
  term.emplace("TERM", nullptr);
  EXPECT_EQ(StdConsole().Colours(), std::nullopt);
}

TEST(OpenClosedStandardDescriptorsTest, GivesTheClosedOnesTheNullDevice) {
  // The descriptors are closed in a child so the test process keeps its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    OpenClosedStandardDescriptors();
    struct stat null_device {
    }, in{}, out{};
    // Equal st_rdev values show both reopened descriptors refer to the null device, and F_GETFD
    // shows descriptor 2 stayed open.
    bool ok =
        stat("/dev/null", &null_device) == 0 && fstat(STDIN_FILENO, &in) == 0 &&
        fstat(STDOUT_FILENO, &out) == 0 && in.st_rdev == null_device.st_rdev &&
        out.st_rdev == null_device.st_rdev &&
        fcntl(STDERR_FILENO, F_GETFD) != -1;
    // What the process opens next takes a number above the standard ones.
    int fds[2];
    ok = ok && pipe(fds) == 0 && fds[0] > STDERR_FILENO;
    // _exit leaves the child without running the exit handlers it inherited; the parent reads the
    // result from the exit status.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(MemoryConsoleTest, CollectsTextAndAnswersNoColor) {
  MemoryConsole console;
  console.OutLine("out");
  console.ErrLine("err");
  EXPECT_EQ(console.out, "out\n");
  EXPECT_EQ(console.err, "err\n");
  EXPECT_EQ(console.Width(), std::nullopt);
  EXPECT_EQ(console.Env("NO_COLOR"), std::nullopt);
  // no_color is what Env gives for NO_COLOR; other names stay unset.
  console.no_color = "";
  // Setting terminal makes Width report 80 columns.
  console.terminal = true;
  EXPECT_EQ(console.Env("NO_COLOR"), "");
  EXPECT_EQ(console.Env("HOME"), std::nullopt);
  EXPECT_EQ(console.Width(), 80u);
}

}  // namespace
}  // namespace repkit::io
