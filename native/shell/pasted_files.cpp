/*
 * Names, writes and deletes pasted images, with the name pattern tying the two halves together:
 * saving produces names that the pattern check accepts, and both removers unlink only entries that
 * pass it and are regular files. Saving makes the folders, claims a free name, writes the bytes,
 * and unlinks the file again if writing or closing fails. No state is kept between calls; the
 * folder itself is the record.
 */
#include "pasted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/c_handle.h"
#include "core/fs/unique_fd.h"

namespace tolva::shell {
namespace {

constexpr std::string_view kPrefix = "pasted-";
constexpr std::string_view kSuffix = ".png";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Makes each prefix that ends before a slash, then the whole: "/a/b" gives "/a", then "/a/b".
// Starting at 1 skips the leading slash. A folder that exists already keeps its mode.
Result<void> make_folders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("cannot create the folder " + part + ": " + std::strerror(errno));
  }
  return {};
}

Result<void> write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot write the pasted image: ") + std::strerror(errno));
    }
    // write() may take fewer bytes than offered, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Directly inside `folder`: the part after the folder's own path and a slash holds no slash.
std::string_view name_in_folder(std::string_view path, std::string_view folder) {
  // The size test comes first so that the index is in range and a name follows the slash. With the
  // folder "/c/pasted", "/c/pasted2/x" passes the prefix test but fails on the slash.
  if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/')
    return {};
  std::string_view name = path.substr(folder.size() + 1);
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

// lstat() describes the entry itself, so a link is refused whatever it points to. On success `st`
// also serves the caller's age test.
bool is_plain_file(const std::string& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string pasted_folder(std::string_view cache_home, std::string_view identifier) {
  std::string folder(cache_home);
  folder.append("/").append(identifier).append("/pasted");
  return folder;
}

std::string pasted_file_name(std::tm when, int n) {
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 202403.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  std::string name(kPrefix);
  name.append(stamp).append("-").append(std::to_string(n)).append(kSuffix);
  return name;
}

bool is_pasted_file_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  // YYYYMMDD-HHMMSS-N
  if (name.size() < 17 || name[8] != '-' || name[15] != '-') return false;
  // In "20240305-140709-12" the hyphens stand at 8 and 15, so N starts at 16; the minimum of 17
  // characters leaves front() a character to read.
  std::string_view n = name.substr(16);
  return all_digits(name.substr(0, 8)) && all_digits(name.substr(9, 6)) && all_digits(n) &&
         n.front() != '0' && n.size() <= 9;
}

Result<std::string> save_pasted_png(const std::string& folder, std::tm when,
                                    std::span<const unsigned char> png) {
  if (auto made = make_folders(folder); !made) return std::move(made).take_error();
  for (int n = 1; n < 100000; ++n) {
    std::string path = folder + "/" + pasted_file_name(when, n);
    // O_EXCL makes the test for a free name and the creation one step, so two saves within the
    // same second cannot take the same file.
    fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail("cannot save the pasted image " + path + ": " + std::strerror(errno));
    }
    auto written = write_all(fd.get(), png);
    // A failed close counts as a failed write, since some file systems report write errors only
    // then.
    int closed = written ? fd.close() : 0;
    if (!written || closed != 0) {
      ::unlink(path.c_str());
      if (!written) return std::move(written).take_error();
      return fail(std::string("cannot write the pasted image: ") + std::strerror(closed));
    }
    return path;
  }
  return fail("cannot save the pasted image: no free name in " + folder);
}

std::size_t remove_pasted_files(const std::string& folder, const std::vector<std::string>& paths) {
  std::size_t removed = 0;
  for (const std::string& path : paths) {
    std::string_view name = name_in_folder(path, folder);
    struct stat st {};
    // A path outside the folder yields an empty name, which fails the pattern before the disk is
    // touched.
    if (!is_pasted_file_name(name) || !is_plain_file(path, st)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::size_t remove_pasted_older_than(const std::string& folder,
                                     std::chrono::system_clock::time_point cutoff) {
  CHandle<DIR, ::closedir> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  const std::time_t limit = std::chrono::system_clock::to_time_t(cutoff);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_pasted_file_name(entry->d_name)) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat st {};
    // Compared in whole seconds: with a limit of 1000, a file modified at 999 goes and one at 1000
    // stays.
    if (!is_plain_file(path, st) || st.st_mtime >= limit) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tolva::shell
