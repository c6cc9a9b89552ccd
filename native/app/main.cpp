// tolva-uploader: the desktop program. Starts the shell on the embedded page with the native
// commands behind it and runs until the window is closed. Takes the paths to queue (see
// launch_usage()); a launch while the program runs hands them to its window and ends.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/commands/history_commands.h"
#include "core/commands/key_commands.h"
#include "core/commands/native_commands.h"
#include "core/history/history.h"
#include "core/runtime.h"
#include "core/upload/engine.h"
#include "core/commands/services.h"
#include "platform/linux/desktop_proxy.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/xdg_dirs.h"
#include "shell/config.h"
#include "shell/launch_args.h"
#include "shell/platform_shell.h"

namespace {

std::string current_folder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolva;

  // Questions to the terminal are answered before anything else starts: no display, no window.
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const shell::LaunchArgs args = shell::parse_launch_args(words, current_folder());
  switch (args.kind) {
    case shell::LaunchArgs::Kind::help:
      std::fputs(shell::launch_usage().c_str(), stdout);
      return 0;
    case shell::LaunchArgs::Kind::version:
      std::printf("tolva-uploader %s\n", shell::app_config().app.version.c_str());
      return 0;
    case shell::LaunchArgs::Kind::usage:
      std::fprintf(stderr, "tolva-uploader: %s\nTry 'tolva-uploader --help'.\n",
                   args.error.c_str());
      return 2;
    case shell::LaunchArgs::Kind::run:
      break;
  }

  shell::prepare_process();
  // A second launch hands its paths to the window that is open and ends, before it opens any
  // store or starts any thread.
  auto launch = shell::claim_instance(shell::app_config(), args.paths);
  if (!launch) {
    std::fprintf(stderr, "tolva-uploader: %s\n", launch.error().c_str());
    return 1;
  }
  if (*launch == shell::Launch::handed_over) return 0;

  // Created first so that they outlive the pools whose threads call them.
  auto key_store = make_platform_key_store();
  auto desktop_proxy = make_platform_proxy_source();
  // Opened on the store's own thread: the window does not wait for it.
  History history{HistoryStore::open(platform::history_database_path()), FrontEnd::window};
  Runtime runtime{shell::main_thread_poster()};
  // Destroyed before the runtime: it ends the uploads still under way (see engine.h).
  UploadEngine engine{runtime};
  Services services{runtime, engine, std::nullopt, desktop_proxy.get()};
  services.history = &history;
  CommandTable table{runtime};
  install_native_commands(table, services);
  install_key_commands(table, *key_store);

  auto app_shell = shell::make_platform_shell(shell::app_config(), table);
  if (auto created = app_shell->create(); !created) {
    std::fprintf(stderr, "tolva-uploader: %s\n", created.error().c_str());
    return 1;
  }
  // A page lost to a crash is loaded again; its rows are then the previous window's, offered back.
  app_shell->on_page_lost([&history] { history.renew_session(); });
  // The history's changes of state go to the page the moment they happen (its banner says when
  // records are not being written), through the main thread.
  history.on_status_change([&runtime, shell = app_shell.get()](const HistoryStatus& status) {
    runtime.post_main([shell, status = status_json(status)] { shell->report_history(status); });
  });

  // The command line's paths wait for the page as a later launch's do.
  app_shell->open_paths(args.paths);
  // Uploads' events go to the page through the window's event channel, on the main thread.
  services.upload_events = [shell = app_shell.get()](const UploadEvent& event) {
    shell->report_upload(event.name, event.payload);
  };
  app_shell->run();

  // The window is closed. What is left ends as its owners are destroyed, in the reverse order of
  // their making: the window; the engine (uploads still under way end unanswered, the network
  // thread is joined); the pools, joined; the history, its last records committed.
  services.upload_events = nullptr;
  history.on_status_change(nullptr);  // its store outlives the runtime it posted through
  return 0;
}
