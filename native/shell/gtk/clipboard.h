// The page's paste in the GTK backend: reading the clipboard and the files saved from it.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/commands.h"
#include "core/runtime.h"

namespace tolva::shell::gtk {

// Answers with what the CLIPBOARD selection of `widget`'s display holds (see Shell's
// read_clipboard_impl): a list of local files first, then image data (saved as PNG in `folder`
// away from the window's thread), then text, else nothing.
void read_clipboard(GtkWidget* widget, Runtime& runtime, std::string folder, Reply reply);

// Removes the pasted files among `paths` on the blocking pool, then answers null.
void remove_pasted(Runtime& runtime, std::string folder, std::vector<std::string> paths,
                   Reply reply);

// Removes, on the blocking pool, the pasted files older than a day.
void age_out_pasted(Runtime& runtime, std::string folder);

}  // namespace tolva::shell::gtk
