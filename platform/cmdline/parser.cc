// The command-line parser: tokens, response files, values and parse errors.
#include "platform/cmdline/parser.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/errors/error.h"
#include "platform/io/whole_file.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"

namespace repkit::cmdline {
namespace {

// Bounds nesting that goes through different names for the same file.
constexpr int kMaxResponseFileDepth = 32;

// Surrounding white space and letter case are ignored, so " TRUE " parses; on failure value is
// left untouched and false is returned.
bool ParseBool(std::string_view text, bool& value) {
  std::string_view trimmed = text::TrimWhiteSpace(text);
  if (text::EqualsIgnoreAsciiCase(trimmed, "true")) {
    value = true;
    return true;
  }
  if (text::EqualsIgnoreAsciiCase(trimmed, "false")) {
    value = false;
    return true;
  }
  return false;
}

// "[suggest]" or "[suggest:N]".
std::optional<SuggestRequest> ParseSuggestDirective(std::string_view arg) {
  // "[suggest:12]" leaves ":12" between the opening and the bracket and gives position 12;
  // "[suggest]" gives no position; "[suggest:]", "[suggest:-1]", "[suggest:1a]" and "[suggestion]"
  // give no request at all.
  constexpr std::string_view kOpening = "[suggest";
  if (!arg.starts_with(kOpening) || !arg.ends_with(']')) return std::nullopt;
  std::string_view rest = arg.substr(kOpening.size());
  rest.remove_suffix(1);
  SuggestRequest request;
  if (rest.empty()) return request;
  if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
  rest.remove_prefix(1);
  std::size_t position = 0;
  auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), position);
  if (error != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  request.position = position;
  return request;
}

}  // namespace

// Parsing runs in two passes: Tokenize classifies every word against the command reached so far,
// then Assign turns the tokens into values and CollectErrors adds the messages. Its state is never
// reset, so each Parser serves a single Run.
class Parser {
 public:
  Parser(const RootCommand& root, const ParseSettings& settings)
      : root_(root), settings_(settings), current_(&root) {}

  ParseResult Run(const std::vector<std::string>& args) {
    ParseResult result(root_);
    if (!args.empty()) {
      // The directive counts only as the first argument; the remaining words are stored as typed,
      // with no tokenizing, response files or errors.
      if (auto request = ParseSuggestDirective(args.front())) {
        request->words.assign(args.begin() + 1, args.end());
        result.suggest_ = std::move(request);
        return result;
      }
    }
    for (const std::string& arg : args) Tokenize(arg, 0);
    Assign(result);
    CollectErrors(result);
    return result;
  }

 private:
  enum class Kind { kArgument, kCommand, kOption, kDoubleDash };
  struct Token {
    Kind kind;
    std::string text;
    const Command* command = nullptr;
    const Option* option = nullptr;
  };

  void Tokenize(std::string arg, int depth) {
    // After "--" every word is a value, even "@path" or a subcommand's name. This holds inside
    // response files too, since the flag is shared.
    if (end_of_options_) {
      tokens_.push_back({Kind::kArgument, std::move(arg)});
      return;
    }
    if (arg == "--") {
      tokens_.push_back({Kind::kDoubleDash, std::move(arg)});
      end_of_options_ = true;
      return;
    }
    if (arg.size() > 1 && arg.front() == '@') {
      ExpandResponseFile(arg.substr(1), depth);
      return;
    }
    // Subcommands are tried before options, and moving current_ makes the following words match
    // against the subcommand's names.
    if (const Command* command = current_->FindSubcommand(arg)) {
      tokens_.push_back({Kind::kCommand, std::move(arg), command});
      current_ = command;
      return;
    }
    if (const Option* option = current_->FindOption(arg)) {
      tokens_.push_back({Kind::kOption, std::move(arg), nullptr, option});
      return;
    }
    // The name ends at the first ":" or "=", so "--name=a:b" gives option "--name" and value
    // "a:b". An empty value adds no argument token.
    if (std::size_t separator = arg.find_first_of(":=");
        separator != std::string::npos) {
      std::string name = arg.substr(0, separator);
      if (const Option* option = current_->FindOption(name)) {
        tokens_.push_back({Kind::kOption, std::move(name), nullptr, option});
        if (separator + 1 < arg.size()) {
          tokens_.push_back({Kind::kArgument, arg.substr(separator + 1)});
        }
        return;
      }
    }
    // Unbundling is tried last, so a subcommand or option whose name looks like a bundle is
    // matched as itself.
    if (TryUnbundle(arg)) return;
    tokens_.push_back({Kind::kArgument, std::move(arg)});
  }

  // "-sh" stands for "-s" "-h" when every letter is a one-letter alias.
  bool TryUnbundle(const std::string& arg) {
    if (arg.size() < 3 || arg[0] != '-' || arg[1] == '-') return false;
    std::vector<Token> options;
    std::size_t pos = 1;
    while (pos < arg.size()) {
      std::string alias = "-";
      text::AppendUtf8(alias, text::NextCodePoint(arg, pos));
      const Option* option = current_->FindOption(alias);
      // One letter that is not an alias rejects the whole bundle; nothing has been pushed yet,
      // since the tokens are collected locally.
      if (option == nullptr) return false;
      options.push_back({Kind::kOption, std::move(alias), nullptr, option});
    }
    if (options.size() < 2) return false;
    for (Token& token : options) tokens_.push_back(std::move(token));
    return true;
  }

  void ExpandResponseFile(const std::string& path, int depth) {
    std::string text;
    try {
      // A file that names itself would expand without end, and one that
      // names itself twice would double at every level.
      if (std::find(expanding_.begin(), expanding_.end(), path) !=
          expanding_.end()) {
        // These errors are thrown into the catch below, so they are reported like any read
        // failure, as "Error reading response file '...': ...".
        throw errors::IoError("The response file includes itself.");
      }
      if (depth >= kMaxResponseFileDepth) {
        throw errors::IoError("Response files are nested too deeply.");
      }
      // An empty read_response_file function falls back to io::ReadAllText.
      text = settings_.read_response_file ? settings_.read_response_file(path)
                                          : io::ReadAllText(path);
    } catch (const errors::FileNotFoundError&) {
      // Failures become messages rather than exceptions, so parsing goes on and they appear among
      // the parse errors.
      file_errors_.push_back("Response file not found '" + path + "'.");
      return;
    } catch (const std::exception& error) {
      file_errors_.push_back("Error reading response file '" + path +
                             "': " + error.what());
      return;
    }
    // A path stays in expanding_ only while its own words are tokenized. Sibling files may include
    // the same file, but a file cannot reach itself; paths are compared as written.
    expanding_.push_back(path);
    for (std::string& word : SplitResponseFile(text)) {
      // The file's words go through Tokenize like typed ones, so they may be "--", subcommands or
      // further "@path" words.
      Tokenize(std::move(word), depth + 1);
    }
    expanding_.pop_back();
  }

  void Assign(ParseResult& result) {
    // typed_names_ grows alongside result.path_, holding each command as it was typed, so index i
    // names path_[i] in error messages.
    typed_names_.push_back(root_.Name());
    std::size_t next_argument = 0;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      Token& token = tokens_[i];
      const Command& current = *result.path_.back();
      switch (token.kind) {
        case Kind::kCommand:
          result.path_.push_back(token.command);
          typed_names_.push_back(token.text);
          // Each command fills its own arguments in order from the values after it, so the counter
          // restarts.
          next_argument = 0;
          break;
        case Kind::kOption:
          // Help and version are recognized by address as the root's own options, wherever they
          // appear on the line.
          if (token.option == &root_.HelpOption()) {
            result.help_requested_ = true;
          } else if (token.option == &root_.VersionOption()) {
            result.version_requested_ = true;
          } else {
            // A flag that is given means true, unless the next token is a value reading "true" or
            // "false". "--verbose false" sets false, while "--verbose foo" sets true and leaves
            // "foo" to the arguments.
            bool value = true;
            if (i + 1 < tokens_.size() &&
                tokens_[i + 1].kind == Kind::kArgument &&
                ParseBool(tokens_[i + 1].text, value)) {
              ++i;
            }
            // A repeated flag keeps its last value.
            result.option_values_[token.option] = value;
          }
          break;
        case Kind::kArgument:
          if (next_argument < current.Arguments().size()) {
            result.argument_values_[current.Arguments()[next_argument++]] =
                std::move(token.text);
          } else {
            // Values beyond the command's argument count are kept as unmatched, in order.
            result.unmatched_.push_back(std::move(token.text));
          }
          break;
        case Kind::kDoubleDash:
          break;
      }
    }
  }

  void CollectErrors(ParseResult& result) {
    // Messages are added in this order: missing command, response-file failures, unrecognized
    // tokens, then missing required arguments, root first.
    const Command& last = *result.path_.back();
    // A command with subcommands but no action of its own needs one named.
    if (!last.Subcommands().empty() && !last.GetAction()) {
      result.errors_.push_back("Required command was not provided.");
    }
    for (std::string& error : file_errors_) {
      result.errors_.push_back(std::move(error));
    }
    for (const std::string& token : result.unmatched_) {
      result.errors_.push_back("Unrecognized command or argument '" + token +
                               "'.");
    }
    for (std::size_t i = 0; i < result.path_.size(); ++i) {
      for (const Argument* argument : result.path_[i]->Arguments()) {
        if (argument->IsRequired() &&
            !result.argument_values_.contains(argument)) {
          result.errors_.push_back("Required argument missing for command: '" +
                                   typed_names_[i] + "'.");
          // At most one message is added per command, naming it as typed.
          break;
        }
      }
    }
  }

  const RootCommand& root_;
  const ParseSettings& settings_;
  const Command* current_;
  bool end_of_options_ = false;
  std::vector<Token> tokens_;
  std::vector<std::string> file_errors_;
  std::vector<std::string> typed_names_;
  std::vector<std::string> expanding_;  // the response files being read
};

std::optional<std::string> ParseResult::GetValue(
    const Argument& argument) const {
  if (auto it = argument_values_.find(&argument);
      it != argument_values_.end()) {
    // A typed value wins over the default, even when it is empty.
    return it->second;
  }
  return argument.DefaultValue();
}

bool ParseResult::GetValue(const Option& option) const {
  if (auto it = option_values_.find(&option); it != option_values_.end()) {
    return it->second;
  }
  return option.DefaultValue();
}

ParseResult Parse(const RootCommand& root, const std::vector<std::string>& args,
                  const ParseSettings& settings) {
  return Parser(root, settings).Run(args);
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  // A word ends at white space outside quotes; a quote that opens a word
  // makes the word end at the closing quote. Quotes never reach the words.
  const std::u32string chars = text::ToCodePoints(line);
  std::vector<std::string> words;
  auto emit = [&](std::size_t begin, std::size_t end) {
    std::u32string word;
    for (std::size_t i = begin; i < end; ++i) {
      if (chars[i] != U'"') word += chars[i];
    }
    words.push_back(text::ToUtf8(word));
  };
  // 'a "b c" d' gives "a", "b c" and "d"; 'x"y z"' gives "xy z", since quotes inside a word only
  // suspend the split; '""' gives one empty word.
  bool in_word = false;
  bool in_quotes = false;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < chars.size(); ++pos) {
    char32_t c = chars[pos];
    if (text::IsWhiteSpace(c)) {
      if (!in_quotes) {
        if (in_word) emit(start, pos);
        in_word = false;
        start = pos;
      }
    } else if (c == U'"') {
      // The closing quote ends a word that opened with a quote even when text follows, so '"a b"c'
      // gives "a b" and "c".
      if (!in_word && in_quotes) {
        emit(start, pos);
        start = pos;
      } else if (!in_word) {
        // An opening quote leaves in_word false, and the word's text is collected only when the
        // quote closes, so an unclosed one emits nothing.
        start = pos + 1;
      }
      in_quotes = !in_quotes;
    } else if (!in_word && !in_quotes) {
      in_word = true;
      start = pos;
    }
  }
  if (in_word) emit(start, chars.size());
  return words;
}

std::vector<std::string> SplitResponseFile(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    // A line ends at "\n", "\r\n" or a lone "\r".
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      bool crlf =
          text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    line = text::TrimWhiteSpace(line);
    // Only a "#" that comes first on the trimmed line marks a comment; anywhere later it is part
    // of a word.
    if (line.empty() || line.front() == '#') continue;
    for (std::string& word : SplitCommandLine(line)) {
      words.push_back(std::move(word));
    }
  }
  return words;
}

}  // namespace repkit::cmdline
