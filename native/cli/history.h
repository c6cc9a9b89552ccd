// tolva-cli history: the upload history through the command table's history commands.
//
//   tolva-cli history [--json] [--format F] [--size S] list | search TEXT
//   tolva-cli history [--format F] [--size S] export FILE     (.txt or .xlsx, by FILE's name)
//   tolva-cli history [--json] clear
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "main_loop.h"
#include "option_table.h"

namespace tolva::cli {

// Its options, usage and help (option_table.h).
const CommandSpec& history_command();

// `args` are the words after "history". Returns the exit status: 0 done, 1 the history or the
// export failed, 2 a usage error.
int run_history(CommandTable& table, MainLoop& loop, const std::vector<std::string>& args);

}  // namespace tolva::cli
