// tolva-cli upload: uploads image files and folders through the command table and prints the
// results in input order.
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "core/upload/result_format.h"
#include "core/commands/services.h"
#include "main_loop.h"
#include "option_table.h"

namespace tolva::cli {

// Its options, usage and help (option_table.h).
const CommandSpec& upload_command();

// The page's view of an upload's answer or a history record: ok needs success and a non-empty
// url; missing addresses are the image address.
FormattedTask task_of(const Json& answer);

// `args` are the words after "upload". Returns the exit status: 0 when every file uploaded, 1 when
// any failed, a named path could not be used or no image was found, 2 for a usage error (an
// unreadable --api-key-file among them).
int run_upload(CommandTable& table, MainLoop& loop, Services& services,
               const std::vector<std::string>& args);

}  // namespace tolva::cli
