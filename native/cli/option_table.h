// One table per command of tolva-cli, the only list of its options: the parser, the --help text
// and the shell completions (completions.cpp) are all read from it, so none can drift from the
// others.
//
// The words after a command are read the same way for each: options up to a "--", every word
// after it an operand; before it, a word that starts with "-" is an option (a lone "-" is an
// operand). A long option's value follows "=" (--size=thumb) or is the next word; a short option
// (-q) stands alone and takes no value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tolva::cli {

// What a shell offers to complete an option's value or an operand.
enum class Offer { nothing, files, words };

struct OptionSpec {
  std::string_view name;   // "--format"
  char letter = 0;         // 'q': "-q" means the same; 0: no short form
  std::string_view value;  // the value's name in the help ("FORMAT"); empty: a flag
  std::string_view help;   // one line
  Offer offer = Offer::nothing;
  std::vector<std::string_view> words = {};  // Offer::words: every value the option takes
};

struct CommandSpec {
  std::string_view name;                   // "upload"; the program's own table: "tolva-cli"
  std::vector<std::string_view> synopsis;  // usage lines, each after "tolva-cli "
  std::string_view summary;                // one line, also in the program's command list
  std::vector<OptionSpec> options;
  // With actions, the first operand is one of them (history's list, search...); the operand
  // after one of `file_actions` is a file. Without, every operand is `operands`.
  std::vector<std::string_view> actions, file_actions;
  Offer operands = Offer::nothing;
  std::string_view dash_note;  // after an unknown option: how to pass an operand that starts with -
  std::string_view notes;      // paragraphs after the options in the help
};

// One word of a command line as the table reads it: an option and its value, or an operand.
struct Given {
  const OptionSpec* option = nullptr;  // null: an operand
  std::string value;
};

// The words in order, or the problem as one line: an unknown option (naming the nearest one the
// command has), a flag given a value, an option without its value. A problem names an option by
// its name alone, never with what followed "=" (it may be a key).
Result<std::vector<Given>> read_words(const CommandSpec& command,
                                      const std::vector<std::string>& words);

// The option `word` names, if the command has it ("--size", "-q"); for the program's own
// options, which main() looks for before the command.
const OptionSpec* find_option(const CommandSpec& command, std::string_view word);

// The candidate nearest to `typed` when it is near enough to be a likely slip: one or two
// letters changed, added, dropped or swapped, or the start of exactly one candidate.
std::optional<std::string_view> nearest(std::string_view typed,
                                        const std::vector<std::string_view>& candidates);

// "unknown option: --expirey (did you mean --expiry?)" or, with nothing near, the dash note.
std::string unknown_option_text(const CommandSpec& command, std::string_view name);

// The command's --help: its usage lines, summary, one described line per option, then its notes.
std::string help_text(const CommandSpec& command);

// The second line of every usage error: where the whole usage is.
std::string help_pointer(const CommandSpec& command);

}  // namespace tolva::cli
