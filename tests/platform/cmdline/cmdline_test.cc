// The command-line layer against a small tree of its own: program names,
// action results and the error report of a failing action, help layout,
// wrapping, the forms of the command line and response files. The program's
// own tree, with its exact help texts, is tested under tests/cli.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/cmdline/help.h"
#include "platform/errors/error.h"
#include "platform/io/console.h"
#include "tests/platform/cmdline/sample_tree.h"
#include "tests/support/invoke_in_memory.h"
#include "tests/support/temp_dir.h"

namespace repkit::cmdline {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::SampleTree;
using ::testing::StartsWith;

using test_support::Output;

class CmdlineTest : public ::testing::Test {
 protected:
  // Runs the sample tree's root with the given words against console_, so whatever the frame or an
  // action writes lands both in console_ and in the returned Output.
  Output Invoke(const std::vector<std::string>& args) {
    return test_support::InvokeInMemory(tree_.root, args, console_);
  }

  // Each test gets a fresh tree whose actions record into ran, value and force_value; tests read
  // those back after Invoke to see what the parse handed over.
  SampleTree tree_;
  io::MemoryConsole console_;
};

// Only the directory and the last extension go, and blanks are removed: "./my tool.v2.exe" keeps
// ".v2" and loses ".exe" and the blank. RootCommand names itself from its second argument in the
// same way.
TEST(ProgramNameTest, DropsDirectoriesExtensionAndBlanks) {
  EXPECT_EQ(ProgramName("/usr/local/bin/repkit"), "repkit");
  EXPECT_EQ(ProgramName("./my tool.v2.exe"), "mytool.v2");
  EXPECT_EQ(ProgramName("repkit"), "repkit");
  EXPECT_EQ(RootCommand("x", "/opt/re pkit.sh").Name(), "repkit");
}

// The integer the action's future holds becomes the exit code (42 here). Copy's action stores its
// argument and yields 0, and neither action writes to either stream.
TEST_F(CmdlineTest, ActionResultsAndCompletion) {
  tree_.list.SetAction(
      [](const ParseResult&, CancellationToken) { return testing::Ready(42); });
  EXPECT_EQ(Invoke({"list"}).code, 42);
  EXPECT_EQ(Invoke({"copy", "secret"}).code, 0);
  EXPECT_EQ(tree_.value, "secret");
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(console_.err, "");
}

// The action throws before any future exists, and the frame still turns that into a report on err
// with exit code 1.
TEST_F(CmdlineTest, FailingActionReportsTheErrorInRedOnATerminal) {
  tree_.list.SetAction(
      [](const ParseResult&, CancellationToken) -> std::future<int> {
        throw errors::IoError("disk on fire");
      });
  // The first sequence resets and the second turns red. The report is wrapped as reset, red, then
  // text, then reset, and these sequences go to out while the text goes to err.
  const io::ColourSequences sequences{"<reset>", "<red>"};
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    std::optional<io::ColourSequences> colours;  // the terminal's description
    std::string out;
  };
  // Colour is written only on a terminal that has a description and no no_color. A no_color that
  // is present turns colour off even when it is empty.
  for (const Case& c : {
           Case{true, std::nullopt, sequences, "<reset><red><reset>"},
           Case{true, std::nullopt, io::ColourSequences{"[0]", "[1]"},
                "[0][1][0]"},
           Case{true, std::nullopt, std::nullopt, ""},
           Case{true, "", sequences, ""},
           Case{true, "1", sequences, ""},
           Case{false, std::nullopt, sequences, ""},
       }) {
    SCOPED_TRACE(c.out);
    // The console is reset for each case so that out, err and colour_lookups start empty and at
    // zero.
    console_ = {};
    console_.terminal = c.terminal;
    console_.no_color = c.no_color;
    console_.colours = c.colours;
    Output run = Invoke({"list"});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(
        run.err,
        StartsWith("Unhandled exception: IoError: disk on fire\n   at "));
    // The place line points into this source file, since that is where the error was thrown.
    EXPECT_THAT(run.err, HasSubstr("cmdline_test.cc"));
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.out, c.out);
    // The description is asked for only when the report is to be coloured.
    EXPECT_EQ(console_.colour_lookups,
              c.terminal && !c.no_color.has_value() ? 1 : 0);
  }
}

// The deferred future raises only when the frame waits on it. An error outside the error base is
// described as "std::exception" with its message and has no place line.
TEST_F(CmdlineTest,
       CompletingActionErrorsPassThroughAndForeignOnesAreDescribed) {
  tree_.erase.SetAction([](const ParseResult&, CancellationToken) {
    return std::async(std::launch::deferred,
                      [] { throw std::runtime_error("boom"); });
  });
  Output run = Invoke({"delete", "pkg"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unhandled exception: std::exception: boom\n");
}

// A CancelledError raised at completion gives exit code 1 with both streams empty, even on a
// terminal, so not even colour sequences are written.
TEST_F(CmdlineTest, CancellationErrorEndsSilentlyWithOne) {
  tree_.list.SetAction([](const ParseResult&, CancellationToken) {
    return std::async(std::launch::deferred, []() -> int {
      throw errors::CancelledError("The operation was canceled.");
    });
  });
  console_.terminal = true;
  Output run = Invoke({"list"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

constexpr char kFull[] =
    "Could not write to standard output: No space left on device.";

// A console whose standard output is full.
class FullConsole : public io::MemoryConsole {
 public:
  // Every write to out throws, so any help, version or suggestion text the frame tries to print
  // fails at once.
  void Out(std::string_view) override { throw errors::IoError(kFull); }
};

// When the frame's own output fails, only the failure's message and exit code 1 are left on err.
// For "copy" with no argument, the parse error reaches err before the output fails, because only
// out is broken.
TEST(OutputFailureTest, TheFramesOwnOutputEndsWithTheMessageAndOne) {
  SampleTree tree;
  const std::string line = std::string(kFull) + "\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, line},
      {{"--version"}, line},
      {{"[suggest]"}, line},
      {{"copy"}, "Required argument missing for command: 'copy'.\n\n" + line},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    FullConsole console;
    Output run = test_support::InvokeInMemory(tree.root, args, console);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, err);
  }
}

// The action's own write throws inside the action. The IoError then takes the usual
// unhandled-error path with its place line, not the bare message the frame gives for its own
// output.
TEST(OutputFailureTest, AnActionsOutputFailsThroughTheErrorReport) {
  SampleTree tree;
  FullConsole console;
  tree.list.SetAction([&console](const ParseResult&, CancellationToken) {
    console.Out("listing\n");
    return testing::Ready(0);
  });
  Output run = test_support::InvokeInMemory(tree.root, {"list"}, console);
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, StartsWith("Unhandled exception: IoError: " +
                                  std::string(kFull) + "\n   at "));
}

// The parent's argument appears in the usage between "group" and "copy" and is listed first under
// Arguments. An argument with a default is bracketed in the usage and shows "[default: here]". An
// argument with no description gets no text.
TEST(HelpTest, DefaultsOptionalArgumentsAndNestedCommands) {
  Argument target("target", "Where to");
  target.SetDefaultValue("here");
  Argument source("source");
  Command copy("copy", "Copy things");
  Command group("group", "Group");
  copy.AddArgument(target);
  group.AddArgument(source);
  group.AddCommand(copy);
  RootCommand root("Tool", "tool");
  root.AddCommand(group);
  EXPECT_EQ(HelpText(copy, std::nullopt),
            "Description:\n  Copy things\n\n"
            "Usage:\n  tool group <source> copy [<target>] [options]\n\n"
            "Arguments:\n  <source>\n  <target>  Where to [default: here]\n\n"
            "Options:\n  -?, -h, --help  Show help and usage information\n\n");
  // A command with subcommands ends its usage with "[command]" instead of the subcommand's
  // arguments.
  EXPECT_THAT(HelpText(group, std::nullopt),
              HasSubstr("Usage:\n  tool group <source> [command] [options]\n"));
  // Leaving the defaulted argument out is no error, and GetValue yields the default.
  ParseResult result = Parse(root, {"group", "s", "copy"});
  EXPECT_THAT(result.Errors(), IsEmpty());
  EXPECT_EQ(result.GetValue(target), "here");
  EXPECT_EQ(result.GetValue(source), "s");
}

// Blank-only text gives no lines. Both "\r\n" and "\n" end a line, and an empty line between them
// is kept. A word longer than the limit is cut hard (abc/def/gh). In "abcde fghi" the first word
// fills the limit, so the blank after it becomes a line of its own.
TEST(WrapTextTest, Cases) {
  EXPECT_THAT(WrapText("", 5), IsEmpty());
  EXPECT_THAT(WrapText("   ", 5), IsEmpty());
  EXPECT_THAT(WrapText("abc", 5), ElementsAre("abc"));
  EXPECT_THAT(WrapText("a\r\n\nb", 5), ElementsAre("a", "", "b"));
  EXPECT_THAT(WrapText("abcdefgh", 3), ElementsAre("abc", "def", "gh"));
  // A rest exactly as long as the limit is cut again at its blank.
  EXPECT_THAT(WrapText("ab cd ef", 5), ElementsAre("ab ", "cd ", "ef"));
  EXPECT_THAT(WrapText("abcde fghi", 5), ElementsAre("abcde", " ", "fghi"));
  // The limit counts encoded characters, not bytes: each two-byte sequence counts once, so a limit
  // of 2 takes two sequences.
  EXPECT_THAT(WrapText("\xc3\xa9\xc3\xa9\xc3\xa9", 2),
              ElementsAre("\xc3\xa9\xc3\xa9", "\xc3\xa9"));
}

// Quotes group blanks into a word and are dropped. Text on both sides of a quoted part joins into
// one word, but a word that opens with a quote ends at its closing quote. A pair of quotes gives
// one empty word, and an unclosed quote gives no words at all.
TEST(SplitCommandLineTest, Cases) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"  a\tb  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("a b"c)", {"a b", "c"}},
      {R"("")", {""}},
      {R"("open)", {}},
      {"x\xe3\x80\x80y", {"x", "y"}},  // U+3000 is white space
  };
  for (const auto& [line, words] : cases) {
    EXPECT_EQ(SplitCommandLine(line), words) << line;
  }
  // Lines whose first non-blank is "#" and empty lines are skipped, and words are trimmed. A lone
  // "\r" ends a line just as "\r\n" and "\n" do, and quotes group as on a command line.
  EXPECT_THAT(SplitResponseFile("# note\n\n  remove \r\n\"my pkg\" -s\r  #x\n"),
              ElementsAre("remove", "my pkg", "-s"));
}

class ResponseFileTest : public CmdlineTest {
 protected:
  // Response files are written under a fresh temporary directory for each test.
  void SetUp() override { dir_ = temp_.Path(); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // Invoke reads it.
    std::ofstream(path) << text;
    return path;
  }

  test_support::TempDir temp_{"repkit-rsp"};
  std::string dir_;
};

// "@path" is replaced in place by the file's words, and an "@" word inside that file is expanded
// too. Surrounding blanks are trimmed, "my pkg" stays one word and the inner comment line is
// dropped.
TEST_F(ResponseFileTest, ExpandsInPlaceWithNestingAndComments) {
  std::string inner = Write("inner.rsp", "# flags\n--force\n");
  std::string outer =
      Write("outer.rsp", "\n  delete  \n\"my pkg\"\n@" + inner + "\n");
  Output run = Invoke({"@" + outer});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(tree_.ran, "delete");
  EXPECT_EQ(tree_.value, "my pkg");
  EXPECT_TRUE(tree_.force_value);
}

// After "--" the word is taken as copy's value, and no file is read, so the missing file causes no
// error.
TEST_F(ResponseFileTest, AfterDoubleDashAnAtSignIsAValue) {
  Output run = Invoke({"copy", "--", "@nothing"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(tree_.value, "@nothing");
}

}  // namespace
}  // namespace repkit::cmdline
