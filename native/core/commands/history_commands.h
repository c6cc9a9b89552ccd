// The history commands of the command table (history_*, session_*), each run on the blocking pool.
#pragma once

#include "../commands.h"
#include "../history/store.h"
#include "../json.h"
#include "services.h"

namespace tolva {

// history_status's answer: {enabled, recording, error, path, waiting, lost, skippedRows}.
Json status_json(const HistoryStatus& status);

void install_history_commands(CommandTable& table, Services& services);

}  // namespace tolva
