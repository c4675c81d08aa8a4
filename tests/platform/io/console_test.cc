// Tests of the locale's character set, the standard console's writes and
// the memory console.
#include "platform/io/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/io/env_guard.h"

namespace repkit::io {
namespace {

using testing_support::EnvGuard;

struct LocaleCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  text::Encoding expected;
};
void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::vector<std::string>{
      c.lc_all ? c.lc_all : "(unset)",
      c.lc_messages ? c.lc_messages : "(unset)", c.lang ? c.lang : "(unset)"});
}

class LocaleEncodingTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleEncodingTest, TakesTheCharsetOfTheFirstSetVariable) {
  EnvGuard lc_all("LC_ALL", GetParam().lc_all);
  EnvGuard lc_messages("LC_MESSAGES", GetParam().lc_messages);
  EnvGuard lang("LANG", GetParam().lang);
  EXPECT_EQ(LocaleEncoding(), GetParam().expected);
}

using text::Encoding;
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
  CapturedOutput() {
    EXPECT_EQ(pipe(pipe_), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(pipe_[1], STDOUT_FILENO);
  }
  ~CapturedOutput() { Restore(); }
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
  EnvGuard lc_all("LC_ALL", "fr_FR.ISO-8859-1");
  StdConsole console;
  CapturedOutput output;
  console.Out("caf\xC3\xA9 ");
  console.OutLine("\xE2\x82\xAC");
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

TEST(MemoryConsoleTest, CollectsTextAndAnswersNoColor) {
  MemoryConsole console;
  console.OutLine("out");
  console.ErrLine("err");
  EXPECT_EQ(console.out, "out\n");
  EXPECT_EQ(console.err, "err\n");
  EXPECT_EQ(console.Width(), std::nullopt);
  EXPECT_EQ(console.Env("NO_COLOR"), std::nullopt);
  console.no_color = "";
  console.terminal = true;
  EXPECT_EQ(console.Env("NO_COLOR"), "");
  EXPECT_EQ(console.Env("HOME"), std::nullopt);
  EXPECT_EQ(console.Width(), 80u);
}

}  // namespace
}  // namespace repkit::io
