// The command adapters: every native command of the core is added to the table here, in
// core/commands/, and nowhere else (the shell's own window operations are not commands of the
// core). Each adapter follows one rule:
//   - it is added under its name with the way it runs (add_sync, add_serial, add_blocking,
//     add_received; commands.h), which is part of its contract;
//   - it decodes its arguments with ArgDecoder (args.h) into its record, in the fixed order, before
//     it starts any work (upload_image's step on receipt only takes its place in the gate's line),
//     and answers a refused argument with the decoder's failure unchanged; records
//     that the work itself takes are declared with that work (upload/upload_args.h,
//     command_args.h), the others beside their adapter;
//   - it calls into the floor below (the upload, the local files, the history, the key store) and
//     turns the outcome into the answer; the work itself is never done here.
// One file per group of commands: native_commands.cpp (the uploads and the local-file commands),
// history_commands.cpp, key_commands.cpp.
#pragma once

#include "../commands.h"
#include "services.h"

namespace tolva {

// upload_image, cancel_upload, expand_image_paths, export_txt, export_xlsx, and the history's
// commands (history_commands.h). The key store's are installed apart (key_commands.h), over the
// platform's store.
void install_native_commands(CommandTable& table, Services& services);

}  // namespace tolva
