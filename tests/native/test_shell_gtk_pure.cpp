// Parts of the Linux shell that need GLib but no display: drop lists and XDG folders.
#include <gtest/gtest.h>

#include <map>

#include "platform/linux/xdg_dirs.h"
#include "shell/gtk/uri_list.h"

namespace tolva {
namespace {

// Checks two functions on values made up in the test. paths_from_uri_list turns drop text into
// local paths, leaving out entries it can't use, and xdg_dirs picks three folders from a lookup
// function and a fallback home. The lookup reads a map, so the variables seen are the ones written
// here.
TEST(UriList, LocalPathsInOrder) {
  using shell::gtk::paths_from_uri_list;
  using List = std::vector<std::string>;
  struct Case {
    std::string text;
    List paths;
  };
  // An unusable entry is dropped by itself: after an https link and a file on another host, "/ok"
  // still comes through. Escapes become bytes, so "%20" is a space and "%23" a "#", while "%zz"
  // rejects its entry.
  const std::vector<Case> cases = {
      {"file:///tmp/a.png\r\nfile:///tmp/dir\r\n", {"/tmp/a.png", "/tmp/dir"}},
      {"file:///tmp/a%20b%23c.png\n", {"/tmp/a b#c.png"}},
      {"file:///tmp/%E6%97%A5%E6%9C%AC.jpg", {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC.jpg"}},
      {"file:///tmp/back%5Cslash.png\r\n", {"/tmp/back\\slash.png"}},
      {"# copied from a file manager\r\nfile:///a\r\n\r\n  file:///b  \r\n", {"/a", "/b"}},
      {"file://localhost/srv/x.png\r\n", {"/srv/x.png"}},
      {"https://example.com/a.png\r\nfile://elsewhere.example/x.png\r\nfile:///ok\r\n", {"/ok"}},
      {"file:///bad%zzescape\r\nfile:relative\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_from_uri_list(c.text), c.paths) << c.text;
}

TEST(XdgDirs, EnvironmentThenHomeDefaults) {
  using Env = std::map<std::string, std::string>;
  auto dirs_for = [](const Env& env, const char* fallback) {
    // The lookup holds env by reference; the map is a temporary that lives until the whole
    // dirs_for call is done.
    return platform::xdg_dirs(
        [&env](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          // An unset variable is nullopt, which keeps it apart from one set to an empty string.
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        fallback);
  };

  auto set = dirs_for({{"HOME", "/home/u"},
                       {"XDG_DATA_HOME", "/d"},
                       {"XDG_CONFIG_HOME", "/c"},
                       {"XDG_CACHE_HOME", "/k"}},
                      "/unused");
  EXPECT_EQ(set.data_home, "/d");
  EXPECT_EQ(set.config_home, "/c");
  EXPECT_EQ(set.cache_home, "/k");

  // Empty and relative values do not count.
  auto defaults = dirs_for(
      {{"HOME", "/home/u/"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "rel"}}, "/unused");
  // The slash that ends HOME is not doubled in the result.
  EXPECT_EQ(defaults.data_home, "/home/u/.local/share");
  EXPECT_EQ(defaults.config_home, "/home/u/.config");
  EXPECT_EQ(defaults.cache_home, "/home/u/.cache");

  // A relative HOME counts as no home, so the folders are built under the fallback.
  auto no_home = dirs_for({{"HOME", "relative"}}, "/var/lib/acct");
  EXPECT_EQ(no_home.data_home, "/var/lib/acct/.local/share");
  auto root_home = dirs_for({{"HOME", "/"}}, "/unused");
  // With HOME at the root the result is "/.config", with one slash.
  EXPECT_EQ(root_home.config_home, "/.config");
}

}  // namespace
}  // namespace tolva
