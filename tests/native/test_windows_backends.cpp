// The Win32 backends behind the core's portable interfaces, against the real system functions
// (run under Wine on the build machines): the upload's file read, the folder listing, the exports'
// replacing write, the system's error texts, the settings locations and the Credential Manager.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off: wincred.h builds on windows.h
#include <wincred.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/expand.h"
#include "core/fs/dir.h"
#include "core/fs/read_file.h"
#include "core/fs/replace_file.h"
#include "core/fs/settings_locations.h"
#include "core/fs/win32.h"
#include "core/upload/sha256.h"
#include "platform/key_store.h"
#include "platform/windows/credential_store.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::TempDir;

// The path's UTF-16 text goes through the core's own converter, because the encoding that
// path::string() yields is the library's choice and might not keep a name such as kCafe.
std::string utf8(const std::filesystem::path& path) {
  return fs::narrow(path.native()).value();
}

// The way back from utf8(). Building a path straight from the narrow string would leave the
// reading of its bytes to the library, so the text is widened first.
std::filesystem::path wide_path(const std::string& text) {
  return std::filesystem::path(fs::widen(text).value());
}

// What a folder holds, by name, through the system's own listing (no filesystem::path on the way).
std::vector<std::string> entries(const std::string& folder) {
  // A failed listing becomes one entry that cannot be a Windows file name, since < and > are not
  // allowed there. A comparison then fails visibly and cannot mistake the failure for an empty
  // folder.
  return fs::list_sorted(folder).value_or(std::vector<std::string>{"<unlistable>"});
}

// Failures come back as text in angle brackets, so an EXPECT_EQ on the contents prints the reason.
// An empty file skips the loop and gives an empty string.
std::string read_all(const std::string& path) {
  auto file = fs::ReadFile::open(path);
  if (!file) return "<" + file.error() + ">";
  std::string out(file->size(), '\0');
  std::size_t done = 0;
  // One read may deliver less than was asked, so the loop advances by what arrived. A read of 0
  // bytes before the size is reached means the file ended early, and without that check the loop
  // would not end.
  while (done < out.size()) {
    auto n = file->read_at(done, out.data() + done, out.size() - done);
    if (!n || *n == 0) return "<short read>";
    done += *n;
  }
  return out;
}

// A folder deep enough that its files' paths pass the classic 260-character limit.
std::string deep_folder(const TempDir& dir) {
  std::wstring path = dir.path().native();
  // Eight names of 40 letters, each with its backslash, add 8 * 41 = 328 characters, so the limit
  // of 260 is passed however short the temporary folder's path is.
  for (int i = 0; i < 8; ++i) path += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
  // The folders are made through the converted form, but the plain path is returned, so the
  // functions under test have to do the conversion themselves. Call this once for each TempDir:
  // create_directories returns false when the folders already exist.
  auto wide = fs::win32_path(utf8(path));
  EXPECT_TRUE(wide);
  EXPECT_TRUE(std::filesystem::create_directories(*wide));
  EXPECT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
  return utf8(path);
}

// Two-byte and three-byte UTF-8 sequences and a space: a conversion through a one-byte code page
// could not keep the whole name.
const std::string kCafe = "caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F";  // "café 写真"

// The system's SHA-256 (CNG) against known digests, whole and in pieces.
TEST(WindowsSha256, KnownDigests) {
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  // 4099 is 64 * 64 + 3, so each piece ends at a different place in SHA-256's 64-byte block than
  // the one before, which exercises the carrying over of partial blocks. The last of the 244
  // pieces is shorter, 1000000 - 243 * 4099 = 3943 bytes, hence the min.
  for (std::size_t at = 0; at < million.size(); at += 4099)
    pieces.update(million.data() + at, std::min<std::size_t>(4099, million.size() - at));
  EXPECT_EQ(pieces.hex_digest(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WindowsPaths, WideFormsAndErrorTexts) {
  EXPECT_EQ(fs::win32_path("C:\\x\\" + kCafe + ".png").value(),
            L"C:\\x\\caf\u00e9 \u5199\u771f.png");
  // The extended-length form for a long path, made from the full path.
  std::string long_name = "C:/dir/" + std::string(300, 'n') + "/../f.png";
  // The length of the path as given decides the form: the result is short, yet it has the prefix.
  // Windows does not resolve slashes or .. after \\?\, so the 300-letter folder and the .. after
  // it must cancel out before the prefix is added.
  EXPECT_EQ(fs::win32_path(long_name).value(), L"\\\\?\\C:\\dir\\f.png");
  EXPECT_EQ(fs::win32_path("\\\\server\\share\\" + std::string(300, 's')).value(),
            L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L's'));
  // The reverse direction for paths shown to the caller: the prefix goes, and the UNC form gets
  // its two leading backslashes back.
  EXPECT_EQ(fs::caller_path(L"\\\\?\\C:\\dir\\f.png"), "C:\\dir\\f.png");
  EXPECT_EQ(fs::caller_path(L"\\\\?\\UNC\\srv\\share\\f.png"), "\\\\srv\\share\\f.png");
  // The length 3 keeps the NUL and what follows it in the string. The byte FF occurs nowhere in
  // valid UTF-8, so that name has no wide form.
  for (const std::string& bad : {std::string("a\0b", 3), std::string("\xFF.png")})
    EXPECT_FALSE(fs::win32_path(bad)) << bad;

  // The message's wording depends on the system's language, so only the suffix with the code, the
  // presence of some text before it and the absence of a carriage return are checked.
  std::string text = fs::win32_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(WindowsReadFile, ReadsByUtf8NameAndRefusesWhatIsNotAFile) {
  TempDir dir;
  std::string folder = utf8(dir.path() / wide_path(kCafe));
  std::filesystem::create_directory(wide_path(folder));
  std::string file = folder + "\\" + kCafe + ".png";
  // The explicit length carries the NUL into the file, and the temporary stream closes at the end
  // of the statement, so the bytes are on file before they are read back.
  std::ofstream(wide_path(file), std::ios::binary) << std::string("PNG\0DATA", 8);
  EXPECT_EQ(read_all(file), std::string("PNG\0DATA", 8));
  auto opened = fs::ReadFile::open(file);
  ASSERT_TRUE(opened);
  char byte;
  // Offset 8 is just past the 8 bytes, which is a success with 0 bytes and not an error. Reads go
  // by offset, so the next one can step back to 4, where the D of DATA stands.
  EXPECT_EQ(opened->read_at(8, &byte, 1).value(), 0u);  // at the end
  EXPECT_EQ(opened->read_at(4, &byte, 1).value(), 1u);
  EXPECT_EQ(byte, 'D');
  // A write through another handle, same size, moves the file's times.
  EXPECT_EQ(opened->unchanged().value(), true);
  {
    // `opened` still holds the file, so this handle must share reading or the system would refuse
    // it.
    HANDLE h = CreateFileW(wide_path(file).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME past{0x10000000, 0x01000000};  // long ago: the write's time differs however coarse
    // Only the last-write time is set; the null pointers leave the creation and access times
    // alone. The value counts 100 ns steps from 1601, low word first, and lands about 228 years
    // later.
    SetFileTime(h, nullptr, nullptr, &past);
    CloseHandle(h);
  }
  // Opened after the time was moved back, so the old time is the one a later write is measured
  // against.
  auto again = fs::ReadFile::open(file);
  ASSERT_TRUE(again);
  {
    // Opening for both in and out keeps the contents. One byte at offset 1 turns PNG into PnG and
    // the size stays 8, so the size cannot give the change away.
    std::fstream f(wide_path(file), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1);
    f << 'n';
  }
  EXPECT_EQ(again->unchanged().value(), false);

  std::string deep = deep_folder(dir) + "\\deep.png";
  std::ofstream(std::filesystem::path(*fs::win32_path(deep)), std::ios::binary) << "deep";
  EXPECT_EQ(read_all(deep), "deep");

  // NUL names a device in whatever folder it is written, so it opens but is no file. The last two
  // cases differ in what is absent: the file in an existing folder, or the folder itself.
  struct Case {
    std::string path, error;
  } cases[] = {
      {folder, "Is a directory"},
      {folder + "\\NUL", "Not a regular file"},
      {folder + "\\missing.png", fs::win32_error_text(ERROR_FILE_NOT_FOUND)},
      {folder + "\\no\\such.png", fs::win32_error_text(ERROR_PATH_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    auto r = fs::ReadFile::open(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(WindowsFolders, ListingKindsAndIdentity) {
  TempDir dir;
  std::string root = utf8(dir.path());
  dir.file("b.png");
  dir.file("A.jpg");
  std::ofstream(dir.path() / wide_path(kCafe + ".gif")) << "x";
  dir.dir("sub");
  EXPECT_EQ(entries(root), (std::vector<std::string>{"A.jpg", "b.png", kCafe + ".gif", "sub"}));
  // An empty folder is a success with no names; the system's own . and .. entries are not passed
  // on.
  EXPECT_EQ(entries(root + "\\sub"), std::vector<std::string>{});
  EXPECT_FALSE(fs::list_sorted(root + "\\missing"));

  auto file = fs::status_following_links(root + "\\b.png");
  auto folder = fs::status_following_links(root + "\\sub");
  auto same_folder = fs::status_following_links(root + "/sub/./");
  // All three must hold a value before the lines below dereference them.
  ASSERT_TRUE(file && folder && same_folder);
  EXPECT_EQ(file->kind, fs::FileKind::regular);
  EXPECT_EQ(folder->kind, fs::FileKind::directory);
  EXPECT_EQ(folder->id, same_folder->id);  // another spelling, the same folder
  EXPECT_NE(folder->id, file->id);
  EXPECT_EQ(fs::status_following_links(root + "\\NUL").value().kind, fs::FileKind::other);
  EXPECT_FALSE(fs::status_following_links(root + "\\missing.png"));

  std::string deep = deep_folder(dir);
  std::ofstream(std::filesystem::path(*fs::win32_path(deep + "\\z.webp"))) << "x";
  // Byte order of the names in each folder, the folder's files where the folder stands.
  std::vector<std::string> want = {root + "\\A.jpg", deep + "\\z.webp", root + "\\b.png",
                                   root + "\\" + kCafe + ".gif"};
  // The outermost deep folder starts with a (0x61), which sorts after A (0x41) and before b
  // (0x62), so z.webp comes second although its own name would sort last. The empty sub adds
  // nothing.
  EXPECT_EQ(expand_image_paths({root}), want);

  EXPECT_EQ(fs::named_path_kind(root).value(), fs::FileKind::directory);
  EXPECT_EQ(fs::named_path_kind(root + "\\b.png").value(), fs::FileKind::regular);
  EXPECT_EQ(fs::named_path_kind(root + "\\missing.png").error(),
            fs::win32_error_text(ERROR_FILE_NOT_FOUND));
}

class WindowsReplaceFile : public testing::Test {
 protected:
  // Runs begin, write and commit in that order and returns the first error met. commit is called
  // on an rvalue, so the object is used up by it. The tests below leave in_place_fallback off.
  Result<void> replace(const std::string& path, const std::string& bytes,
                       bool in_place_fallback = false) {
    auto file = fs::ReplaceFile::begin(path, in_place_fallback);
    if (!file) return std::move(file).take_error();
    if (auto w = file->write(bytes); !w) return w;
    return std::move(*file).commit();
  }
  std::string at(const std::string& name) const { return utf8(dir_.path()) + "\\" + name; }

  TempDir dir_;
};

TEST_F(WindowsReplaceFile, WritesNewAndReplacesOldLeavingNoTemporaryFile) {
  std::string target = at(kCafe + ".txt");
  ASSERT_TRUE(replace(target, "first"));
  EXPECT_EQ(read_all(target), "first");
  ASSERT_TRUE(replace(target, "second, longer"));
  EXPECT_EQ(read_all(target), "second, longer");
  // Going from 14 bytes to none shows that no tail of the older contents survives and that a
  // commit without data still replaces the file.
  ASSERT_TRUE(replace(target, ""));
  EXPECT_EQ(read_all(target), "");
  EXPECT_EQ(entries(utf8(dir_.path())), std::vector<std::string>{kCafe + ".txt"});

  std::string deep = deep_folder(dir_) + "\\export.txt";
  ASSERT_TRUE(replace(deep, "deep"));
  EXPECT_EQ(read_all(deep), "deep");
}

TEST_F(WindowsReplaceFile, KeepsTheReplacedFilesAttributes) {
  std::string target = at("hidden.txt");
  ASSERT_TRUE(replace(target, "old"));
  auto wide = *fs::win32_path(target);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // The replacement has to take over the hidden attribute explicitly, as a newly made file does
  // not have it. The archive bit is not checked afterwards, since Windows sets it on written files
  // by itself.
  ASSERT_TRUE(replace(target, "new"));
  EXPECT_EQ(read_all(target), "new");
  DWORD attributes = GetFileAttributesW(wide.c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;
}

TEST_F(WindowsReplaceFile, RefusalsLeaveEverythingAsItWas) {
  std::string read_only = at("read-only.txt");
  ASSERT_TRUE(replace(read_only, "kept"));
  ASSERT_TRUE(SetFileAttributesW(fs::win32_path(read_only)->c_str(), FILE_ATTRIBUTE_READONLY));
  dir_.dir("folder");
  // A reserved device name counts in either letter case and with an extension, hence con.txt. In
  // the last case the parent folder does not exist, and the write must report that and not create
  // it.
  struct Case {
    std::string path, error;
  } cases[] = {
      {read_only, fs::win32_error_text(ERROR_ACCESS_DENIED)},
      {at("folder"), "Is a directory"},
      {at("NUL"), "Not a regular file"},
      {at("con.txt"), "Not a regular file"},
      {at("missing\\out.txt"), fs::win32_error_text(ERROR_PATH_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    auto r = replace(c.path, "new");
    EXPECT_FALSE(r) << c.path;
    // EXPECT_FALSE lets the loop go on, so an unexpected success must not reach error().
    if (!r) {
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
  EXPECT_EQ(read_all(read_only), "kept");
  // The exact listing also shows that no temporary file, con.txt or missing folder was left
  // behind.
  EXPECT_EQ(entries(utf8(dir_.path())), (std::vector<std::string>{"folder", "read-only.txt"}));
  // Windows refuses to delete a read-only file, so the attribute is cleared before the temporary
  // folder goes.
  SetFileAttributesW(fs::win32_path(read_only)->c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsSettings, UserFileUnderAppDataAndTheProgramsOwnCopy) {
  TempDir dir;
  // The accented letter checks that the variable is read as wide text; the test does not create
  // the folder.
  std::wstring app_data = dir.path().native() + L"\\Roaming \u00e9";
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", app_data.c_str()));
  EXPECT_EQ(fs::user_settings_file().value(), utf8(app_data) + "\\Tolva Uploader\\settings.json");
  // A relative value would make the location depend on the current folder, so it is passed over.
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"relative\\folder"));
  auto fallback = fs::user_settings_file();  // the shell's known folder instead
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->ends_with("\\Tolva Uploader\\settings.json")) << *fallback;
  EXPECT_EQ(fallback->find("relative"), std::string::npos) << *fallback;

  wchar_t exe[MAX_PATH];
  // A null module means the running executable, here the test program, so the expected file lies
  // in that program's folder.
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(fs::settings_beside_program().value(),
            utf8(std::filesystem::path(exe).parent_path()) + "\\settings.json");
  EXPECT_FALSE(fs::installed_settings_file());
}

// The Credential Manager itself, and what another program sees there.
TEST(WindowsKeyStore, RoundTripThroughTheCredentialManager) {
  auto store = make_platform_key_store();
  const std::string id = "acct-" + kCafe;
  // Clears what an interrupted earlier run may have left in the user's real store. An absent key
  // then reads as a success holding nullopt, not as an error.
  ASSERT_TRUE(store->remove(id));
  EXPECT_EQ(store->get(id).value(), std::nullopt);
  ASSERT_TRUE(store->set(id, "first key"));
  // Setting the same id again replaces the key, and the three-byte check mark shows that text
  // beyond ASCII survives.
  ASSERT_TRUE(store->set(id, "second key \xE2\x9C\x93"));
  EXPECT_EQ(store->get(id).value(), "second key \xE2\x9C\x93");
  EXPECT_EQ(store->get("other account").value(), std::nullopt);

  CREDENTIALW* raw = nullptr;
  std::wstring target = *fs::widen(std::string(kCredentialPrefix) + id);
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
  // The blob has a size and no terminator, so both are needed to rebuild the key, which is stored
  // as its UTF-8 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw->CredentialBlob), raw->CredentialBlobSize),
            "second key \xE2\x9C\x93");
  EXPECT_EQ(std::wstring(raw->UserName), *fs::widen(id));
  // CredReadW allocated the block that raw points into, so it is freed only after the blob and the
  // user name have been copied out. The failing read further down leaves nothing to free.
  CredFree(raw);

  ASSERT_TRUE(store->remove(id));
  EXPECT_EQ(store->get(id).value(), std::nullopt);
  ASSERT_TRUE(store->remove(id));  // nothing stored: still a success
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));

  // A Win32 string ends at its first NUL, so this id would otherwise name the entry of account a.
  // The explicit lengths keep the NULs in both arguments.
  EXPECT_EQ(store->set(std::string("a\0b", 3), "k").error(), "account id contains a NUL character");
  EXPECT_EQ(store->set("a", std::string("k\0", 2)).error(), "API key contains a NUL character");
}

}  // namespace
}  // namespace tolva
