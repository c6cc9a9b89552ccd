/*
 * Cuts the text at each LF, trims every line and lets GLib decode what is left, so an unusable
 * line costs only its own path.
 */
#include "uri_list.h"

#include <glib.h>

#include "glib_ptr.h"

namespace tolva::shell::gtk {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack an LF; emptying the text then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;

    std::string uri(line);
    gchar* host_raw = nullptr;
    GCharPtr path(g_filename_from_uri(uri.c_str(), &host_raw, nullptr));
    GCharPtr host(host_raw);
    if (!path) continue;
    if (host && g_strcmp0(host.get(), "localhost") != 0 &&
        g_strcmp0(host.get(), g_get_host_name()) != 0)
      continue;
    paths.emplace_back(path.get());
  }
  return paths;
}

}  // namespace tolva::shell::gtk
