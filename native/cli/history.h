// tolva-cli history: the upload history through the command table's history commands.
//
//   tolva-cli history [--json] list
//   tolva-cli history [--json] search TEXT
//   tolva-cli history export [--format F] [--size S] FILE     (.txt or .xlsx, by FILE's name)
//   tolva-cli history [--json] clear
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "main_loop.h"

namespace tolva::cli {

extern const char* const kHistoryUsage;

// `args` are the words after "history". Returns the exit status: 0 done, 1 the history or the
// export failed, 2 a usage error.
int run_history(CommandTable& table, MainLoop& loop, const std::vector<std::string>& args);

}  // namespace tolva::cli
