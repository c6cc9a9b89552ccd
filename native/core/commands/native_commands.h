// Installs the program's native commands into a command table.
#pragma once

#include "../commands.h"
#include "../upload/services.h"

namespace tolva {

void install_native_commands(CommandTable& table, Services& services);

}  // namespace tolva
