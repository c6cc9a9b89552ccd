// tolva-cli upload: uploads image files and folders through the command table and prints the
// results in input order.
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "core/services.h"
#include "main_loop.h"

namespace tolva::cli {

extern const char* const kUploadUsage;

// `args` are the words after "upload". Returns the exit status: 0 when every file uploaded, 1 when
// any failed, a named path could not be used or no image was found, 2 for a usage error (an
// unreadable --api-key-file among them).
int run_upload(CommandTable& table, MainLoop& loop, Services& services,
               const std::vector<std::string>& args);

}  // namespace tolva::cli
