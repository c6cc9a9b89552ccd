#include "expand.h"

#include <algorithm>
#include <array>
#include <set>

#include "fs/dir.h"
#include "utf8.h"

namespace tolva {
namespace {

struct Frame {
  std::string path;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// What one call has met so far: every real folder it entered and every real file a walk listed,
// so that links (two to the same folder, a chain of such pairs, a link beside its target) add
// neither walks nor entries.
struct Seen {
  std::set<fs::FileId> folders;
  std::set<fs::FileId> files;
};

void enter(std::vector<Frame>& stack, std::string path, const fs::FileStatus& status, Seen& seen) {
  if (!seen.folders.insert(status.id).second) return;
  auto names = fs::list_sorted(path);
  if (!names) return;
  stack.push_back(Frame{std::move(path), std::move(*names), 0});
}

// Iterative, so a deep tree cannot exhaust the call stack.
void walk(const std::string& root, const fs::FileStatus& root_status, Seen& seen, NotUtf8 rule,
          FoundImages& out) {
  std::vector<Frame> stack;
  enter(stack, root, root_status, seen);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = frame.names[frame.next++];
    std::string child = paths::join(frame.path, name);
    auto status = fs::status_following_links(child);
    if (status && status->kind == fs::FileKind::directory) {
      enter(stack, std::move(child), *status, seen);  // may invalidate frame
      continue;
    }
    if (!has_image_extension(name)) continue;
    // A link that leads nowhere is listed, so that its upload fails visibly; a pipe, a socket or
    // a device is not a file to upload, and a real file comes once, under its first path.
    if (status && (status->kind != fs::FileKind::regular || !seen.files.insert(status->id).second))
      continue;
    if (rule == NotUtf8::set_apart && !is_valid_utf8(child))
      out.not_utf8.push_back(std::move(child));
    else
      out.paths.push_back(std::move(child));
  }
}

}  // namespace

bool has_image_extension(std::string_view name) {
  auto ext = paths::extension_of_name(name);
  if (!ext || ext->size() < 3 || ext->size() > 4) return false;
  std::string lower(*ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 6> kImage = {"jpg", "png",  "gif",
                                                             "bmp", "jpeg", "webp"};
  return std::find(kImage.begin(), kImage.end(), lower) != kImage.end();
}

FoundImages find_image_paths(const std::vector<std::string>& paths, NotUtf8 rule) {
  FoundImages out;
  Seen seen;
  for (const std::string& path : paths) {
    auto status = fs::status_following_links(path);
    if (!status) continue;
    if (status->kind == fs::FileKind::directory) {
      walk(path, *status, seen, rule, out);
      continue;
    }
    if (status->kind != fs::FileKind::regular) continue;
    auto name = paths::file_name(path);
    if (!name || !has_image_extension(*name)) continue;
    if (rule == NotUtf8::set_apart && !is_valid_utf8(path))
      out.not_utf8.push_back(path);
    else
      out.paths.push_back(path);
  }
  return out;
}

std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths) {
  return find_image_paths(paths, NotUtf8::listed).paths;
}

Json group_by_folder(const std::vector<std::string>& paths) {
  Json groups = Json::array();
  for (const std::string& path : paths) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::size_t at = cut == std::string::npos ? 0 : cut + 1;
    const std::string_view folder(path.data(), at);
    if (groups.empty() || groups.back()["folder"].get_ref<const std::string&>() != folder)
      groups.push_back(Json{{"folder", std::string(folder)}, {"names", Json::array()}});
    groups.back()["names"].push_back(path.substr(at));
  }
  return groups;
}

Json expand_answer(const FoundImages& found, bool grouped) {
  if (!grouped) return Json(found.paths);
  Json answer = group_by_folder(found.paths);
  if (!found.not_utf8.empty()) {
    Json named = Json::array();
    for (const std::string& path : found.not_utf8) named.push_back(utf8_lossy(path));
    answer.push_back(Json{{"notUtf8", std::move(named)}});
  }
  return answer;
}

}  // namespace tolva
