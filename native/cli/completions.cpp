/*
 * Builds a shell completion script as one string from the option tables it is given.
 * completion_script picks the generator for bash, zsh or fish, and each generator first pairs the
 * program and its commands with a key. It then writes lookups keyed by "command option" and code
 * that walks the words already typed to find the command, an option still waiting for its value,
 * and the operands so far. The C++ side only writes text; that walk happens later in the user's
 * shell, where an empty command variable matches the program's empty key.
 */
#include "completions.h"

namespace tolva::cli {
namespace {

// A table and the name the scripts know it by: "" for the program's own options.
struct Table {
  // Joined to an option name with one space, so the program's own options read " --name" with a
  // leading space. The scripts build the same text from "$1 $2" when no command has been typed.
  std::string key;
  // Borrowed from the caller, whose specs must stay alive while a script is being built.
  const CommandSpec* spec;
};

// The program's table comes first, then the commands in the order given, which is also the order
// of the branches in the scripts.
std::vector<Table> tables_of(const CommandSpec& program,
                             const std::vector<const CommandSpec*>& commands) {
  std::vector<Table> tables = {{"", &program}};
  for (const CommandSpec* command : commands)
    tables.push_back({std::string(command->name), command});
  return tables;
}

// `text` inside single quotes for sh and zsh.
std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside sh single quotes, so the string is closed, an escaped quote is
    // added and the string is opened again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// `text` inside single quotes for fish, where \ and ' are escaped.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // fish does take a backslash inside single quotes: it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Adds no quoting. Callers either quote the whole result or put the words into the script bare,
// where a word with a space or a shell character would change the script's meaning. An empty list
// gives an empty string.
std::string joined(const std::vector<std::string_view>& words, std::string_view between = " ") {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += between;
    out += words[i];
  }
  return out;
}

// The views point into the specs' names, so they may not outlive the specs.
std::vector<std::string_view> command_names(const std::vector<const CommandSpec*>& commands) {
  std::vector<std::string_view> names;
  for (const CommandSpec* command : commands) names.push_back(command->name);
  return names;
}

// Every option word of a table: "--quiet" and "-q".
std::vector<std::string> option_words(const CommandSpec& spec) {
  std::vector<std::string> words;
  for (const OptionSpec& option : spec.options) {
    words.emplace_back(option.name);
    // A zero letter means there is no short form. The braces matter: with parentheses, std::string
    // would read '-' as a count and repeat the letter.
    if (option.letter) words.push_back(std::string{'-', option.letter});
  }
  return words;
}

// "\"upload --format\"|\"history --format\"" for the options whose value `wanted` accepts, in a
// case pattern of "$1 $2" (table, option); empty when none does.
template <class Wanted>
std::string case_pattern(const std::vector<Table>& tables, Wanted wanted) {
  std::string pattern;
  for (const Table& table : tables) {
    for (const OptionSpec& option : table.spec->options) {
      if (!wanted(option)) continue;
      if (!pattern.empty()) pattern += '|';
      // The double quotes keep the space between key and option literal; unquoted, it would break
      // the case pattern in two.
      pattern += "\"" + table.key + " " + std::string(option.name) + "\"";
    }
  }
  return pattern;
}

// The value's placeholder doubles as the flag: "FORMAT" marks an option that takes a value, "" one
// that stands alone.
bool takes_value(const OptionSpec& option) {
  return !option.value.empty();
}
bool takes_file(const OptionSpec& option) {
  return takes_value(option) && option.offer == Offer::files;
}

constexpr const char* kMadeBy = "made by tolva-cli --completions from its option tables";

// Writes small helper functions filled from the tables, then the fixed function that calls them.
// The helpers leave their candidates in COMPREPLY, except the options helper, which echoes a word
// list, and the value test, which answers by its return status.
std::string bash_script(const CommandSpec& program,
                        const std::vector<const CommandSpec*>& commands) {
  const auto tables = tables_of(program, commands);
  std::string s = "# bash completion for tolva-cli; " + std::string(kMadeBy) + ".\n\n";
  // mapfile stores one candidate per output line, so a file name with spaces stays a single
  // candidate in the file helper below as well.
  s += "_tolva_cli_words() { mapfile -t COMPREPLY < <(compgen -W \"$1\" -- \"$2\"); }\n";
  s += "_tolva_cli_files() {\n  compopt -o filenames 2>/dev/null\n"
       "  mapfile -t COMPREPLY < <(compgen -f -- \"$1\")\n}\n\n";

  s += "# $1: the command (\"\" before one), $2: a word; true when it is an option with a value\n";
  // An option outside the pattern falls through to return 1, and the walk then does not treat the
  // next word as its value.
  s += "_tolva_cli_takes_value() {\n  case \"$1 $2\" in\n    " + case_pattern(tables, takes_value) +
       ") return 0 ;;\n  esac\n  return 1\n}\n\n";

  s += "# $1: the command, $2: the option, $3: its value so far\n_tolva_cli_values() {\n"
       "  case \"$1 $2\" in\n";
  for (const Table& table : tables) {
    for (const OptionSpec& option : table.spec->options) {
      // An option with a free value gets no branch here, so nothing is offered for it. It is still
      // in the takes_value pattern, so its value is not mistaken for a command or an operand.
      if (!takes_value(option) || option.offer != Offer::words) continue;
      s += "    \"" + table.key + " " + std::string(option.name) + "\") _tolva_cli_words " +
           sh_quoted(joined(option.words)) + " \"$3\" ;;\n";
    }
  }
  // The file options share one branch. It is left out when there are none, since an empty pattern
  // would be a syntax error in the script.
  if (auto files = case_pattern(tables, takes_file); !files.empty())
    s += "    " + files + ") _tolva_cli_files \"$3\" ;;\n";
  s += "  esac\n}\n\n";

  s += "_tolva_cli_options() {\n  case \"$1\" in\n";
  for (const Table& table : tables) {
    std::string words;
    for (const std::string& word : option_words(*table.spec))
      words += (words.empty() ? "" : " ") + word;
    s += "    \"" + table.key + "\") echo " + sh_quoted(words) + " ;;\n";
  }
  s += "  esac\n}\n\n";

  s += "# $1: the command, $2: how many operands came before, $3: the first, $4: the word so far\n"
       "_tolva_cli_operands() {\n  case \"$1\" in\n";
  for (const Table& table : tables) {
    const CommandSpec& spec = *table.spec;
    // The program has no operands of its own: its first plain word is the command.
    if (table.key.empty()) continue;
    // A command with actions offers them as its first operand, and files as its second only after
    // one of file_actions. For history that means list, search, export and clear, then files after
    // export alone.
    if (!spec.actions.empty()) {
      s += "    " + table.key + ")\n      if (( $2 == 0 )); then\n        _tolva_cli_words " +
           sh_quoted(joined(spec.actions)) + " \"$4\"\n";
      if (!spec.file_actions.empty())
        s += "      elif (( $2 == 1 )); then\n        case \"$3\" in " +
             joined(spec.file_actions, "|") + ") _tolva_cli_files \"$4\" ;; esac\n";
      s += "      fi ;;\n";
    } else if (spec.operands == Offer::files) {
      s += "    " + table.key + ") _tolva_cli_files \"$4\" ;;\n";
    }
  }
  // help is not among the commands, so its branch is written by hand and offers command names for
  // the first operand only.
  s += "    help) (( $2 == 0 )) && _tolva_cli_words " + sh_quoted(joined(command_names(commands))) +
       " \"$4\" ;;\n";
  s += "  esac\n}\n\n";

  // Walks the words before the cursor. For "history --size=th" bash passes history, --size, = and
  // th as words 1 to 4; at word 2 the value's index moves from 3 past the "=" to 4, which is the
  // cursor, so --size becomes the pending option and thumb is offered. With the cursor on the "="
  // itself, cur is emptied so that all sizes match. Where "=" does not split words, pre puts
  // "--size=" back, because a candidate replaces the whole word. The command names are inserted
  // between single quotes already open in the text.
  s += R"sh(_tolva_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} cmd="" opt="" pre="" word i at dashdash=0
  local -a operands=()
  COMPREPLY=()
  # bash splits "--size=thumb" at "=" (COMP_WORDBREAKS): "--size" "=" "thumb".
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((!dashdash)) && [[ $word == -- ]]; then
      dashdash=1
    elif ((!dashdash)) && [[ $word == -?* ]]; then
      if _tolva_cli_takes_value "$cmd" "$word"; then
        at=$((i + 1))
        [[ ${COMP_WORDS[at]} == = ]] && at=$((at + 1))
        if ((at >= COMP_CWORD)); then
          opt=$word
          [[ $cur == = ]] && cur=""
          break
        fi
        i=$at
      fi
    elif [[ -z $cmd ]]; then
      cmd=$word
    else
      operands+=("$word")
    fi
  done
  # "--size=th" as one word, when "=" does not split words.
  if [[ -z $opt && $cur == --*=* ]] && ((!dashdash)) && _tolva_cli_takes_value "$cmd" "${cur%%=*}"; then
    opt=${cur%%=*}
    pre=$opt=
    cur=${cur#*=}
  fi
  if [[ -n $opt ]]; then
    _tolva_cli_values "$cmd" "$opt" "$cur"
    [[ -n $pre ]] && COMPREPLY=("${COMPREPLY[@]/#/$pre}")
  elif ((!dashdash)) && [[ $cur == -* ]]; then
    _tolva_cli_words "$(_tolva_cli_options "$cmd")" "$cur"
  elif [[ -z $cmd ]]; then
    _tolva_cli_words ')sh" +
       joined(command_names(commands)) + R"sh( help' "$cur"
  else
    _tolva_cli_operands "$cmd" ${#operands[@]} "${operands[0]}" "$cur"
  fi
  return 0
}
complete -F _tolva_cli tolva-cli
)sh";
  return s;
}

// Follows the bash script's plan, but the helpers are not given the word being typed: zsh's
// completion system matches the candidates against it.
std::string zsh_script(const CommandSpec& program,
                       const std::vector<const CommandSpec*>& commands) {
  const auto tables = tables_of(program, commands);
  std::string s =
      "#compdef tolva-cli\n# zsh completion for tolva-cli; " + std::string(kMadeBy) + ".\n\n";
  s += "__tolva_cli_takes_value() {\n  case \"$1 $2\" in\n    (" +
       case_pattern(tables, takes_value) + ") return 0 ;;\n  esac\n  return 1\n}\n\n";

  s += "__tolva_cli_values() {\n  case \"$1 $2\" in\n";
  for (const Table& table : tables) {
    for (const OptionSpec& option : table.spec->options) {
      if (!takes_value(option) || option.offer != Offer::words) continue;
      // The words go in bare because compadd takes each candidate as a separate argument; quoting
      // the joined list would make it one candidate.
      s += "    (\"" + table.key + " " + std::string(option.name) + "\") compadd -- " +
           joined(option.words) + " ;;\n";
    }
  }
  if (auto files = case_pattern(tables, takes_file); !files.empty())
    s += "    (" + files + ") _files ;;\n";
  s += "  esac\n}\n\n";

  // reply is declared local in _tolva-cli and filled here through zsh's dynamic scoping, so the
  // two names must stay the same.
  s += "# The options of command $1 with their descriptions, in reply.\n"
       "__tolva_cli_options() {\n  case \"$1\" in\n";
  for (const Table& table : tables) {
    s += "    (\"" + table.key + "\") reply=(";
    for (const OptionSpec& option : table.spec->options) {
      // _describe takes "name:description" entries. The short form gets an entry of its own with
      // the same help, such as '-h:Show this help and exit'.
      s += "\n      " + sh_quoted(std::string(option.name) + ":" + std::string(option.help));
      if (option.letter)
        s +=
            "\n      " + sh_quoted(std::string{'-', option.letter, ':'} + std::string(option.help));
    }
    s += ") ;;\n";
  }
  s += "  esac\n}\n\n";

  s += "__tolva_cli_operands() {\n  case \"$1\" in\n";
  for (const Table& table : tables) {
    const CommandSpec& spec = *table.spec;
    if (table.key.empty()) continue;
    if (!spec.actions.empty()) {
      s += "    (" + table.key + ")\n      if (( $2 == 0 )); then\n        compadd -- " +
           joined(spec.actions) + "\n";
      if (!spec.file_actions.empty())
        s += "      elif (( $2 == 1 )); then\n        case \"$3\" in (" +
             joined(spec.file_actions, "|") + ") _files ;; esac\n";
      s += "      fi ;;\n";
    } else if (spec.operands == Offer::files) {
      s += "    (" + table.key + ") _files ;;\n";
    }
  }
  s += "    (help) (( $2 == 0 )) && compadd -- " + joined(command_names(commands)) + " ;;\n";
  s += "  esac\n}\n\n";

  // zsh arrays start at 1 and words[1] is the program, so the walk starts at 2 and the first
  // operand is operands[1], where bash has operands[0].
  s += "_tolva-cli() {\n  local cur=${words[CURRENT]} cmd= opt= word i dashdash=0\n"
       "  local -a operands reply\n  local -a commands=(";
  for (const CommandSpec* command : commands)
    s += "\n    " + sh_quoted(std::string(command->name) + ":" + std::string(command->summary));
  s += "\n    'help:Show the help of the program or of a command')\n";
  // The word stays whole at "=", so an option is pending only when it stands directly before the
  // cursor: in "history --size th", i is 3 and CURRENT is 4. For "--size=th", compset sets the
  // part up to "=" aside so that matching sees only th. The closing call is needed because zsh
  // autoloads the file on the first completion, which would otherwise only define the functions.
  s += R"sh(  for ((i = 2; i < CURRENT; i++)); do
    word=${words[i]}
    if ((!dashdash)) && [[ $word == -- ]]; then
      dashdash=1
    elif ((!dashdash)) && [[ $word == -?* ]]; then
      if __tolva_cli_takes_value "$cmd" "$word"; then
        if ((i + 1 == CURRENT)); then
          opt=$word
          break
        fi
        ((i++))
      fi
    elif [[ -z $cmd ]]; then
      cmd=$word
    else
      operands+=("$word")
    fi
  done
  # "--size=th": the value after the "=".
  if [[ -z $opt && $cur == --*=* ]] && ((!dashdash)) && __tolva_cli_takes_value "$cmd" "${cur%%=*}"; then
    opt=${cur%%=*}
    compset -P '*='
  fi
  if [[ -n $opt ]]; then
    __tolva_cli_values "$cmd" "$opt"
  elif ((!dashdash)) && [[ $cur == -* ]]; then
    __tolva_cli_options "$cmd"
    _describe 'option' reply
  elif [[ -z $cmd ]]; then
    _describe 'command' commands
  else
    __tolva_cli_operands "$cmd" ${#operands} "${operands[1]}"
  fi
}

_tolva-cli "$@"
)sh";
  return s;
}

// fish has no single completion function to fill in. The script is a list of complete rules, each
// with a condition that calls the helper functions written first.
std::string fish_script(const CommandSpec& program,
                        const std::vector<const CommandSpec*>& commands) {
  const auto tables = tables_of(program, commands);
  std::string s = "# fish completion for tolva-cli; " + std::string(kMadeBy) + ".\n\n";
  s += "# $argv[1]: the command (\"\" before one), $argv[2]: a word\n"
       "function __tolva_cli_takes_value\n    switch \"$argv[1] $argv[2]\"\n        case";
  // fish separates the patterns of a case by spaces, so each key and option pair is quoted on its
  // own.
  for (const Table& table : tables)
    for (const OptionSpec& option : table.spec->options)
      if (takes_value(option)) {
        s += ' ';
        s += fish_quoted(table.key + " " + std::string(option.name));
      }
  s += "\n            return 0\n    end\n    return 1\nend\n\n";
  // __tolva_cli_state prints the command and its operands one per line, which fish reads back as a
  // list. For "history --size thumb export" it yields history and export, since skip passes over
  // thumb; that is a count of 2, so "__tolva_cli_operands export" holds, while the form without
  // arguments needs a count of 1. The last line turns file names off for the program, and rules
  // with -F turn them on again where a file belongs.
  s +=
      R"sh(# The command, then the operands before the word being completed; false before a command.
function __tolva_cli_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l cmd
    set -l operands
    set -l skip 0
    set -l dashdash 0
    for word in $words
        if test $skip = 1
            set skip 0
        else if test $dashdash = 0; and test "$word" = --
            set dashdash 1
        else if test $dashdash = 0; and string match -q -- '-?*' $word
            if __tolva_cli_takes_value "$cmd" $word
                set skip 1
            end
        else if test -z "$cmd"
            set cmd $word
        else
            set -a operands $word
        end
    end
    test -n "$cmd"; or return 1
    printf '%s\n' $cmd $operands
end

function __tolva_cli_using
    set -l state (__tolva_cli_state); or return 1
    test "$state[1]" = $argv[1]
end

# True with no operand yet (no argument), or when the one operand is one of argv.
function __tolva_cli_operands
    set -l state (__tolva_cli_state); or return 1
    if test (count $argv) = 0
        test (count $state) = 1
    else
        test (count $state) = 2; and contains -- $state[2] $argv
    end
end

complete -c tolva-cli -f
)sh";
  for (const Table& table : tables) {
    // __tolva_cli_state fails until a command has been typed, so its negation limits the program's
    // options to the place before one.
    const std::string condition =
        table.key.empty() ? std::string("not __tolva_cli_state") : "__tolva_cli_using " + table.key;
    for (const OptionSpec& option : table.spec->options) {
      // -l wants the name without its dashes: "--size" gives "size". Option names must therefore
      // start with two dashes.
      s += "complete -c tolva-cli -n " + fish_quoted(condition) + " -l " +
           std::string(option.name.substr(2));
      if (option.letter) s += std::string(" -s ") + option.letter;
      // -r says that a value must follow and -x adds that it is no file. An option with a free
      // value gets -x without candidates, so fish still knows that the next word belongs to it.
      if (takes_value(option)) {
        if (option.offer == Offer::files)
          s += " -r -F";
        else if (option.offer == Offer::words)
          s += " -x -a " + fish_quoted(joined(option.words));
        else
          s += " -x";
      }
      s += " -d " + fish_quoted(option.help) + "\n";
    }
  }
  for (const CommandSpec* command : commands)
    s += "complete -c tolva-cli -n 'not __tolva_cli_state' -a " + std::string(command->name) +
         " -d " + fish_quoted(command->summary) + "\n";
  s += "complete -c tolva-cli -n 'not __tolva_cli_state' -a help -d " +
       fish_quoted("Show the help of the program or of a command") + "\n";
  for (const Table& table : tables) {
    const CommandSpec& spec = *table.spec;
    if (table.key.empty()) continue;
    // Without arguments this holds before the first operand. The rule for files appends the file
    // actions, as in "__tolva_cli_operands export", and so holds right after one of them.
    const std::string using_it = "__tolva_cli_using " + table.key + "; and __tolva_cli_operands";
    if (!spec.actions.empty()) {
      s += "complete -c tolva-cli -n " + fish_quoted(using_it) + " -a " +
           fish_quoted(joined(spec.actions)) + "\n";
      if (!spec.file_actions.empty())
        s += "complete -c tolva-cli -n " + fish_quoted(using_it + " " + joined(spec.file_actions)) +
             " -F\n";
    } else if (spec.operands == Offer::files) {
      // No operand count is tested here, so files are offered at every operand position.
      s += "complete -c tolva-cli -n " + fish_quoted("__tolva_cli_using " + table.key) + " -F\n";
    }
  }
  s += "complete -c tolva-cli -n '__tolva_cli_using help; and __tolva_cli_operands' -a " +
       fish_quoted(joined(command_names(commands))) + "\n";
  return s;
}

}  // namespace

// The name must match exactly: "Bash" or a path to the shell gives nothing.
std::optional<std::string> completion_script(std::string_view shell, const CommandSpec& program,
                                             const std::vector<const CommandSpec*>& commands) {
  if (shell == "bash") return bash_script(program, commands);
  if (shell == "zsh") return zsh_script(program, commands);
  if (shell == "fish") return fish_script(program, commands);
  return std::nullopt;
}

}  // namespace tolva::cli
