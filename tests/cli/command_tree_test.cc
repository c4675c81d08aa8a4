// repkit's command line against the program's own tree: the exact help
// texts, version, parse errors, suggestions and completions, the forms of
// remove's flag, and a response file's failure in its place.
#include "cli/command_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cmdline/help.h"
#include "platform/cmdline/parser.h"
#include "platform/cmdline/suggestions.h"
#include "platform/io/console.h"
#include "tests/support/invoke_in_memory.h"
#include "tests/support/temp_dir.h"

namespace repkit::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace cmdline;

// Expected root help, byte for byte. The tree is built with the full path /usr/local/bin/repkit,
// yet Usage shows only "repkit", so the last path component is used. The Commands column is padded
// to the widest row, "remove <package-name>", plus two spaces. The same text is expected from
// HelpText at widths 200 and 0.
constexpr char kRootHelp[] = R"(Description:
  Repkit

Usage:
  repkit [command] [options]

Options:
  -?, -h, --help  Show help and usage information
  --version       Show version information

Commands:
  upload <filepath>      Upload a apt package
  publish                Publish pending package
  auth <token>           Authorize with token
  remove <package-name>  Remove a package

)";

// Only the help option is listed under upload: --version is not inherited, which is why "upload
// --version" takes it as the filepath.
constexpr char kUploadHelp[] = R"(Description:
  Upload a apt package

Usage:
  repkit upload <filepath> [options]

Arguments:
  <filepath>

Options:
  -?, -h, --help  Show help and usage information

)";

constexpr char kPublishHelp[] = R"(Description:
  Publish pending package

Usage:
  repkit publish [options]

Options:
  -?, -h, --help  Show help and usage information

)";

constexpr char kAuthHelp[] = R"(Description:
  Authorize with token

Usage:
  repkit auth <token> [options]

Arguments:
  <token>

Options:
  -?, -h, --help  Show help and usage information

)";

// The options row shows only "staged" and "-s", though the parser also accepts "--staged" (see
// StagedFlagForms).
constexpr char kRemoveHelp[] = R"(Description:
  Remove a package

Usage:
  repkit remove <package-name> [options]

Arguments:
  <package-name>

Options:
  staged, -s      Remove the staged (unpublished) package
  -?, -h, --help  Show help and usage information

)";

// What the last action saw.
struct Record {
  // Name of the last action run; it stays empty when help, version or a parse error stopped the
  // run, which tests check to prove no action fired.
  std::string ran;
  // The argument the action received; publish records nullopt.
  std::optional<std::string> value;
  bool staged_value = false;
};

// Each lambda assigns a whole Record, so fields left out (staged_value) fall back to their
// defaults rather than keeping an earlier run's value. The lambdas hold `record` by reference, so
// it must outlive the returned actions.
CommandActions RecordingActions(Record& record) {
  CommandActions actions;
  actions.upload = [&record](const std::optional<std::string>& filepath) {
    record = {"upload", filepath};
    return 0;
  };
  actions.publish = [&record] {
    record = {"publish", std::nullopt};
    return 0;
  };
  actions.auth = [&record](const std::optional<std::string>& token) {
    record = {"auth", token};
    return 0;
  };
  actions.remove = [&record](const std::optional<std::string>& name,
                             bool staged) {
    record = {"remove", name, staged};
  };
  return actions;
}

// The program's tree under the name it is installed as, recording its runs.
struct RecordingTree : Record, CommandTree {
  // Record is listed before CommandTree among the bases, so the Record subobject already exists
  // when CommandTree's constructor receives actions capturing it.
  RecordingTree()
      : CommandTree(RecordingActions(*this), "/usr/local/bin/repkit") {}
};

using test_support::Output;

class CommandTreeTest : public ::testing::Test {
 protected:
  // Runs the root command on `args` through the memory console and returns its exit code and the
  // out and err text.
  Output Invoke(const std::vector<std::string>& args) {
    return test_support::InvokeInMemory(tree_.root, args, console_);
  }

  RecordingTree tree_;
  io::MemoryConsole console_;
};

// Adds a temporary directory for response files to the command-tree fixture.
class ResponseFileTest : public CommandTreeTest {
 protected:
  // The ofstream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete before its path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
    return dir_ + "/" + name;
  }

  test_support::TempDir temp_{"repkit-rsp"};
  // Initialised from temp_, which works only because temp_ is declared first.
  std::string dir_ = temp_.Path();
};

TEST_F(CommandTreeTest, EveryHelpAliasGivesTheHelpOfTheCommandNamedLast) {
  const std::vector<std::pair<std::vector<std::string>, const char*>> helps = {
      {{}, kRootHelp},
      {{"upload"}, kUploadHelp},
      {{"publish"}, kPublishHelp},
      {{"auth"}, kAuthHelp},
      {{"remove"}, kRemoveHelp},
  };
  for (const auto& [command, help] : helps) {
    for (const char* alias : {"--help", "-h", "/h", "-?", "/?"}) {
      // The console accumulates output, so it is reset on each pass and out and err hold only this
      // run's text.
      console_ = {};
      std::vector<std::string> args = command;
      args.push_back(alias);
      Output run = Invoke(args);
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_EQ(run.code, 0);
      EXPECT_EQ(run.out, help);
      EXPECT_EQ(run.err, "");
    }
  }
  // None of the 25 help runs may have started an action.
  EXPECT_EQ(tree_.ran, "");
}

TEST_F(CommandTreeTest, HelpWinsOverParseErrorsAnywhereBeforeDoubleDash) {
  // "uplod" names no command, so the last command named is the root and its help is printed, even
  // though the line is otherwise a parse error.
  Output run = Invoke({"uplod", "pkg.deb", "-h"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, kRootHelp);
  EXPECT_EQ(run.err, "");

  console_ = {};
  // Surplus values before the alias and a token after it do not stop help.
  run = Invoke({"remove", "a", "b", "-?", "c"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, kRemoveHelp);

  console_ = {};
  // After "--", "-h" is a plain value: remove runs with it, and nothing is printed.
  run = Invoke({"remove", "--", "-h"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(tree_.value, "-h");
}

TEST_F(CommandTreeTest, VersionOnlyBeforeTheFirstSubcommand) {
  Output run = Invoke({"--version"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "1.3.1+abc123\n");
  EXPECT_EQ(run.err, "");

  console_ = {};
  // Under upload, "--version" is taken as the filepath value and upload runs.
  run = Invoke({"upload", "--version"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(tree_.ran, "upload");
  EXPECT_EQ(tree_.value, "--version");

  console_ = {};
  // publish takes no argument, so "--version" is unrecognised. With no suggestion, out starts with
  // a lone empty line before the help.
  run = Invoke({"publish", "--version"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unrecognized command or argument '--version'.\n\n");
  EXPECT_EQ(run.out, std::string("\n") + kPublishHelp);
}

TEST_F(CommandTreeTest, NoArgumentsAsksForACommand) {
  Output run = Invoke({});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Required command was not provided.\n\n");
  EXPECT_EQ(run.out, kRootHelp);
}

// Every leftover token gets its own error after the missing-command line, and the suggestion block
// goes to out ahead of the help.
TEST_F(CommandTreeTest, MisspeltCommandIsSuggestedAndEveryLeftoverReported) {
  Output run = Invoke({"uplod", "pkg.deb"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out,
            std::string("'uplod' was not matched. Did you mean one of the "
                        "following?\nupload\n\n") +
                kRootHelp);
  EXPECT_EQ(run.err,
            "Required command was not provided.\n"
            "Unrecognized command or argument 'uplod'.\n"
            "Unrecognized command or argument 'pkg.deb'.\n\n");
}

TEST_F(CommandTreeTest, MissingArgumentNamesTheCommand) {
  Output run = Invoke({"upload"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Required argument missing for command: 'upload'.\n\n");
  EXPECT_EQ(run.out, kUploadHelp);
  EXPECT_EQ(tree_.ran, "");

  console_ = {};
  // "staged" is consumed as the flag, so no package name remains.
  run = Invoke({"remove", "staged"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Required argument missing for command: 'remove'.\n\n");
  EXPECT_EQ(run.out, kRemoveHelp);
}

TEST_F(CommandTreeTest, SecondValueUnderRemoveSuggestsTheShortAlias) {
  Output run = Invoke({"remove", "a", "b"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, std::string("'b' was not matched. Did you mean one of the "
                                 "following?\n-s\n\n") +
                         kRemoveHelp);
  // "b" is the second value for remove's single argument, and among remove's own options "-s" is
  // the closest candidate.
  EXPECT_EQ(run.err, "Unrecognized command or argument 'b'.\n\n");
}

TEST_F(CommandTreeTest, UnmatchedWithoutSuggestionStillGetsTheEmptyLine) {
  // No candidate is close enough to "zzzzzz", so the suggestion block shrinks to its empty line.
  Output run = Invoke({"auth", "t", "zzzzzz"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, std::string("\n") + kAuthHelp);
}

TEST(SuggestionsTest, ClosestCandidatesOnly) {
  RecordingTree tree;
  EXPECT_THAT(Suggestions(tree.root, "uplod"), ElementsAre("upload"));
  EXPECT_THAT(Suggestions(tree.root, "--hlep"), ElementsAre("--help"));
  // "auth" and "-h" are both three edits from "add", and both are returned because they tie.
  EXPECT_THAT(Suggestions(tree.root, "add"), ElementsAre("auth", "-h"));
  EXPECT_THAT(Suggestions(tree.root, "--versoin"), ElementsAre("--version"));
  EXPECT_THAT(Suggestions(tree.root, "pkg.deb"), IsEmpty());
  // Under a subcommand the inherited help option is no candidate.
  EXPECT_THAT(Suggestions(tree.remove, "-x"), ElementsAre("-s"));
  // "-h" would be closer, but inherited help options are no candidates under a subcommand, so "-s"
  // is the only one.
  EXPECT_THAT(Suggestions(tree.remove, "-hh"), ElementsAre("-s"));
  EXPECT_THAT(Suggestions(tree.upload, "-s"), IsEmpty());
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  // Distance counts code points, not bytes: the two-byte UTF-8 sequence is one character, so one
  // substitution.
  EXPECT_EQ(EditDistance("\xc3\xa9", "e"), 1u);
}

TEST_F(CommandTreeTest, StagedFlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool staged;
  };
  // The value may follow as its own token, read without regard to case (TRUE, FaLsE), or be
  // attached with ':' or '='. The flag may come before or after the name. After "--", "staged" is
  // the name. "a:b" is not split because it is no option.
  const std::vector<Case> cases = {
      {{"remove", "pkg"}, "pkg", false},
      {{"remove", "pkg", "staged"}, "pkg", true},
      {{"remove", "pkg", "-s"}, "pkg", true},
      {{"remove", "--staged", "pkg"}, "pkg", true},
      {{"remove", "-s", "false", "pkg"}, "pkg", false},
      {{"remove", "-s", "TRUE", "pkg"}, "pkg", true},
      {{"remove", "--staged:false", "pkg"}, "pkg", false},
      {{"remove", "-s=true", "pkg"}, "pkg", true},
      {{"remove", "staged=False", "pkg"}, "pkg", false},
      {{"remove", "pkg", "--staged", "FaLsE"}, "pkg", false},
      {{"remove", "--", "staged"}, "staged", false},
      {{"remove", "-s", "--", "true"}, "true", true},
      {{"remove", "a:b"}, "a:b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    console_ = {};
    // Cleared so that a "remove" left by the previous case cannot make this one pass.
    tree_.ran.clear();
    Output run = Invoke(c.args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(tree_.ran, "remove");
    EXPECT_EQ(tree_.value, c.name);
    EXPECT_EQ(tree_.staged_value, c.staged);
  }
}

TEST_F(CommandTreeTest, BundledAliasesStandForEachLetter) {
  // "-sh" expands to "-s" and "-h", and help wins, so remove's help is printed instead of running.
  Output run = Invoke({"remove", "-sh"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, kRemoveHelp);

  // Repeating a bundled letter is no error; staged is simply true.
  ParseResult result = Parse(tree_.root, {"remove", "pkg", "-ss"});
  EXPECT_THAT(result.Errors(), IsEmpty());
  EXPECT_TRUE(result.GetValue(tree_.staged));

  // A letter that is no alias keeps the whole argument as it stands.
  result = Parse(tree_.root, {"remove", "pkg", "-sx"});
  EXPECT_THAT(result.UnmatchedTokens(), ElementsAre("-sx"));
  EXPECT_FALSE(result.GetValue(tree_.staged));
}

TEST_F(CommandTreeTest, ParseErrorsFollowTheColourRule) {
  // On a terminal, the memory console writes colour changes into out as tags. err stays plain.
  console_.terminal = true;
  Output run = Invoke({"uplod"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Required command was not provided.\n"
            "Unrecognized command or argument 'uplod'.\n\n");
  EXPECT_EQ(run.out,
            std::string("'uplod' was not matched. Did you mean one of the "
                        "following?\nupload\n\n") +
                "<reset><red><reset>" + HelpText(tree_.root, 80));

  // NO_COLOR, or a terminal whose description has no colours: none.
  console_ = {};
  console_.terminal = true;
  // Any NO_COLOR value turns the tags off, as does a terminal reporting no colours.
  console_.no_color = "yes";
  run = Invoke({});
  EXPECT_EQ(run.out, HelpText(tree_.root, 80));
  console_ = {};
  console_.terminal = true;
  console_.colours = std::nullopt;
  run = Invoke({});
  EXPECT_EQ(run.out, HelpText(tree_.root, 80));
  EXPECT_EQ(run.err, "Required command was not provided.\n\n");
}

TEST(HelpTest, NarrowTerminalWrapsBothColumns) {
  RecordingTree tree;
  // At width 30 both columns wrap at spaces, keeping the trailing space on each broken line. A
  // word longer than its column, "<package-name>", is cut mid-word.
  EXPECT_EQ(HelpText(tree.root, 30),
            "Description:\n"
            "  Repkit\n"
            "\n"
            "Usage:\n"
            "  repkit [command] [options]\n"
            "\n"
            "Options:\n"
            "  -?, -h,    Show help and \n"
            "  --help     usage \n"
            "             information\n"
            "  --version  Show version \n"
            "             information\n"
            "\n"
            "Commands:\n"
            "  upload         Upload a apt \n"
            "  <filepath>     package\n"
            "  publish        Publish \n"
            "                 pending \n"
            "                 package\n"
            "  auth <token>   Authorize \n"
            "                 with token\n"
            "  remove         Remove a \n"
            "  <package-name  package\n"
            "  >\n"
            "\n");
  std::string help = HelpText(tree.root, 20);
  EXPECT_THAT(help, HasSubstr("Usage:\n  repkit [command] \n  [options]\n\n"));
  // Wide enough for every row: the same layout as with no terminal.
  EXPECT_EQ(HelpText(tree.root, 200), kRootHelp);
  // Width 0 means no terminal width is known, which gives the unwrapped layout.
  EXPECT_EQ(HelpText(tree.root, 0), kRootHelp);
}

TEST_F(ResponseFileTest, FailuresAreParseErrorsInTheirPlace) {
  std::string missing = dir_ + "/missing.rsp";
  // The missing-file error sits in its token's place, between the missing-command line and the
  // error for "uplod".
  Output run = Invoke({"@" + missing, "uplod"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Required command was not provided.\n"
            "Response file not found '" +
                missing +
                "'.\n"
                "Unrecognized command or argument 'uplod'.\n\n");

  console_ = {};
  // A directory cannot be read as a response file; the reason after the colon comes from the
  // system and is not fixed here.
  run = Invoke({"publish", "@" + dir_});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err,
              StartsWith("Error reading response file '" + dir_ + "': "));
  EXPECT_EQ(run.out, kPublishHelp);

  // A file that names itself stops instead of recursing forever, also
  // under another name.
  std::string loop =
      Write("loop.rsp", "@" + dir_ + "/loop.rsp\n@" + dir_ + "/./loop.rsp\n");
  console_ = {};
  run = Invoke({"publish", "@" + loop});
  EXPECT_EQ(run.code, 1);
  const std::string itself = "': The response file includes itself.\n";
  EXPECT_EQ(run.err, "Error reading response file '" + loop + itself +
                         "Error reading response file '" + loop + itself +
                         "Error reading response file '" + dir_ +
                         "/./loop.rsp" + itself + "\n");

  // Files 0 to 39 each name the next file, and "40" is never written, so the depth limit must cut
  // in before the chain reaches the missing file.
  for (int i = 0; i < 40; ++i) {
    Write(std::to_string(i), "@" + dir_ + "/" + std::to_string(i + 1) + "\n");
  }
  console_ = {};
  run = Invoke({"publish", "@" + dir_ + "/0"});
  EXPECT_THAT(run.err,
              HasSubstr("': Response files are nested too deeply.\n\n"));
}

TEST_F(CommandTreeTest, SuggestDirectiveListsCompletions) {
  // With nothing typed, every root completion is listed: the commands, then each help alias, then
  // --version.
  Output run = Invoke({"[suggest]"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(
      run.out,
      "upload\npublish\nauth\nremove\n--help\n-h\n/h\n-?\n/?\n--version\n");

  console_ = {};
  run = Invoke({"[suggest]", "remove", "--st"});
  EXPECT_EQ(run.out, "--staged\n");

  console_ = {};
  // The number is read as an offset into the single quoted line: at 3 the word so far is "pub", so
  // only publish matches.
  run = Invoke({"[suggest:3]", "publ ish"});
  EXPECT_EQ(run.out, "publish\n");

  console_ = {};
  // Offset 7 falls just after "remove ", so the word is empty and every remove option is listed,
  // "uplod" playing no part.
  run = Invoke({"[suggest:7]", "remove uplod"});
  EXPECT_EQ(run.out, "staged\n-s\n--staged\n--help\n-h\n/h\n-?\n/?\n");
  EXPECT_EQ(run.err, "");
  // Completion directives never run an action.
  EXPECT_EQ(tree_.ran, "");

  // Not a directive unless it opens the line.
  EXPECT_THAT(Parse(tree_.root, {"publish", "[suggest]"}).UnmatchedTokens(),
              ElementsAre("[suggest]"));
}

}  // namespace
}  // namespace repkit::cli
