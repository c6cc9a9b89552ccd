// The pieces of the GTK + WebKitGTK backend, each in a file of its own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/config.h"
#include "shell/shell.h"

namespace tolva::shell::gtk {

// The program's GtkApplication, once claim_instance() has made it; null before.
GtkApplication* application();

// Serves the embedded page under tolva://app/, every response with the page's content security
// policy, and marks the scheme secure.
void register_asset_scheme(WebKitWebContext* context);

// Refuses navigation anywhere but the application's origin (and about:blank), and new windows.
void install_navigation_policy(WebKitWebView* view);

// The key the host script's messages carry, made afresh for every run from the system's random
// source.
Result<std::string> make_bridge_key();

// window.tolvaHost: the host script, injected into the main frame of the application's own pages
// only, and the script message handler behind it, which answers that frame only (no other frame
// knows `key`, which its messages carry), hands the message to the shell and settles the page's
// promise.
void install_page_bridge(WebKitUserContentManager* content, WebKitWebView* view, Shell& shell,
                         std::string key);

// Takes file drags away from WebKit and reports them to the page.
class FileDrop {
 public:
  FileDrop(GtkWidget* view, Shell& shell);
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

  // Reports a drop of the text/uri-list `uri_list` with its local paths. The GTK drop handler
  // ends here, and so does the test build's injected drop.
  void deliver(std::string_view uri_list);

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer self);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                      GtkSelectionData* data, guint info, guint time, gpointer self);
  static gboolean report_leave(gpointer self);
  void cancel_pending_leave();

  GtkWidget* view_;
  Shell& shell_;
  bool active_ = false;    // a file drag from outside is over the view
  bool awaiting_ = false;  // the dropped data has been asked for
  guint pending_leave_ = 0;
};

void run_open_dialog(GtkWindow* parent, const OpenDialogRequest& request, PathsReply reply);
void run_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, PathsReply reply);
// A non-modal message box; returns as soon as it is shown.
void show_message_box(GtkWindow* parent, const std::string& title, const std::string& text);

// Opens `url` with the system's default handler for its scheme.
Result<void> launch_default_handler(const std::string& url);

#ifdef TOLVA_AUTOMATION
// Lets WebKitWebDriver drive `view` (test builds only).
void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& app);
#endif

}  // namespace tolva::shell::gtk
