// The shell over GTK 3 and WebKitGTK: one window holding one web view on the embedded page.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard.h"
#include "core/fs/dir.h"
#include "core/fs/settings_locations.h"
#include "core/json.h"
#include "glib_ptr.h"
#include "gtk_parts.h"
#include "platform/linux/xdg_dirs.h"
#include "shell/assets.h"
#include "shell/drawing.h"
#include "shell/language_tags.h"
#include "shell/pasted_files.h"
#include "shell/platform_shell.h"
#include "shell/url_rules.h"

namespace tolva::shell {
namespace gtk {
namespace {

// Seconds between the web process's measurements of its own memory (see create_impl).
constexpr double kMemoryPollSeconds = 600;

// Hands GLib's preferred languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) to the web view.
void apply_preferred_languages(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name)
    names.emplace_back(*name);
  std::vector<std::string> tags = language_tags(names);
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// The application icons that are PNG images, every size, for the window manager to choose from.
void set_icons(GtkWindow* window, const AppIdentity& app) {
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
  for (const std::string& path : app.icons) {
    const Asset* asset = find_asset(path);
    if (asset == nullptr || asset->mime_type != "image/png") continue;
    auto loader = adopt(gdk_pixbuf_loader_new());
    const auto* bytes = reinterpret_cast<const guchar*>(asset->bytes.data());
    if (!gdk_pixbuf_loader_write(loader.get(), bytes, asset->bytes.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
      continue;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      pixbufs.push_back(retain(pixbuf));
  }
  GList* list = nullptr;
  for (auto& pixbuf : pixbufs) list = g_list_append(list, pixbuf.get());
  if (list != nullptr) gtk_window_set_icon_list(window, list);  // takes references of its own
  g_list_free(list);
}

class GtkShell final : public Shell {
 public:
  using Shell::Shell;

  ~GtkShell() override {
    drop_.reset();
    if (GtkApplication* app = application()) {
      for (gulong handler : app_handlers_) g_signal_handler_disconnect(app, handler);
      for (const char* action : {"quit", "present"})
        g_action_map_remove_action(G_ACTION_MAP(app), action);
    }
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

 protected:
  Result<void> create_impl() override;
  void run_impl() override {
    if (window_ != nullptr) gtk_main();
  }

  void emit_impl(const Json& events) override {
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_app_uri(uri)) return;
    std::string script = "window.tolvaHost && window.tolvaHost.__emitAll(";
    script.append(to_json_text(events)).append(");");
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void open_dialog_impl(const OpenDialogRequest& request, PathsReply reply) override {
    run_open_dialog(GTK_WINDOW(window_), request, std::move(reply));
  }
  void save_dialog_impl(const SaveDialogRequest& request, PathsReply reply) override {
    run_save_dialog(GTK_WINDOW(window_), request, std::move(reply));
  }
  void message_box_impl(const std::string& text) override {
    show_message_box(GTK_WINDOW(window_), config().app.product_name, text);
  }
  Result<void> open_url_impl(const std::string& url) override {
    return launch_default_handler(url);
  }

  void read_clipboard_impl(Reply reply) override {
    if (view_ == nullptr) return reply(Json(answer_none()));
    read_clipboard(GTK_WIDGET(view_), runtime(), pasted_folder_, std::move(reply));
  }
  void remove_pasted_impl(std::vector<std::string> paths, Reply reply) override {
    remove_pasted(runtime(), pasted_folder_, std::move(paths), std::move(reply));
  }

  Json data_folders_impl() const override {
    Json folders = Json::object();
    folders["history"] = platform::history_database_path();
    auto settings = fs::user_settings_file();
    folders["settings"] = settings ? Json(*settings) : Json(nullptr);
    folders["webData"] = web_data_folder_;
    return folders;
  }
  std::string shell_version_impl() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  std::string window_title_impl() const override {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title ? title : "";
  }
  Size window_inner_size_impl() const override {
    Size size;
    gtk_window_get_size(GTK_WINDOW(window_), &size.width, &size.height);
    return size;
  }
  bool window_maximized_impl() const override {
    return gtk_window_is_maximized(GTK_WINDOW(window_));
  }
  void reload_page_impl() override {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, start_uri_.c_str());
  }
  void quit_impl() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  bool window_active_impl() const override {
    return window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_));
  }
  void notify_impl(const std::string& title, const std::string& body) override {
    GtkApplication* app = application();
    if (app == nullptr) return;
    auto notification = adopt(g_notification_new(title.c_str()));
    g_notification_set_body(notification.get(), body.c_str());
    g_notification_set_default_action(notification.get(), "app.present");
    g_application_send_notification(G_APPLICATION(app), kNotificationId, notification.get());
  }
  void toggle_maximize_impl() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }

#ifdef TOLVA_AUTOMATION
  // test:drop {uriList}: a drop of that text/uri-list, through the same path as a real one.
  bool test_op_impl(std::string_view name, const Json& args, Reply& reply) override {
    if (name != "test:drop") return false;
    auto list = args.find("uriList");
    if (list == args.end() || !list->is_string()) {
      reply(fail("invalid args `uriList` for operation `test:drop`: expected a string"));
      return true;
    }
    drop_->deliver(list->get<std::string>());
    reply(Json(nullptr));
    return true;
  }
#endif

 private:
  // One notification at a time: a newer one takes the place of the one before.
  static constexpr const char* kNotificationId = "uploads-finished";

  void present() {
    if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
  }
  // A close asked for by the user; the page may hold it while uploads are under way.
  void close_asked() {
    if (window_ != nullptr && close_requested()) gtk_widget_destroy(window_);
  }

  static gboolean on_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    return shell->close_requested() ? FALSE : TRUE;  // TRUE keeps the window
  }
  static void on_activate(GApplication* /*app*/, gpointer self) {
    static_cast<GtkShell*>(self)->present();
  }
  static void on_open(GApplication* /*app*/, GFile** files, gint count, const gchar* /*hint*/,
                      gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::vector<std::string> paths;
    for (gint i = 0; i < count; ++i) {
      // Only files with a local path can be uploaded.
      if (GCharPtr path{g_file_get_path(files[i])}) paths.emplace_back(path.get());
    }
    shell->open_paths(std::move(paths));
    shell->present();
  }
  static void on_quit_action(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer self) {
    static_cast<GtkShell*>(self)->close_asked();
  }
  static void on_present_action(GSimpleAction* /*action*/, GVariant* /*parameter*/,
                                gpointer self) {
    static_cast<GtkShell*>(self)->present();
  }
  static void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->page_replaced();
  }
  // The window shows the page's title (document.title), the configured one while it is empty.
  static void on_title_changed(WebKitWebView* view, GParamSpec* /*spec*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_ == nullptr) return;
    const char* title = webkit_web_view_get_title(view);
    if (title == nullptr || *title == '\0') title = shell->configured_title_.c_str();
    gtk_window_set_title(GTK_WINDOW(shell->window_), title);
  }
  void install_application(GtkApplication* app);

  static void on_destroy(GtkWidget* /*window*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->drop_.reset();
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    gtk_main_quit();
  }
#ifdef TOLVA_AUTOMATION
  // WebKitWebDriver ends its session by closing the view. Nothing else asks for that but a page's
  // window.close(), which release builds leave unanswered.
  static void on_close_request(WebKitWebView* /*view*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_ != nullptr) gtk_widget_destroy(shell->window_);
  }
#endif

  // A crashed web process leaves the view blank; a page ended on purpose (by WebKit's own API)
  // is left alone.
  static void on_web_process_terminated(WebKitWebView* /*view*/,
                                        WebKitWebProcessTerminationReason reason, gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<GtkShell*>(self)->page_process_lost();
  }

  static Json answer_none() {
    Json answer = Json::object();
    answer["kind"] = "none";
    return answer;
  }

  std::string pasted_folder_;
  std::string web_data_folder_;
  std::string start_uri_;
  // The window's title while the page gives none.
  std::string configured_title_;
  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<FileDrop> drop_;
  std::vector<gulong> app_handlers_;
};

// The instance's part of the desktop: later launches' paths and requests to come to the front,
// Ctrl+Q, and the action that a notification's activation runs.
void GtkShell::install_application(GtkApplication* app) {
  app_handlers_.push_back(g_signal_connect(app, "activate", G_CALLBACK(on_activate), this));
  app_handlers_.push_back(g_signal_connect(app, "open", G_CALLBACK(on_open), this));
  const GActionEntry entries[] = {
      {"quit", on_quit_action, nullptr, nullptr, nullptr, {0, 0, 0}},
      {"present", on_present_action, nullptr, nullptr, nullptr, {0, 0, 0}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries), this);
  const gchar* quit_keys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
}

Result<void> GtkShell::create_impl() {
  const ShellConfig& cfg = config();
  // claim_instance() has opened the display and made the application.
  GtkApplication* app = application();
  if (app == nullptr) return fail("the program's instance was not claimed before its window");

  // The web view's own data (local storage among it) lives in the user's XDG folders.
  platform::XdgDirs dirs = platform::current_xdg_dirs();
  std::string data_dir = dirs.data_home + "/" + cfg.app.identifier;
  std::string cache_dir = dirs.cache_home + "/" + cfg.app.identifier;
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0)
    return fail("cannot create the data folder " + data_dir + ": " + g_strerror(errno));
  web_data_folder_ = data_dir;
  // Images pasted in an earlier run are kept for a day at most.
  pasted_folder_ = pasted_folder(dirs.cache_home, cfg.app.identifier);
  age_out_pasted(runtime(), pasted_folder_);
  auto data_manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // WebKit's web process measures its own memory by reading all of /proc/self/smaps on the page's
  // thread: 70-150 ms here, every 30 s by default, a stall the table's user sees while a batch
  // runs. The page's memory grows only with the rows it is given, so it is measured every ten
  // minutes; the system's memory pressure still reaches the web process through WebKit's own
  // monitor.
  auto pressure = std::unique_ptr<WebKitMemoryPressureSettings,
                                  decltype(&webkit_memory_pressure_settings_free)>(
      webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kMemoryPollSeconds);
  context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                   data_manager.get(), "memory-pressure-settings",
                                                   pressure.get(), nullptr)));
  if (!context_) return fail("cannot create the web view's context");
  register_asset_scheme(context_.get());
  apply_preferred_languages(context_.get());

  auto bridge_key = make_bridge_key();
  if (!bridge_key) return fail(bridge_key.error());
  auto content = adopt(webkit_user_content_manager_new());

  bool driven = false;
#ifdef TOLVA_AUTOMATION
  // WebKitWebDriver starts the program with the address of its inspector server set.
  driven = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif
  auto* view_widget = static_cast<GtkWidget*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   content.get(), "is-controlled-by-automation", driven ? TRUE : FALSE, nullptr));
  if (view_widget == nullptr) return fail("cannot create the web view");
  view_ = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef TOLVA_AUTOMATION
  // A driven test build writes the page's console to standard output, where the tests look for
  // what the page's content security policy refused.
  if (driven) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  install_page_bridge(content.get(), view_, *this, std::move(bridge_key.value()));
  install_navigation_policy(view_);
  if (cfg.window.file_drop) drop_ = std::make_unique<FileDrop>(view_widget, *this);
#ifdef TOLVA_AUTOMATION
  allow_automation(context_.get(), view_, cfg.app);
#endif

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  configured_title_ = cfg.window.title;
  gtk_window_set_title(window, cfg.window.title.c_str());
  gtk_window_set_default_size(window, cfg.window.width, cfg.window.height);
  gtk_window_set_resizable(window, cfg.window.resizable);
  gtk_window_set_decorated(window, cfg.window.decorations);
  gtk_window_set_deletable(window, cfg.window.closable);
  gtk_window_set_keep_above(window, cfg.window.always_on_top);
  gtk_window_set_position(window, cfg.window.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_role(window, cfg.window.label.c_str());
  set_icons(window, cfg.app);
  if (cfg.window.maximized) gtk_window_maximize(window);
  if (cfg.window.fullscreen) gtk_window_fullscreen(window);
  gtk_container_add(GTK_CONTAINER(window_), view_widget);
  gtk_window_set_application(window, app);
  install_application(app);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
#ifdef TOLVA_AUTOMATION
  g_signal_connect(view_, "close", G_CALLBACK(on_close_request), this);
#endif

  start_uri_ = std::string(kAppOrigin) + cfg.window.content;
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  gtk_widget_show_all(window_);
  if (cfg.window.focused) gtk_window_present(window);
  return {};
}

}  // namespace
}  // namespace gtk

void prepare_process() {
  // WebKit's web process reads this when it starts; one the user set is left as it is.
  GpuFacts facts;
  if (const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE")) facts.gl_always_software = value;
  facts.dri_entries = fs::list_sorted("/dev/dri");
  if (paint_on_cpu(facts)) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

MainPoster main_thread_poster() {
  return [](Task task) {
    auto* owned = new Task(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<Task*>(data); });
  };
}

std::unique_ptr<Shell> make_platform_shell(ShellConfig config, CommandTable& commands) {
  return std::make_unique<gtk::GtkShell>(std::move(config), commands);
}

}  // namespace tolva::shell
