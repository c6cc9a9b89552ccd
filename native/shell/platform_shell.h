// The backend this build uses. Each backend provides these two functions; start-up knows nothing
// else about it.
#pragma once

#include <memory>

#include "core/runtime.h"
#include "shell.h"

namespace tolva::shell {

// Runs tasks on the shell's main thread, in order; callable from any thread, also before the
// shell is created.
MainPoster main_thread_poster();

std::unique_ptr<Shell> make_platform_shell(ShellConfig config, CommandTable& commands);

}  // namespace tolva::shell
