// export_txt writes exactly the given bytes, through the command table as the page calls it.
#include <gtest/gtest.h>

#include <optional>

#include "cli/main_loop.h"
#include "core/commands.h"
#include "core/commands/native_commands.h"
#include "core/upload/engine.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;

class ExportTxt : public testing::Test {
 protected:
  Result<Json> call(const Json& args) {
    std::optional<Result<Json>> out;
    EXPECT_TRUE(
        table_.dispatch("export_txt", args, [&](Result<Json> r) { out.emplace(std::move(r)); }));
    main_.run_until([&] { return out.has_value(); });  // answered on the main thread
    return std::move(*out);
  }
  cli::MainLoop main_;  // the test's thread stands in for the main thread
  Runtime runtime_{[this](Task t) { main_.post(std::move(t)); }};
  UploadEngine engine_{runtime_};
  Services services_{runtime_, engine_, std::nullopt};
  CommandTable table_{runtime_};
  ExportTxt() { install_native_commands(table_, services_); }
  TempDir dir_;
};

TEST_F(ExportTxt, WritesBytesExactly) {
  std::string path = dir_.file("out.txt", std::string(1000, 'z'));
  std::string content = "第一行 📷 a.png\nhttps://x/b.png\n\nlast";
  auto r = call({{"path", path}, {"content", content}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(read_bytes(path), content);  // truncated, no BOM, LF kept, no final newline added
}

TEST_F(ExportTxt, EmptyContentTruncates) {
  std::string path = dir_.file("out.txt", "old content");
  ASSERT_TRUE(call({{"path", path}, {"content", ""}}));
  EXPECT_EQ(read_bytes(path), "");
  std::string fresh = dir_ / "fresh.txt";
  ASSERT_TRUE(call({{"path", fresh}, {"content", ""}}));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

// POSIX only: the texts are the POSIX system's (the Windows ones: test_windows_backends.cpp).
#ifndef _WIN32
TEST_F(ExportTxt, FailuresCarryTheSystemText) {
  auto missing = call({{"path", dir_ / "no/such/dir/out.txt"}, {"content", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to save TXT: No such file or directory (os error 2)");

  auto folder = call({{"path", dir_.str()}, {"content", "x"}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to save TXT: Is a directory (os error 21)");

  auto undecoded = call({{"path", dir_ / "never.txt"}});
  ASSERT_FALSE(undecoded);
  EXPECT_EQ(undecoded.error(),
            "invalid args `content` for command `export_txt`: command export_txt missing required "
            "key content");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.txt"));
}
#endif

}  // namespace
}  // namespace tolva
