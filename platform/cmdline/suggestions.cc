// Typo suggestions and completions.
#include "platform/cmdline/suggestions.h"

#include <algorithm>
#include <numeric>

#include "platform/text/ascii.h"
#include "platform/text/unicode_text.h"

namespace repkit::cmdline {
namespace {

// Candidates whose closest token needs more edits than this are dropped from the suggestions: 3
// edits are kept, 4 are not.
constexpr std::size_t kMaxDistance = 3;

std::size_t CommonPrefix(std::u32string_view a, std::u32string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Levenshtein distance with one row: after pass i, row[j] is the distance between the first i
// characters of a and the first j of b; "chekout" against "checkout" gives 1.
std::size_t Distance(std::u32string_view a, std::u32string_view b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      // Deletion comes from the row above, insertion from the left, and substitution or match from
      // diagonal, the previous row's j - 1 value saved before it was overwritten.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

struct Scored {
  std::string text;
  std::size_t distance;
  std::size_t prefix;
};

Scored Score(std::u32string_view token, const std::string& text) {
  std::u32string chars = text::ToCodePoints(text);
  return {text, Distance(token, chars), CommonPrefix(token, chars)};
}

// Fewer edits come first; with equal edits the longer common prefix wins, and with both equal
// neither is closer, so ties keep their earlier order.
bool Closer(const Scored& a, const Scored& b) {
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.prefix > b.prefix;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         text::EqualsIgnoreAsciiCase(text.substr(0, start.size()), start);
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  return Distance(text::ToCodePoints(a), text::ToCodePoints(b));
}

std::vector<std::string> Suggestions(const Command& command,
                                     std::string_view token) {
  const std::u32string typed = text::ToCodePoints(token);
  std::vector<Scored> candidates;
  for (const Command* subcommand : command.Subcommands()) {
    candidates.push_back(Score(typed, subcommand->Name()));
  }
  std::vector<const Option*> options(command.Options().begin(),
                                     command.Options().end());
  // On the root, ApplicableOptions adds help and version; elsewhere only the options added to the
  // command count.
  if (const RootCommand* root = command.Root(); root == &command) {
    options = command.ApplicableOptions();
  }
  for (const Option* option : options) {
    std::optional<Scored> best;
    // Each option yields its closest token; Tokens() always holds the name, so best is set, and a
    // tie keeps the name over its aliases.
    for (const std::string& text : option->Tokens()) {
      Scored scored = Score(typed, text);
      if (!best || Closer(scored, *best)) best = std::move(scored);
    }
    candidates.push_back(std::move(*best));
  }
  std::erase_if(candidates,
                [](const Scored& s) { return s.distance > kMaxDistance; });
  std::stable_sort(candidates.begin(), candidates.end(), Closer);
  std::vector<std::string> suggestions;
  for (Scored& candidate : candidates) {
    // Only the smallest distance is returned: with candidates at 1, 1 and 2 edits, two come back;
    // with none left, the loop never runs.
    if (candidate.distance != candidates.front().distance) break;
    suggestions.push_back(std::move(candidate.text));
  }
  return suggestions;
}

std::vector<std::string> Completions(const RootCommand& root,
                                     const SuggestRequest& request) {
  std::vector<std::string> words = request.words;
  // With a position the line is rebuilt, cut at that many characters and split again; a cut that
  // is empty or ends in white space starts a new, empty last word.
  if (request.position) {
    std::string line;
    for (const std::string& word : words) {
      if (!line.empty()) line += ' ';
      line += word;
    }
    std::u32string chars = text::ToCodePoints(line);
    chars.resize(std::min(chars.size(), *request.position));
    words = SplitCommandLine(text::ToUtf8(chars));
    if (chars.empty() || text::IsWhiteSpace(chars.back())) words.emplace_back();
  }
  if (words.empty()) words.emplace_back();

  const Command* command = &root;
  // Words before the last walk down the tree; those naming no subcommand leave it as it is, and
  // "--" ends the walk.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--") break;
    if (const Command* subcommand = command->FindSubcommand(words[i])) {
      command = subcommand;
    }
  }
  const std::string& partial = words.back();
  std::vector<std::string> completions;
  // Duplicates are dropped and the first-seen order is kept; an empty partial matches every text.
  auto offer = [&](const std::string& text) {
    if (StartsWithIgnoringCase(text, partial) &&
        std::find(completions.begin(), completions.end(), text) ==
            completions.end()) {
      completions.push_back(text);
    }
  };
  for (const Command* subcommand : command->Subcommands()) {
    offer(subcommand->Name());
  }
  for (const Option* option : command->ApplicableOptions()) {
    for (const std::string& text : option->Tokens()) offer(text);
  }
  return completions;
}

}  // namespace repkit::cmdline
