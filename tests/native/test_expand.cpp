// expand_image_paths on real temporary trees.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/expand.h"
#include "core/fs/unique_fd.h"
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

// Each run of paths with one folder is a group; joined back, the groups give the list unchanged.
TEST(Expand, GroupedByFolderInTheListsOrder) {
  const Paths paths = {"/p/a.png", "/p/b.png",     "/p/sub/c.png", "/p/d.png", "/p/d.png",
                       "top.png",  "C:\\x\\y.jpg", "/q\\r.gif",    "/p/a.png"};
  const Json groups = group_by_folder(paths);
  EXPECT_EQ(groups, Json::parse(R"([{"folder": "/p/", "names": ["a.png", "b.png"]},
                                    {"folder": "/p/sub/", "names": ["c.png"]},
                                    {"folder": "/p/", "names": ["d.png", "d.png"]},
                                    {"folder": "", "names": ["top.png"]},
                                    {"folder": "C:\\x\\", "names": ["y.jpg"]},
                                    {"folder": "/q\\", "names": ["r.gif"]},
                                    {"folder": "/p/", "names": ["a.png"]}])"));
  Paths joined;
  for (const Json& group : groups)
    for (const Json& name : group["names"])
      joined.push_back(group["folder"].get<std::string>() + name.get<std::string>());
  EXPECT_EQ(joined, paths);
  EXPECT_EQ(group_by_folder({}), Json::array());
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

// Each folder holds two links to the next and a file: without a record of the folders already
// entered, the walk would enter level n 2^n times and list 2^17 - 1 paths for 17 files.
TEST(Expand, ChainOfLinkPairsIsWalkedOncePerFolder) {
  TempDir t;
  constexpr int kLevels = 16;
  for (int i = 0; i <= kLevels; ++i) {
    std::string level = "c" + std::to_string(i);
    t.file(level + "/f.png");
    if (i == kLevels) break;
    std::string next = t / ("c" + std::to_string(i + 1));
    std::filesystem::create_directory_symlink(next, t / (level + "/a"));
    std::filesystem::create_directory_symlink(next, t / (level + "/b"));
  }
  // Depth first: the deepest folder's file comes first, each under the links named "a".
  Paths expected;
  for (int depth = kLevels; depth >= 0; --depth) {
    std::string path = t / "c0";
    for (int i = 0; i < depth; ++i) path += "/a";
    expected.push_back(path + "/f.png");
  }
  EXPECT_EQ(expand_image_paths({t / "c0"}), expected);
  // Each folder once in the whole call, not only along one walk: the second root adds nothing.
  EXPECT_EQ(expand_image_paths({t / "c0", t / "c1"}), expected);
}

// One real file reached by several paths in the walks of one call is listed under the first.
TEST(Expand, FileReachedThroughALinkAndDirectlyIsListedOnce) {
  TempDir t;
  std::string r = t / "root";
  t.file("root/a.png");
  std::filesystem::create_symlink("a.png", t / "root/z.png");  // after its target
  t.file("root/other/o.png");
  std::filesystem::create_symlink("other/o.png", t / "root/0.png");  // before its target
  std::filesystem::create_directory_symlink(t / "root/other", t / "root/other2");
  std::filesystem::create_symlink("other/o.png", t / "root/notes.txt");  // not listed: no claim
  t.file("root/sub/x.png");
  std::filesystem::create_symlink("x.png", t / "root/sub/x.gif");
  const Paths expected = {r + "/0.png", r + "/a.png", r + "/sub/x.gif"};
  EXPECT_EQ(expand_image_paths({r}), expected);
  EXPECT_EQ(expand_image_paths({r, r, r + "/other"}), expected);
}

// Only regular files are images to upload: a named pipe, a socket or a device named like an
// image is left out, met in a walk or named on its own, link or not.
TEST(Expand, PipesSocketsAndDevicesAreLeftOut) {
  TempDir t;
  std::string d = t.dir("d");
  std::string image = t.file("d/a.png");
  ASSERT_EQ(mkfifo((t / "d/b.jpg").c_str(), 0600), 0) << std::strerror(errno);
  fs::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(sock);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = t / "d/c.png";
  ASSERT_LT(sock_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  std::filesystem::create_symlink("/dev/null", t / "d/null.gif");
  std::filesystem::create_symlink("b.jpg", t / "d/pipe-link.jpg");

  EXPECT_EQ(expand_image_paths({d}), Paths{image});
  EXPECT_EQ(expand_image_paths(
                {t / "d/b.jpg", sock_path, t / "d/null.gif", t / "d/pipe-link.jpg", image}),
            Paths{image});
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

// Names made under another encoding (Latin-1 "café", a lone byte 0xFF, a folder of such a
// name): the walk finds them like any other. Listed, they come in their place as the bytes they
// are; set apart (for answers that travel as UTF-8 text) they are named by the grouped answer of
// the real command, not dropped, also in a folder that holds nothing else.
TEST(Expand, NamesThatAreNotUtf8AreListedOrNamed) {
  TempDir t;
  const std::string latin = t.file("pics/caf\xE9.jpg"), ok = t.file("pics/ok.png"),
                    nested = t.file("pics/d\xFF/x.png");
  t.file("pics/notes\xE9.txt");
  const std::string only = t.file("only/\xE9t\xE9.png");

  EXPECT_EQ(find_image_paths({t / "pics"}, NotUtf8::listed).paths, (Paths{latin, nested, ok}));
  FoundImages apart = find_image_paths({t / "pics"}, NotUtf8::set_apart);
  EXPECT_EQ(apart.paths, Paths{ok});
  EXPECT_EQ(apart.not_utf8, (Paths{latin, nested}));
  EXPECT_EQ(expand_image_paths({t / "only"}), Paths{only});

  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string folder;
    Json grouped;  // the answer with grouped: true; the plain answer is its paths alone
  };
  const Case cases[] = {
      {t / "pics",
       Json::array({Json{{"folder", t / "pics/"}, {"names", {"ok.png"}}},
                    Json{{"notUtf8",
                          {t / ("pics/caf" + fffd + ".jpg"), t / ("pics/d" + fffd + "/x.png")}}}})},
      {t / "only", Json::array({Json{{"notUtf8", {t / ("only/" + fffd + "t" + fffd + ".png")}}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    for (bool grouped : {true, false}) {
      Json args = {{"paths", {c.folder}}, {"grouped", grouped}};
      auto run = testing_support::run_shell(std::string(TOLVA_CLI) + " call expand_image_paths " +
                                            testing_support::shell_quote(args.dump()));
      ASSERT_EQ(run.status, 0) << run.out;
      Json want = grouped ? c.grouped : Json::array();
      if (!grouped && c.folder == t / "pics") want = Json::array({ok});
      EXPECT_EQ(Json::parse(run.out), want) << run.out;
    }
  }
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
