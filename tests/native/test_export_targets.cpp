// What both exports make of the file they are given: each kind of target (new, replaced, links,
// named pipe, folder, read-only, missing folder), and a full disk met at many points of the write,
// which must leave the replaced file as it was and no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/export_txt.h"
#include "core/fs/unique_fd.h"
#include "core/json.h"
#include "core/xlsx/export_xlsx.h"
#include "run_cli.h"
#include "temp_dir.h"

namespace tolva {
namespace {

namespace stdfs = std::filesystem;
using testing_support::read_bytes;
using testing_support::run_shell;
using testing_support::shell_quote;
using testing_support::TempDir;

const std::string kNoSpace = "No space left on device (os error 28)";

std::string lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "https://img.example/i/" + std::to_string(i) + ".png\n";
  return out;
}

// One export as the tests drive it: its failure lead-in, the call, and a check that the file at a
// path holds what the call writes.
struct Export {
  std::string name;
  std::string lead_in;
  std::function<Result<void>(const std::string& path)> run;
  std::function<void(const std::string& path)> expect_written;
};

Export txt_export(std::string content) {
  return {"txt", "Failed to save TXT: ",
          [content](const std::string& path) { return export_txt(path, content); },
          [content](const std::string& path) { EXPECT_EQ(read_bytes(path), content); }};
}

Export xlsx_export(int rows) {
  ExportXlsxArgs args;
  args.mode = "vertical";
  for (int i = 0; i < rows; ++i) {
    args.items.push_back({"img" + std::to_string(i) + ".png",
                          "https://img.example/i/" + std::to_string(i) + "/" + lines(1)});
  }
  auto run = [args](const std::string& path) mutable {
    args.path = path;
    return export_xlsx(args);
  };
  auto expect_written = [args](const std::string& path) {
    ASSERT_TRUE(stdfs::is_regular_file(path)) << path;
    TempDir copy;  // the reader goes by the name's extension; the targets here have none
    stdfs::copy_file(path, copy / "read.xlsx");
    auto read = run_shell("/usr/bin/python3 " + shell_quote(TOLVA_XLSX_READER) + " " +
                          shell_quote(copy / "read.xlsx") + " 2>&1");
    ASSERT_EQ(read.status, 0) << read.out;
    std::map<std::pair<int, int>, std::string> cells;
    Json doc = Json::parse(read.out);
    for (const auto& cell : doc["cells"]) {
      cells[{cell["row"].get<int>(), cell["col"].get<int>()}] = cell["value"].get<std::string>();
    }
    EXPECT_EQ(cells.size(), 3 * (args.items.size() + 1));
    for (std::size_t k = 0; k < args.items.size(); ++k) {
      EXPECT_EQ(cells[std::pair(static_cast<int>(k) + 1, 2)], args.items[k].url) << "row " << k + 1;
    }
  };
  return {"xlsx", "Failed to save Excel: ", run, expect_written};
}

// Every name in the tree under `root`, folders and links included (links not followed), relative
// to it.
std::set<std::string> tree(const stdfs::path& root, const stdfs::path& under = {}) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(root / under)) {
    stdfs::path name = under / entry.path().filename();
    names.insert(name.string());
    if (stdfs::is_directory(entry.symlink_status())) names.merge(tree(root, name));
  }
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lowers the calling thread's effective capabilities to an ordinary user's file access for the
// object's life, so that a test run as root meets permission bits as anyone does.
class WithoutFileOverrides {
 public:
  WithoutFileOverrides() {
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    ok_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileOverrides() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// Sets the umask for the object's life.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

const std::string kOld = "the file as it was before\n";

// A target as a case lays it out under the test's folder.
struct Target {
  std::string path;        // what the export is given
  fs::UniqueFd fifo_read;  // a reader held on a named pipe, so a write into it could not block
};

struct TargetCase {
  std::string what{};
  std::function<Target(const TempDir&)> make{};
  std::string reason{};   // the failure reason after the lead-in; empty when the export succeeds
  std::string written{};  // the file that gets the new content, relative to the test's folder
  mode_t mode = 0;        // its permission bits afterwards
  std::map<std::string, std::string> links{};  // links that stay, with what they name
  bool privileged = false;  // run with root's file access (by default, with an ordinary user's)
  uid_t owner = 0;          // the written file's owner, when another than the test's
};

Target old_file(const TempDir& dir, const std::string& rel, mode_t mode) {
  std::string path = dir.file(rel, kOld);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return {path, {}};
}

Target link(const TempDir& dir, const std::string& rel, const std::string& names) {
  std::string path = dir / rel;
  stdfs::create_directories(stdfs::path(path).parent_path());
  EXPECT_EQ(::symlink(names.c_str(), path.c_str()), 0) << path;
  return {path, {}};
}

Target fifo(const TempDir& dir, const std::string& rel) {
  std::string path = dir / rel;
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  return {path, fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))};
}

std::vector<TargetCase> target_cases() {
  return {
      {.what = "new file: 0666 less the umask",
       .make =
           [](const TempDir& dir) {
             return Target{dir / "out", {}};
           },
       .written = "out",
       .mode = 0640},
      {.what = "replaced private file keeps 0600",
       .make = [](const TempDir& dir) { return old_file(dir, "out", 0600); },
       .written = "out",
       .mode = 0600},
      {.what = "replaced file keeps its owner",
       .make =
           [](const TempDir& dir) {
             Target target = old_file(dir, "out", 0664);
             EXPECT_EQ(::chown(target.path.c_str(), 65534, 65534), 0);
             return target;
           },
       .written = "out",
       .mode = 0664,
       .privileged = true,
       .owner = 65534},
      {.what = "link: its file is written, the link stays",
       .make =
           [](const TempDir& dir) {
             old_file(dir, "real", 0604);
             return link(dir, "out", dir / "real");
           },
       .written = "real",
       .mode = 0604,
       .links = {{"out", ""}}},
      {.what = "relative link read from the link's folder, not the current one",
       .make =
           [](const TempDir& dir) {
             old_file(dir, "data/real", 0600);
             return link(dir, "links/out", "../data/real");
           },
       .written = "data/real",
       .mode = 0600,
       .links = {{"links/out", "../data/real"}}},
      {.what = "chain of relative links through two folders",
       .make =
           [](const TempDir& dir) {
             old_file(dir, "b/c/real", 0600);
             link(dir, "b/second", "c/real");
             return link(dir, "a/first", "../b/second");
           },
       .written = "b/c/real",
       .mode = 0600,
       .links = {{"a/first", "../b/second"}, {"b/second", "c/real"}}},
      {.what = "dangling link: the file it names is made",
       .make =
           [](const TempDir& dir) {
             dir.dir("d");
             return link(dir, "out", "d/made");
           },
       .written = "d/made",
       .mode = 0640,
       .links = {{"out", "d/made"}}},
      {.what = "link loop",
       .make =
           [](const TempDir& dir) {
             link(dir, "b", "a");
             return link(dir, "a", "b");
           },
       .reason = "Too many levels of symbolic links (os error 40)",
       .links = {{"a", "b"}, {"b", "a"}}},
      {.what = "named pipe",
       .make = [](const TempDir& dir) { return fifo(dir, "out"); },
       .reason = "Not a regular file"},
      {.what = "link to a named pipe",
       .make =
           [](const TempDir& dir) {
             Target pipe = fifo(dir, "pipe");
             pipe.path = link(dir, "out", "pipe").path;
             return pipe;
           },
       .reason = "Not a regular file",
       .links = {{"out", "pipe"}}},
      {.what = "folder",
       .make =
           [](const TempDir& dir) {
             return Target{dir.dir("out"), {}};
           },
       .reason = "Is a directory (os error 21)"},
      {.what = "read-only file",
       .make = [](const TempDir& dir) { return old_file(dir, "out", 0444); },
       .reason = "Permission denied (os error 13)"},
      {.what = "missing folder",
       .make =
           [](const TempDir& dir) {
             return Target{dir / "no/such/out", {}};
           },
       .reason = "No such file or directory (os error 2)"},
  };
}

TEST(ExportTargets, EachKindOfTargetForBothExports) {
  Umask umask(027);
  for (const Export& exporter : {txt_export(lines(3)), xlsx_export(2)}) {
    for (const TargetCase& c : target_cases()) {
      SCOPED_TRACE(exporter.name + ": " + c.what);
      TempDir dir;
      if (c.owner != 0 && ::geteuid() != 0) continue;  // giving a file away takes root
      Target target = c.make(dir);
      std::set<std::string> before = tree(dir.str());
      std::map<std::string, std::string> old_files;
      for (const auto& name : before) {
        if (stdfs::is_regular_file(stdfs::symlink_status(dir / name))) {
          old_files[name] = read_bytes(dir / name);
        }
      }

      Result<void> result = [&] {
        if (c.privileged) return exporter.run(target.path);
        WithoutFileOverrides unprivileged;
        EXPECT_TRUE(unprivileged.ok());
        return exporter.run(target.path);
      }();

      if (c.reason.empty()) {
        EXPECT_TRUE(result) << result.error();
        if (!result) continue;
        exporter.expect_written(dir / c.written);
        EXPECT_EQ(mode_of(dir / c.written), c.mode);
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.written).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner != 0 ? c.owner : ::geteuid());
        EXPECT_EQ(st.st_gid, c.owner != 0 ? c.owner : ::getegid());
        before.insert(c.written);
        old_files.erase(c.written);
      } else {
        EXPECT_FALSE(result);
        EXPECT_EQ(result.error(), exporter.lead_in + c.reason);
      }
      // Nothing else made, removed or changed: no temporary file stays.
      EXPECT_EQ(tree(dir.str()), before);
      for (const auto& [name, bytes] : old_files) EXPECT_EQ(read_bytes(dir / name), bytes) << name;
      for (const auto& [name, names] : c.links) {
        EXPECT_TRUE(stdfs::is_symlink(dir / name)) << name;
        if (!names.empty() && stdfs::is_symlink(dir / name)) {
          EXPECT_EQ(stdfs::read_symlink(dir / name).string(), names) << name;
        }
      }
      if (target.fifo_read) {
        char byte;
        EXPECT_LE(::read(target.fifo_read.get(), &byte, 1), 0)
            << "something was written into the pipe";
        EXPECT_TRUE(stdfs::is_fifo(target.path));
      }
    }
  }
}

// A writable file in a folder that takes no new file: the text export writes it in place, as it
// always could; the workbook, whose writer needs a file beside it, is refused and changes nothing.
TEST(ExportTargets, WritableFileInAFolderThatTakesNoNewFile) {
  for (const Export& exporter : {txt_export(lines(3)), xlsx_export(2)}) {
    SCOPED_TRACE(exporter.name);
    TempDir dir;
    std::string folder = dir.dir("locked");
    Target target = old_file(dir, "locked/out", 0640);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    Result<void> result = [&] {
      WithoutFileOverrides unprivileged;
      EXPECT_TRUE(unprivileged.ok());
      return exporter.run(target.path);
    }();
    if (exporter.name == "txt") {
      EXPECT_TRUE(result) << result.error();
      exporter.expect_written(target.path);
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(result.error(), exporter.lead_in + "Permission denied (os error 13)");
      EXPECT_EQ(read_bytes(target.path), kOld);
    }
    EXPECT_EQ(mode_of(target.path), 0640u);
    EXPECT_EQ(tree(dir.str()), (std::set<std::string>{"locked", "locked/out"}));
    ::chmod(folder.c_str(), 0755);
  }
}

// A tmpfs of its own, mounted for the test: a file system that can be filled to any point.
class SmallDisk : public testing::Test {
 protected:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kPages = 96;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs takes root";
    disk_ = dir_.dir("disk");
    std::string options = "size=" + std::to_string(kPages * kPage) + ",mode=0755";
    ASSERT_EQ(::mount("tolva-test", disk_.c_str(), "tmpfs", 0, options.c_str()), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  ~SmallDisk() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  std::size_t free_pages() {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(disk_.c_str(), &st), 0);
    return st.f_bavail * st.f_frsize / kPage;
  }

  // Empties the disk, then lays out the old target (0600) and a file that leaves `free` pages.
  void lay_out(std::size_t free) {
    for (const auto& entry : stdfs::directory_iterator(disk_)) stdfs::remove_all(entry.path());
    std::string target = disk_ + "/out";
    std::ofstream(target, std::ios::binary) << kOld;
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    std::size_t pages = free_pages();
    ASSERT_GE(pages, free);
    std::ofstream(disk_ + "/fill", std::ios::binary) << std::string((pages - free) * kPage, 'f');
    ASSERT_EQ(free_pages(), free);
  }

  // Runs the export with ever more room, from none, until it has succeeded three times.
  void sweep(const Export& exporter) {
    int failures = 0, successes = 0;
    for (std::size_t free = 0; successes < 3 && free + 8 < kPages; ++free) {
      SCOPED_TRACE(exporter.name + " with " + std::to_string(free) + " pages free");
      lay_out(free);
      Result<void> result = exporter.run(disk_ + "/out");
      if (result) {
        ++successes;
        exporter.expect_written(disk_ + "/out");
      } else {
        ++failures;
        EXPECT_EQ(successes, 0) << "failed with more room than an earlier success had";
        EXPECT_EQ(result.error(), exporter.lead_in + kNoSpace);
        EXPECT_TRUE(read_bytes(disk_ + "/out") == kOld) << "the old file's content is lost";
      }
      EXPECT_EQ(mode_of(disk_ + "/out"), 0600u);
      EXPECT_EQ(tree(disk_), (std::set<std::string>{"out", "fill"}));
    }
    EXPECT_GE(failures, 5);
    EXPECT_GE(successes, 1);
  }

  TempDir dir_;
  std::string disk_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, FullDiskLeavesTheOldTextFileAndNoTemporaryFile) {
  sweep(txt_export(lines(1500)));  // 45 KB: twelve pages
}

// The library's own messages of the failures ("[ERROR][packager.c:...]") never reach standard
// error: each failure is the call's result alone.
TEST_F(SmallDisk, FullDiskLeavesTheOldWorkbookAndNoTemporaryFile) {
  std::fflush(stderr);
  std::string said = dir_ / "stderr.txt";
  int kept = ::dup(2);
  int file = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  sweep(xlsx_export(300));
  std::fflush(stderr);
  ::dup2(kept, 2);
  ::close(kept);
  EXPECT_EQ(read_bytes(said), "");
}

// The temporary file goes beside the file a link names, so that the rename stays on the file
// system it is on.
TEST_F(SmallDisk, LinkIntoAnotherFileSystem) {
  for (const Export& exporter : {txt_export(lines(3)), xlsx_export(2)}) {
    SCOPED_TRACE(exporter.name);
    lay_out(kPages / 2);
    std::string link = dir_ / "out";
    stdfs::remove(link);
    ASSERT_EQ(::symlink((disk_ + "/out").c_str(), link.c_str()), 0);
    auto result = exporter.run(link);
    ASSERT_TRUE(result) << result.error();
    exporter.expect_written(disk_ + "/out");
    EXPECT_EQ(mode_of(disk_ + "/out"), 0600u);
    EXPECT_TRUE(stdfs::is_symlink(link));
    EXPECT_EQ(tree(dir_.str()), (std::set<std::string>{"disk", "disk/fill", "disk/out", "out"}));
  }
}

}  // namespace
}  // namespace tolva
