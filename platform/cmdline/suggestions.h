// Typo suggestions for unmatched arguments and completions for the suggest
// directive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/parser.h"
#include "platform/cmdline/symbols.h"

namespace repkit::cmdline {

// The Levenshtein distance between two texts, counted in characters.
std::size_t EditDistance(std::string_view a, std::string_view b);

// What `token` may have been meant as, from the subcommands and the own
// options of `command` (the help option inherited from above is not one of
// them): for each candidate its closest token, kept when within 3 edits;
// only the closest of those, the longest common prefix first.
std::vector<std::string> Suggestions(const Command& command,
                                     std::string_view token);

// The completions for a suggest directive: the subcommands and the option
// tokens of the command that the words before the last one name, which start
// with the last word (letter case ignored). With a position, the words are
// joined by blanks, cut at that character, and split again, so a shell can
// pass the whole line as one word.
std::vector<std::string> Completions(const RootCommand& root,
                                     const SuggestRequest& request);

}  // namespace repkit::cmdline
