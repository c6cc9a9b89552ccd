// Path rules in both flavours, whatever the build platform.
#include <gtest/gtest.h>

#include "core/paths.h"

namespace tolva::paths {
namespace {

// Runs file_name, join, extension_of_name, stem_of_name and is_reserved_device_name over literal
// inputs and compares the results. file_name and join take the flavour as an argument, so one
// build checks both rule sets. In the tables a null expected string means an empty optional, which
// keeps "nothing there" apart from an empty string.
struct NameCase {
  const char* path;
  Flavour flavour;
  const char* name;  // nullptr: no name
};

// "C:\\pics\\" stands here twice: the Windows flavour gives "pics", while posix takes backslashes
// and colon as plain characters and gives the whole text. Trailing separators and "." parts are
// passed over, but a final ".." or a bare root yields no name.
const NameCase kNames[] = {
    {"C:\\pics\\", Flavour::windows, "pics"},
    {"C:\\", Flavour::windows, nullptr},
    {"C:", Flavour::windows, nullptr},
    {"", Flavour::windows, nullptr},
    {"C:\\a\\photo.png", Flavour::windows, "photo.png"},
    {"C:/a/photo.png", Flavour::windows, "photo.png"},
    {"C:\\a\\.\\", Flavour::windows, "a"},
    {"C:\\a\\..", Flavour::windows, nullptr},
    {"\\\\server\\share", Flavour::windows, nullptr},
    {"\\\\server\\share\\x.jpg", Flavour::windows, "x.jpg"},
    {"C:x.jpg", Flavour::windows, "x.jpg"},
    {"/home/u/a\\b.png", Flavour::posix, "a\\b.png"},
    {"/home/u/pics/", Flavour::posix, "pics"},
    {"/home/u/pics/./", Flavour::posix, "pics"},
    {"/", Flavour::posix, nullptr},
    {"", Flavour::posix, nullptr},
    {"a/..", Flavour::posix, nullptr},
    {"C:\\pics\\", Flavour::posix, "C:\\pics\\"},
};

TEST(Paths, FileName) {
  for (const auto& c : kNames) {
    auto name = file_name(c.path, c.flavour);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.path << " gave " << name.value_or("");
    } else {
      EXPECT_EQ(name.value_or("<none>"), c.name) << c.path;
    }
  }
}

// The Windows flavour adds a backslash even after "C:/pics", and adds none when the folder already
// ends in one. In posix "/srv/pics\\" does not end in a separator, so a slash still follows the
// backslash.
TEST(Paths, JoinPutsOneSeparator) {
  EXPECT_EQ(join("D:\\", "a.jpg", Flavour::windows), "D:\\a.jpg");
  EXPECT_EQ(join("C:/pics", "a.jpg", Flavour::windows), "C:/pics\\a.jpg");
  EXPECT_EQ(join("C:\\pics", "a.jpg", Flavour::windows), "C:\\pics\\a.jpg");
  EXPECT_EQ(join("/", "a.jpg", Flavour::posix), "/a.jpg");
  EXPECT_EQ(join("/srv/pics", "a.jpg", Flavour::posix), "/srv/pics/a.jpg");
  EXPECT_EQ(join("/srv/pics\\", "a.jpg", Flavour::posix), "/srv/pics\\/a.jpg");
}

TEST(Paths, ExtensionAndStem) {
  struct {
    const char* name;
    const char* ext;  // nullptr: none
    const char* stem;
  } cases[] = {
      {"photo.jpg", "jpg", "photo"},   {"archive.tar.gz", "gz", "archive.tar"},
      {".hidden", nullptr, ".hidden"}, {".png", nullptr, ".png"},
      {"README", nullptr, "README"},   {"name.", "", "name"},
      {"..", nullptr, ".."},           {"..png", "png", "."},
  };
  // The split is at the last dot, but a leading dot alone starts no extension: ".png" has none,
  // "..png" has "png" with stem ".". "name." has an extension that is present and empty, unlike
  // "README".
  for (const auto& c : cases) {
    auto ext = extension_of_name(c.name);
    if (c.ext == nullptr) {
      EXPECT_FALSE(ext.has_value()) << c.name;
    } else {
      EXPECT_EQ(ext.value_or("<none>"), c.ext) << c.name;
    }
    EXPECT_EQ(stem_of_name(c.name), c.stem) << c.name;
  }
}

// The names Windows opens as devices in any folder, and their near misses that are plain files.
TEST(Paths, ReservedDeviceNames) {
  // Case, a trailing space and whatever follows the first dot make no difference, so "con.tar.gz"
  // is still reserved.
  for (const char* name : {"NUL", "nul", "Con", "PRN", "aux", "NUL.txt", "con.tar.gz", "NUL ",
                           "COM1", "com9", "LPT0", "LPT3.log", "COM\xC2\xB9", "lpt\xC2\xB3.txt"})
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
  // COM and LPT need exactly one digit or superscript digit before the dot, so "COM", "COM10" and
  // "COMa.txt" are free.
  for (const char* name : {"", "NULL", "NU", "CONSOLE", "xNUL", "COM", "COM10", "LPTx", "COMa.txt",
                           "COM\xC2\xB4", ".NUL", "nul_file.png", "photo.jpg"})
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
}

}  // namespace
}  // namespace tolva::paths
