// Uploads are admitted in the order in which their calls were received, whichever front end
// receives them: the command table as the page's calls reach it, the lines of `tolva-cli calls`
// and the paths of `tolva-cli upload`. The server holds every answer, so the gate's ten permits
// stay taken and each answer let go admits exactly one more upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "core/upload/gate.h"
#include "run_cli.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr const char* kApi = "http://tolva.example/api/1/upload";
constexpr std::size_t kFiles = 14;

class UploadOrder : public LoopbackServiceTest {
 protected:
  void SetUp() override {
    server_->reset();
    server_->rules(Json::array({Json{{"action", "hold"}}}));
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".png";
      names_.push_back(name);
      files_.push_back(dir_.file(name, name));
    }
  }
  void TearDown() override { server_->reset(); }  // lets go of anything still held

  // The first ten at the server are files 0-9; then each answer let go brings in the next file,
  // in call order.
  void expect_admitted_in_call_order() {
    ASSERT_TRUE(eventually([&] { return server_->held() == 10; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong eleventh
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 10u);
    std::set<std::string> first, expected(names_.begin(), names_.begin() + 10);
    for (const auto& r : reqs) first.insert(r["fileName"].get<std::string>());
    EXPECT_EQ(first, expected);
    for (std::size_t k = 10; k < kFiles; ++k) {
      server_->release(1);
      ASSERT_TRUE(eventually([&] { return server_->requests().size() > k; })) << names_[k];
      EXPECT_EQ(server_->requests()[k]["fileName"], names_[k]);
    }
    server_->release(static_cast<int>(kFiles));
  }

  TempDir dir_;
  std::vector<std::string> names_, files_;
  Front front_;
};

// Through the command table, with calls that are refused before the gate among them: one whose
// place holds a permit (its permit goes on to file 9) and one waiting in line (it leaves the line).
// Both answer while every permit is taken.
TEST_F(UploadOrder, CommandTable) {
  Front& front = front_;
  Json invalid_args = Json::object();  // no account members
  invalid_args["filePath"] = files_[0];
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (i == 2) front.start("refused", account_args(files_[0], "http://evil.example/api"));
    if (i == 10) front.start("invalid", invalid_args);
    front.start(names_[i], account_args(files_[i], kApi));
  }
  front.run_until_answers(2);
  EXPECT_EQ(front.answers.at("refused").value()["error"],
            "Please check the valid API URL in your account dashboard");
  EXPECT_FALSE(front.answers.at("invalid").ok());
  expect_admitted_in_call_order();
  front.run_until_answers(kFiles + 2);
  for (const auto& name : names_) EXPECT_EQ(front.answers.at(name).value()["success"], true);
  EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
  EXPECT_EQ(front_.engine.gate().waiting(), 0u);
}

TEST_F(UploadOrder, CliUploadAndCalls) {
  std::string lines;
  for (const auto& file : files_)
    lines +=
        to_json_text(Json{{"command", "upload_image"}, {"args", account_args(file, kApi)}}) + "\n";
  std::string paths;
  for (const auto& file : files_) paths += " " + shell_quote(file);
  struct Case {
    const char* mode;
    std::string words;
  } cases[] = {
      {"upload", "upload --api-url " + std::string(kApi) + " --api-key k --format direct" + paths},
      {"calls", "calls <" + shell_quote(dir_.file("lines.jsonl", lines))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    server_->reset();
    server_->rules(Json::array({Json{{"action", "hold"}}}));
    auto run = std::async(std::launch::async, [&] {
      return run_shell(std::string(TOLVA_CLI) + " " + c.words + " 2>/dev/null");
    });
    expect_admitted_in_call_order();
    CliRun done = run.get();
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), static_cast<long>(kFiles));
  }
}

}  // namespace
}  // namespace tolva
