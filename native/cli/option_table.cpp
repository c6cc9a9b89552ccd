/*
 * Turns command-line words into options and operands according to a command's table, and writes
 * that table's help and error texts. read_words looks each dashed word up with find_option; a miss
 * goes to unknown_option_text, which asks nearest for a likely spelling by edit distance. The
 * results point into the CommandSpec instead of copying from it, so the spec must outlive them.
 * Nothing is printed here: callers get text or a failure and choose the stream and exit status.
 */
#include "option_table.h"

#include <algorithm>
#include <cstddef>

namespace tolva::cli {
namespace {

constexpr std::string_view kProgram = "tolva-cli";

// Letters changed, added, dropped or two neighbours swapped (optimal string alignment).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b, so row and
  // column 0 are plain insertions or drops.
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap counts as one slip, not two changes: "uplaod" against "upload" reaches d[3][3] + 1
      // = 1 here.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// "  -q, --quiet" or "      --format FORMAT".
std::string option_label(const OptionSpec& option) {
  std::string label = "  ";
  // Four spaces stand in for "-q, " so that the long names line up.
  label += option.letter ? std::string{'-', option.letter, ','} + " " : std::string("    ");
  label += option.name;
  if (!option.value.empty()) {
    label += ' ';
    label += option.value;
  }
  return label;
}

}  // namespace

const OptionSpec* find_option(const CommandSpec& command, std::string_view word) {
  for (const OptionSpec& option : command.options) {
    if (word == option.name) return &option;
    if (option.letter && word.size() == 2 && word[0] == '-' && word[1] == option.letter)
      return &option;
  }
  return nullptr;
}

std::optional<std::string_view> nearest(std::string_view typed,
                                        const std::vector<std::string_view>& candidates) {
  // The letters typed, without the dashes: a slip of two letters needs a longer word.
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  std::optional<std::string_view> best;
  // An exclusive bound: five letters or more allow two slips, shorter words one. On a tie the
  // earlier candidate stays.
  std::size_t best_distance = letters >= 5 ? 3 : 2;
  for (std::string_view candidate : candidates) {
    const std::size_t d = edit_distance(typed, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  // With no close spelling, three letters or more may still be the start of one candidate: "his"
  // finds "history".
  if (best || letters < 3) return best;
  std::optional<std::string_view> started;
  for (std::string_view candidate : candidates) {
    if (!candidate.starts_with(typed)) continue;
    if (started) return std::nullopt;  // the start of several: no guess
    started = candidate;
  }
  return started;
}

std::string unknown_option_text(const CommandSpec& command, std::string_view name) {
  std::string text = "unknown option: " + std::string(name);
  std::optional<std::string_view> near;
  // Only long names are compared; a short option such as -x goes straight to the dash note.
  if (name.starts_with("--")) {
    std::vector<std::string_view> names;
    for (const OptionSpec& option : command.options) names.push_back(option.name);
    near = nearest(name, names);
  }
  if (near) return text + " (did you mean " + std::string(*near) + "?)";
  if (!command.dash_note.empty()) text += " (" + std::string(command.dash_note) + ")";
  return text;
}

// Stops at the first bad word and returns no partial list. Repeated options are all kept, in
// order, so a caller that assigns as it goes ends with the last.
Result<std::vector<Given>> read_words(const CommandSpec& command,
                                      const std::vector<std::string>& words) {
  std::vector<Given> items;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--") {
      for (++at; at < words.size(); ++at) items.push_back(Given{nullptr, words[at]});
      break;
    }
    // A lone "-" is an operand, which lets call take it as standard input.
    if (word.size() < 2 || word[0] != '-') {
      items.push_back(Given{nullptr, word});
      continue;
    }
    std::string_view name = word;
    std::optional<std::string> inline_value;
    // Splits at the first "=", so "--config=a=b" gives "a=b", and "--config=" gives an empty value
    // without taking the next word.
    if (auto eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
      name = std::string_view(word).substr(0, eq);
      inline_value = word.substr(eq + 1);
    }
    const OptionSpec* option = find_option(command, name);
    if (!option) return fail(unknown_option_text(command, name));
    Given given{option, {}};
    if (option->value.empty()) {
      if (inline_value) return fail(std::string(option->name) + " takes no value");
    } else if (inline_value) {
      given.value = std::move(*inline_value);
    } else if (at + 1 < words.size()) {
      // The next word is taken whatever it looks like, even with a leading dash.
      given.value = words[++at];
    } else {
      return fail(std::string(option->name) + " needs a value");
    }
    items.push_back(std::move(given));
  }
  return items;
}

std::string help_text(const CommandSpec& command) {
  std::string text;
  for (std::size_t i = 0; i < command.synopsis.size(); ++i) {
    text += i == 0 ? "usage: " : "       ";
    text += kProgram;
    text += ' ';
    text += command.synopsis[i];
    text += '\n';
  }
  text += "\n";
  text += command.summary;
  text += "\n";
  if (!command.options.empty()) {
    std::size_t width = 0;
    for (const OptionSpec& option : command.options)
      width = std::max(width, option_label(option).size());
    text += "\nOptions:\n";
    for (const OptionSpec& option : command.options) {
      std::string label = option_label(option);
      // width is the longest of these same labels, so the unsigned subtraction cannot wrap.
      text += label + std::string(width + 2 - label.size(), ' ') + std::string(option.help) + "\n";
    }
  }
  if (!command.notes.empty()) {
    text += "\n";
    text += command.notes;
  }
  return text;
}

std::string help_pointer(const CommandSpec& command) {
  std::string text = "Try '";
  text += kProgram;
  // The program's own spec bears the program's name, which must not appear twice.
  if (command.name != kProgram) {
    text += ' ';
    text += command.name;
  }
  return text + " --help' for more information.";
}

}  // namespace tolva::cli
