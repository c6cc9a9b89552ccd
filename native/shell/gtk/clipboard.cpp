// The page's paste: what the CLIPBOARD selection holds, asked for with GTK's asynchronous requests
// so that the window's thread never waits for the program that owns the clipboard. Image data is
// decoded, encoded as PNG and saved on the blocking pool.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "clipboard.h"
#include "glib_ptr.h"
#include "shell/pasted_files.h"
#include "uri_list.h"

namespace tolva::shell::gtk {
namespace {

// The image types offered that gdk-pixbuf reads, PNG first.
GdkAtom image_target(GdkAtom* targets, gint count) {
  GdkAtom png = gdk_atom_intern_static_string("image/png");
  for (gint i = 0; i < count; ++i)
    if (targets[i] == png) return png;
  GSList* formats = gdk_pixbuf_get_formats();
  GdkAtom found = GDK_NONE;
  for (GSList* f = formats; f != nullptr && found == GDK_NONE; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    if (gdk_pixbuf_format_is_disabled(format)) continue;
    gchar** types = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** type = types; type && *type && found == GDK_NONE; ++type) {
      GdkAtom atom = gdk_atom_intern(*type, FALSE);
      for (gint i = 0; i < count; ++i)
        if (targets[i] == atom) found = atom;
    }
    g_strfreev(types);
  }
  g_slist_free(formats);
  return found;
}

GdkAtom offered(GdkAtom* targets, gint count, const char* name) {
  GdkAtom atom = gdk_atom_intern_static_string(name);
  for (gint i = 0; i < count; ++i)
    if (targets[i] == atom) return atom;
  return GDK_NONE;
}

Json answer_of_kind(const char* kind) {
  Json answer = Json::object();
  answer["kind"] = kind;
  return answer;
}

// One paste under way: who answers it, and what is left to try when the first choice gives
// nothing (a list without local files falls back to the image, then the text).
struct ClipboardRead {
  GtkClipboard* clipboard;  // owned by GTK for the display's life
  Runtime* runtime;
  std::string folder;
  Reply reply;
  GdkAtom image = GDK_NONE;
  bool text = false;

  void answer(Result<Json> result) { reply(std::move(result)); }
};

using ReadPtr = std::unique_ptr<ClipboardRead>;

void read_image_or_text(ReadPtr read);

// Decodes the image the clipboard gave (outside input: whatever it claims to be), and saves it
// as a PNG. Runs on the blocking pool.
Result<std::string> save_image(const std::string& folder, const std::vector<unsigned char>& bytes) {
  auto loader = adopt(gdk_pixbuf_loader_new());
  GErrorSlot error;
  bool read = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
  GErrorSlot closing;
  bool closed = gdk_pixbuf_loader_close(loader.get(), closing.out());
  GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pixbuf == nullptr)
    return fail("the clipboard's image could not be read: " +
                (error ? error.message() : closing.message()));
  gchar* raw = nullptr;
  gsize length = 0;
  GErrorSlot saving;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &raw, &length, "png", saving.out(), nullptr))
    return fail("the clipboard's image could not be encoded: " + saving.message());
  GCharPtr png(raw);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return save_pasted_png(
      folder, local,
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(png.get()), length));
}

void on_image(GtkClipboard* /*clipboard*/, GtkSelectionData* data, gpointer user) {
  ReadPtr read(static_cast<ClipboardRead*>(user));
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (bytes == nullptr || length <= 0) {
    read->image = GDK_NONE;
    return read_image_or_text(std::move(read));
  }
  auto copy = std::make_shared<std::vector<unsigned char>>(bytes, bytes + length);
  Runtime* rt = read->runtime;
  std::string folder = read->folder;
  // The read (and the page's reply in it) stays with the main thread: the worker gets only the
  // bytes and hands the saved path back, so nothing of the bridge is touched or freed off it.
  ClipboardRead* owner = read.release();
  rt->spawn_blocking([rt, owner, folder, copy] {
    auto saved = std::make_shared<Result<std::string>>(save_image(folder, *copy));
    rt->post_main([owner, saved] {
      ReadPtr done(owner);
      if (!*saved) return done->answer(std::move(*saved).take_error());
      Json answer = answer_of_kind("image");
      answer["path"] = saved->value();
      done->answer(std::move(answer));
    });
  });
}

void on_text(GtkClipboard* /*clipboard*/, const gchar* text, gpointer user) {
  ReadPtr read(static_cast<ClipboardRead*>(user));
  if (text == nullptr || *text == '\0') return read->answer(answer_of_kind("none"));
  Json answer = answer_of_kind("text");
  answer["text"] = std::string(text);
  read->answer(std::move(answer));
}

void read_image_or_text(ReadPtr read) {
  GtkClipboard* clipboard = read->clipboard;
  const GdkAtom image = read->image;
  if (image != GDK_NONE)
    return gtk_clipboard_request_contents(clipboard, image, on_image, read.release());
  if (read->text) return gtk_clipboard_request_text(clipboard, on_text, read.release());
  read->answer(answer_of_kind("none"));
}

// A file manager's copy: text/uri-list, or GNOME's list whose first line says copy or cut.
void on_uri_list(GtkClipboard* /*clipboard*/, GtkSelectionData* data, gpointer user) {
  ReadPtr read(static_cast<ClipboardRead*>(user));
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  std::string_view text;
  if (bytes != nullptr && length > 0)
    text = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  if (data && gtk_selection_data_get_target(data) ==
                  gdk_atom_intern_static_string("x-special/gnome-copied-files")) {
    auto end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  std::vector<std::string> paths = paths_from_uri_list(text);
  if (paths.empty()) return read_image_or_text(std::move(read));
  Json answer = answer_of_kind("files");
  answer["paths"] = std::move(paths);
  read->answer(std::move(answer));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer user) {
  ReadPtr read(static_cast<ClipboardRead*>(user));
  if (targets == nullptr || count <= 0) return read->answer(answer_of_kind("none"));
  read->image = image_target(targets, count);
  read->text = gtk_targets_include_text(targets, count);
  GdkAtom list = offered(targets, count, "text/uri-list");
  if (list == GDK_NONE) list = offered(targets, count, "x-special/gnome-copied-files");
  if (list != GDK_NONE)
    return gtk_clipboard_request_contents(clipboard, list, on_uri_list, read.release());
  read_image_or_text(std::move(read));
}

}  // namespace

void read_clipboard(GtkWidget* widget, Runtime& runtime, std::string folder, Reply reply) {
  GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  auto read = new ClipboardRead{clipboard, &runtime, std::move(folder), std::move(reply)};
  gtk_clipboard_request_targets(clipboard, on_targets, read);
}

void remove_pasted(Runtime& runtime, std::string folder, std::vector<std::string> paths,
                   Reply reply) {
  runtime.spawn_blocking([&runtime, folder = std::move(folder), paths = std::move(paths),
                          reply = std::move(reply)]() mutable {
    remove_pasted_files(folder, paths);
    runtime.post_main([reply = std::move(reply)] { reply(Json(nullptr)); });
  });
}

void age_out_pasted(Runtime& runtime, std::string folder) {
  runtime.spawn_blocking([folder = std::move(folder)] {
    remove_pasted_older_than(folder, std::chrono::system_clock::now() - std::chrono::hours(24));
  });
}

}  // namespace tolva::shell::gtk
