#include "expand.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>

#include "utf8.h"

namespace tolva {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool stat_following_links(const std::string& path, struct stat& st) {
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry names of a folder in byte order; false when it cannot be listed.
bool list_sorted(const std::string& path, std::vector<std::string>& names) {
  DirHandle dir(opendir(path.c_str()));
  if (!dir) return false;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::sort(names.begin(), names.end());
  return true;
}

struct Frame {
  std::string path;
  std::vector<std::string> names;
  std::size_t next = 0;
  dev_t device;
  ino_t inode;
};

void push_frame(std::vector<Frame>& stack, std::string path, const struct stat& st) {
  Frame frame{std::move(path), {}, 0, st.st_dev, st.st_ino};
  if (!list_sorted(frame.path, frame.names)) return;
  stack.push_back(std::move(frame));
}

bool on_walk_path(const std::vector<Frame>& stack, const struct stat& st) {
  return std::any_of(stack.begin(), stack.end(),
                     [&](const Frame& f) { return f.device == st.st_dev && f.inode == st.st_ino; });
}

// Iterative, so a deep tree cannot exhaust the call stack.
void walk(const std::string& root, const struct stat& root_stat, std::vector<std::string>& out) {
  std::vector<Frame> stack;
  push_frame(stack, root, root_stat);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = frame.names[frame.next++];
    std::string child = paths::join(frame.path, name);
    struct stat st;
    if (stat_following_links(child, st) && S_ISDIR(st.st_mode)) {
      if (!on_walk_path(stack, st))
        push_frame(stack, std::move(child), st);  // may invalidate frame
      continue;
    }
    if (has_image_extension(name) && is_valid_utf8(child)) out.push_back(std::move(child));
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

std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    struct stat st;
    if (!stat_following_links(path, st)) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(path, st, out);
      continue;
    }
    auto name = paths::file_name(path);
    if (name && has_image_extension(*name)) out.push_back(path);
  }
  return out;
}

}  // namespace tolva
