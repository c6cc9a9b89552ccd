// tolva-uploader: the desktop program. Starts the shell on the embedded page with the native
// commands behind it and runs until the window is closed. Takes no arguments.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/commands.h"
#include "core/history/history.h"
#include "core/history/history_commands.h"
#include "core/key_commands.h"
#include "core/native_commands.h"
#include "core/runtime.h"
#include "core/services.h"
#include "platform/linux/desktop_proxy.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/xdg_dirs.h"
#include "shell/config.h"
#include "shell/platform_shell.h"

int main() {
  using namespace tolva;

  shell::prepare_process();

  // Created first so that they outlive the pools whose threads call them.
  auto key_store = make_platform_key_store();
  auto desktop_proxy = make_platform_proxy_source();
  // Opened on the store's own thread: the window does not wait for it.
  History history{HistoryStore::open(platform::history_database_path()), FrontEnd::window};
  Runtime runtime{shell::main_thread_poster()};
  Services services{runtime, std::nullopt, desktop_proxy.get()};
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
  // Uploads' events go to the page through the window's event channel, on the main thread.
  services.upload_events = [shell = app_shell.get()](const UploadEvent& event) {
    shell->report_upload(event.name, event.payload);
  };
  app_shell->run();

  // The window is closed: the process ends now. Uploads still in flight are abandoned rather than
  // waited for, so the worker pools are not joined.
  std::fflush(nullptr);
  std::_Exit(0);
}
