/*
 * Shows the open and save choosers and the message box without blocking the caller. Each chooser
 * function builds a run holding the chooser and its reply, sets its options, and passes it to
 * show, which leaves ownership with the signal connection. The response handler takes the run
 * back, calls the reply with the chosen paths and frees both. The message box has no reply and
 * destroys itself.
 */
#include <memory>
#include <vector>

#include "glib_ptr.h"
#include "gtk_parts.h"
#include "shell/glob_pattern.h"

namespace tolva::shell::gtk {
namespace {

// One open chooser and the call waiting for it; freed when the chooser answers.
struct ChooserRun {
  GObjectPtr<GtkFileChooserNative> chooser;
  PathsReply reply;
};

// Any response but accept, such as a cancel, reaches the caller as an empty list.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back what show released, so the chooser lives until this handler returns, after the
  // reply.
  std::unique_ptr<ChooserRun> run(static_cast<ChooserRun*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      // Each name is owned by the caller and freed here; g_slist_free below frees only the list's
      // nodes.
      GCharPtr name(static_cast<gchar*>(item->data));
      if (name) paths.emplace_back(name.get());
    }
    g_slist_free(names);
  }
  // Done before the run is freed, so that no later response can reach a dangling pointer.
  g_signal_handlers_disconnect_by_data(dialog, data);
  run->reply(std::move(paths));
}

void add_filter(GtkFileChooser* chooser, const std::optional<FileFilter>& filter) {
  if (!filter) return;
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter->name.c_str());
  for (const std::string& extension : filter->extensions)
    gtk_file_filter_add_pattern(gtk_filter, extension_glob(extension).c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);  // sinks the floating reference
}

// A chooser of local files titled `title`, with the call that waits for it.
std::unique_ptr<ChooserRun> new_chooser(const char* title, GtkWindow* parent,
                                        GtkFileChooserAction action, PathsReply reply) {
  auto run = std::make_unique<ChooserRun>();
  run->chooser = adopt(gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr));
  run->reply = std::move(reply);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(run->chooser.get()), TRUE);
  return run;
}

void show(std::unique_ptr<ChooserRun> run) {
  // Fetched before release() below empties `run`.
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(run->chooser.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace

void run_open_dialog(GtkWindow* parent, const OpenDialogRequest& request, PathsReply reply) {
  auto run = new_chooser("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(reply));
  auto* chooser = GTK_FILE_CHOOSER(run->chooser.get());
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  add_filter(chooser, request.filter);
  show(std::move(run));
}

void run_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, PathsReply reply) {
  auto run = new_chooser("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(reply));
  auto* chooser = GTK_FILE_CHOOSER(run->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // With no default name, the name field is left as GTK sets it.
  if (!request.default_name.empty())
    gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  add_filter(chooser, request.filter);
  show(std::move(run));
}

void show_message_box(GtkWindow* parent, const std::string& title, const std::string& text) {
  // The text goes in as an argument, so "100% done" is not read as a format.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

}  // namespace tolva::shell::gtk
