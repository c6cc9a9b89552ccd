// The history commands of the command table (history_*, session_*), each run on the blocking pool.
#pragma once

#include "../commands.h"
#include "../services.h"

namespace tolva {

void install_history_commands(CommandTable& table, Services& services);

}  // namespace tolva
