#include <vector>

#include "gtk_parts.h"
#include "uri_list.h"

namespace tolva::shell::gtk {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// A drag of files from another program. Drags that start inside the page (a link, an image) stay
// WebKit's.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

}  // namespace

FileDrop::FileDrop(GtkWidget* view, Shell& shell) : view_(view), shell_(shell) {
  // Connected before WebKit's own class handlers run, which therefore never see a file drag.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrop::~FileDrop() {
  cancel_pending_leave();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void FileDrop::cancel_pending_leave() {
  if (pending_leave_ != 0) g_source_remove(pending_leave_);
  pending_leave_ = 0;
}

gboolean FileDrop::on_motion(GtkWidget* /*widget*/, GdkDragContext* context, gint /*x*/, gint /*y*/,
                             guint time, gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!is_file_drag(context)) return FALSE;
  // GTK sends "leave" before "drop" and when the pointer moves out; a motion right after a leave
  // means the drag is still here.
  drop->cancel_pending_leave();
  if (!drop->active_) {
    drop->active_ = true;
    drop->shell_.report_drag(DragPhase::enter);
  }
  drop->shell_.report_drag(DragPhase::over);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* /*context*/, guint /*time*/,
                        gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!drop->active_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // Reported from the main loop, so that a drop that follows at once replaces it.
  drop->cancel_pending_leave();
  drop->pending_leave_ = g_idle_add(report_leave, drop);
}

gboolean FileDrop::report_leave(gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  drop->pending_leave_ = 0;
  if (drop->active_ && !drop->awaiting_) {
    drop->active_ = false;
    drop->shell_.report_drag(DragPhase::leave);
  }
  return G_SOURCE_REMOVE;
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/,
                           guint time, gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!is_file_drag(context)) return FALSE;
  drop->cancel_pending_leave();
  drop->active_ = true;
  drop->awaiting_ = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/,
                       GtkSelectionData* data, guint /*info*/, guint time, gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!drop->awaiting_ || gtk_selection_data_get_target(data) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  drop->awaiting_ = false;
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  std::string_view text;
  if (bytes != nullptr && length > 0)
    text = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  drop->deliver(text);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void FileDrop::deliver(std::string_view uri_list) {
  cancel_pending_leave();
  active_ = false;
  awaiting_ = false;
  shell_.report_drag(DragPhase::drop, paths_from_uri_list(uri_list));
}

}  // namespace tolva::shell::gtk
