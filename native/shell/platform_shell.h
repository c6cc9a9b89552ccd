// The backend this build uses. Each backend provides these functions; start-up knows nothing
// else about it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "shell.h"

namespace tolva::shell {

// Runs tasks on the shell's main thread, in order; callable from any thread, also before the
// shell is created.
MainPoster main_thread_poster();

// Called first in main, before any thread starts: sets what the backend needs in the process's
// own environment, which its helper processes inherit.
void prepare_process();

enum class Launch {
  first,        // this process is the program's instance: it opens the window
  handed_over,  // another instance runs and has been given the paths: this process ends now
};

// Makes this process the program's one instance in the desktop session, or finds the instance
// that already is and hands it `paths` (absolute), which it queues as its window comes to the
// front. Called once, after prepare_process() and before make_platform_shell(). A failure (no
// display) is fatal to start-up.
Result<Launch> claim_instance(const ShellConfig& config, const std::vector<std::string>& paths);

std::unique_ptr<Shell> make_platform_shell(ShellConfig config, CommandTable& commands);

}  // namespace tolva::shell
