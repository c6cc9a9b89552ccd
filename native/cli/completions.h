// Shell completions for tolva-cli, written from the same option tables as its parser and help:
// commands, options, the values an option takes (formats, sizes, expiries) and file names where
// a file goes. The build runs `tolva-cli --completions SHELL` and installs what it prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "option_table.h"

namespace tolva::cli {

// The script for "bash", "zsh" or "fish"; nothing for another shell. `program` holds the options
// that go before a command; `commands` are the commands, each with its own table.
std::optional<std::string> completion_script(std::string_view shell, const CommandSpec& program,
                                             const std::vector<const CommandSpec*>& commands);

}  // namespace tolva::cli
