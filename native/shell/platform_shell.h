// The backend this build uses. Each backend provides these functions; start-up knows nothing
// else about it.
#pragma once

#include <memory>

#include "core/runtime.h"
#include "shell.h"

namespace tolva::shell {

// Runs tasks on the shell's main thread, in order; callable from any thread, also before the
// shell is created.
MainPoster main_thread_poster();

// Called first in main, before any thread starts: sets what the backend needs in the process's
// own environment, which its helper processes inherit.
void prepare_process();

std::unique_ptr<Shell> make_platform_shell(ShellConfig config, CommandTable& commands);

}  // namespace tolva::shell
