// The program as a GtkApplication: one instance per desktop session, known on the session bus by
// the application's id. A later launch finds that instance, hands it its paths and ends.
#include <cstdlib>
#include <string>
#include <vector>

#include "glib_ptr.h"
#include "gtk_parts.h"
#include "shell/platform_shell.h"
#include "thread_priority.h"

namespace tolva::shell {
namespace gtk {
namespace {

GObjectPtr<GtkApplication>& application_slot() {
  static GObjectPtr<GtkApplication> app;
  return app;
}

std::string application_id(const AppIdentity& app) {
#ifdef TOLVA_AUTOMATION
  // Test builds only: every end-to-end test shares one session bus, so each test's program is
  // given an id of its own, and programs of different tests never take one another for a second
  // launch. Within one test the id is one, and a second launch behaves as on the desktop.
  if (const char* id = std::getenv("TOLVA_APPLICATION_ID"); id && g_application_id_is_valid(id))
    return id;
#endif
  return app.identifier;
}

}  // namespace

GtkApplication* application() {
  return application_slot().get();
}

}  // namespace gtk

Result<Launch> claim_instance(const ShellConfig& config, const std::vector<std::string>& paths) {
  // Before GTK and WebKit start their threads.
  gtk::keep_threads_off_real_time();
  // Before GTK starts: GDK takes the window class (WM_CLASS) from the program name when it opens
  // the display.
  g_set_prgname(config.app.identifier.c_str());
  g_set_application_name(config.app.product_name.c_str());
  // GtkApplication opens the display as it registers, and ends the process when it cannot; open
  // it first, so that a missing display is reported as start-up's own failure.
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");

  auto& app = gtk::application_slot();
  const std::string id = gtk::application_id(config.app);
  app = gtk::adopt(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN));
  gtk::GErrorSlot error;
  // Without a session bus the program runs on its own, as an instance that nobody can find.
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, error.out()))
    return fail("cannot register the application " + id + ": " + error.message());
  if (!g_application_get_is_remote(G_APPLICATION(app.get()))) return Launch::first;

  // Another instance runs: it opens the paths (or just comes to the front).
  if (paths.empty()) {
    g_application_activate(G_APPLICATION(app.get()));
  } else {
    std::vector<gtk::GObjectPtr<GFile>> files;
    std::vector<GFile*> raw;
    for (const std::string& path : paths) {
      files.push_back(gtk::adopt(g_file_new_for_path(path.c_str())));
      raw.push_back(files.back().get());
    }
    g_application_open(G_APPLICATION(app.get()), raw.data(), static_cast<gint>(raw.size()), "");
  }
  // The calls above are only queued: they must have left before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.get()))) {
    if (!g_dbus_connection_flush_sync(bus, nullptr, error.out()))
      return fail("cannot reach the running instance: " + error.message());
  }
  return Launch::handed_over;
}

}  // namespace tolva::shell
