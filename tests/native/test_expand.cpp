// expand_image_paths on real temporary trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/expand.h"
#include "core/json.h"
#include "run_cli.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::TempDir;
using Paths = std::vector<std::string>;

TEST(Expand, FolderOrderAndFiltering) {
  TempDir t;
  t.file("pics/b.png");
  t.file("pics/A.jpg");
  t.file("pics/a.webp");
  t.file("pics/readme.md");
  t.file("pics/sub/c.gif");
  t.file("pics/img10.png");
  t.file("pics/img2.png");
  t.file("pics/.hidden.JPEG");
  t.file("pics/.png");
  t.file("pics/image.JpEg");
  t.file("pics/scan.tiff");
  t.file("pics/trail.");
  t.dir("pics/folder.jpg");
  t.file("pics/folder.jpg/inner.bmp");
  std::string d = t / "pics";
  EXPECT_EQ(expand_image_paths({d}),
            (Paths{d + "/.hidden.JPEG", d + "/A.jpg", d + "/a.webp", d + "/b.png",
                   d + "/folder.jpg/inner.bmp", d + "/image.JpEg", d + "/img10.png",
                   d + "/img2.png", d + "/sub/c.gif"}));
}

TEST(Expand, TopLevelInputsKeepTheirSpelling) {
  TempDir t;
  std::string photo = t.file("Photo.JPG");
  t.file("notes.txt");
  std::string dir = t.dir("d");
  std::string inside = t.file("d/x.png");
  EXPECT_EQ(expand_image_paths({}), Paths{});
  // Same string back, even with a redundant "./" and a doubled slash in it.
  std::string spelled = t.str() + "/.//Photo.JPG";
  EXPECT_EQ(expand_image_paths({spelled, t / "notes.txt", t / "missing.png"}), Paths{spelled});
  EXPECT_EQ(expand_image_paths({photo}), Paths{photo});
  // A folder and one of its files: the file twice, no de-duplication.
  EXPECT_EQ(expand_image_paths({dir, inside}), (Paths{inside, inside}));
  // A trailing slash on a folder is kept as given and joined without a second one.
  EXPECT_EQ(expand_image_paths({dir + "/"}), Paths{dir + "/x.png"});
}

TEST(Expand, LinksBrokenAndCyclic) {
  TempDir t;
  t.file("root/a.png");
  t.file("root/sub/b.png");
  std::filesystem::create_symlink(t / "nowhere.jpg", t / "root/broken.jpg");
  std::filesystem::create_directory_symlink(t / "root", t / "root/sub/loop");
  std::filesystem::create_symlink(t / "nowhere.jpg", t / "top-broken.jpg");
  std::string r = t / "root";
  // The walk takes a broken link named like an image; the top level does not.
  auto found = expand_image_paths({r, t / "top-broken.jpg"});
  EXPECT_EQ(found, (Paths{r + "/a.png", r + "/broken.jpg", r + "/sub/b.png"}));
}

TEST(Expand, DeepTreeDoesNotExhaustTheStack) {
  TempDir t;
  std::string rel = "deep";
  for (int i = 0; i < 300; ++i) rel += "/d";
  t.file(rel + "/end.png");
  auto found = expand_image_paths({t / "deep"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], t / (rel + "/end.png"));
}

// Root reads every folder whatever its mode, so the unlistable folder is tested through tolva-cli
// running as an unprivileged user.
TEST(Expand, UnlistableFolderContributesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir t;
  std::filesystem::permissions(t.path(), std::filesystem::perms::all);
  std::string ok = t.file("ok.png");
  t.file("locked/hidden.png");
  std::filesystem::permissions(t / "locked", std::filesystem::perms::none);
  std::filesystem::permissions(t / "ok.png", std::filesystem::perms::all);
  Json args = {{"paths", {t / "locked", ok}}};
  auto run = testing_support::run_shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " TOLVA_CLI " call expand_image_paths " +
      testing_support::shell_quote(args.dump()));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, Json(Paths{ok}).dump() + "\n");
}

TEST(Expand, ImageExtensions) {
  for (const char* yes : {"a.jpg", "a.PNG", "a.Gif", "a.bmp", "a.jpeg", "a.WEBP", "..png"})
    EXPECT_TRUE(has_image_extension(yes)) << yes;
  for (const char* no : {".png", "a.tif", "a.svg", "a.ico", "a.heic", "a.avif", "a.", "a",
                         "a.jpg.txt", "a.jpgx", "a.jp"})
    EXPECT_FALSE(has_image_extension(no)) << no;
}

}  // namespace
}  // namespace tolva
