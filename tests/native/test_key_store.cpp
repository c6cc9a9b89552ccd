// The key-store commands over the real Secret Service, checked from outside with secret-tool.
// Run under scripts/with-keyring.sh, which gives the test a private bus and an unlocked keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/main_loop.h"
#include "core/commands.h"
#include "core/commands/key_commands.h"
#include "platform/linux/secret_store.h"
#include "run_cli.h"

namespace tolva {
namespace {

using testing_support::run_shell;
using testing_support::shell_quote;

using MainQueue = cli::MainLoop;  // the test's own thread stands in for the main thread

// Runs key_store_get, key_store_set and key_store_delete against a live Secret Service and
// compares their answers with what the separate secret-tool program sees. The fixture dispatches a
// command into a CommandTable and runs the main queue by hand until the callback brings the
// answer, so a test that dispatches must also run that queue. Tests that store keys do so under
// random account ids, which the fixture remembers and clears afterwards. The last two tests start
// the tolva-cli program through the shell instead, once with the bus in reach and once with an
// address that leads nowhere.
std::string fresh_account_id() {
  static std::mt19937_64 random{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string id = "test-";
  for (int i = 0; i < 16; ++i) id += hex[random() % 16];
  return id;
}

// `found` is kept apart from `secret` so that an item holding an empty secret does not look like a
// missing one.
struct Lookup {
  bool found;
  std::string secret;
};

// What the Secret Service holds for `account`, whatever program stored it.
Lookup secret_tool_lookup(const std::string& account) {
  // The tests compare `out` with the key byte for byte, so error text is dropped here rather than
  // mixed into it.
  auto run = run_shell("secret-tool lookup account " + shell_quote(account) + " 2>/dev/null");
  return {run.status == 0, run.out};
}

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs; `used_` is empty
    // then, so it does nothing.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "no D-Bus session bus; run through scripts/with-keyring.sh";
    install_key_commands(table_, *store_);
  }

  // Runs after a failed assertion too. It clears by the account attribute alone, so it also
  // removes the item one test stores as another program, and its status is ignored because many
  // ids have no item left by now.
  void TearDown() override {
    for (const auto& id : used_)
      run_shell("secret-tool clear account " + shell_quote(id) + " 2>/dev/null");
  }

  std::string account() {
    // The id is recorded before the test can store anything under it, so a test that stops early
    // is still cleaned up. The caller gets a copy, since a later push_back may move the strings.
    used_.push_back(fresh_account_id());
    return used_.back();
  }

  // Dispatches one call and runs the main queue until it is answered.
  Result<Json> call(const std::string& command, Json args) {
    // Serves both as the result and as the sign that the answer has come. The callback may hold a
    // reference to it because this function does not return before the callback has run.
    std::optional<Result<Json>> got;
    EXPECT_TRUE(table_.dispatch(command, std::move(args),
                                [&](Result<Json> r) { got.emplace(std::move(r)); }));
    while (!got) main_.run_one();
    return std::move(*got);
  }

  Json call_ok(const std::string& command, Json args) {
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r.ok()) << command << ": " << r.error();
    return r.ok() ? r.value() : Json("<failed>");
  }

  // The order of these members matters: they are built from the top and destroyed from the bottom.
  // The queue must exist before `runtime_`, whose function posts to it, and `runtime_` before
  // `table_`, which is built on it.
  MainQueue main_;
  std::unique_ptr<KeyStore> store_ = make_platform_key_store();
  Runtime runtime_{[this](Task t) { main_.post(std::move(t)); }};
  CommandTable table_{runtime_};
  std::vector<std::string> used_;
};

TEST_F(KeyStoreTest, StoreReadReplaceDelete) {
  // Plain ASCII, then multi-byte UTF-8 with quotes, a backslash and a tab, then a long key:
  // encoding, escaping and length each get their turn.
  const std::string keys[] = {
      "chv_9f3a_PLAIN0123456789",
      "clé 🔑 \"quoted\" back\\slash\ttab",
      std::string(4096, 'k'),
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key.substr(0, 40));
    const std::string id = account();
    // An account without a key answers null; it is not a failure.
    EXPECT_EQ(call_ok("key_store_get", {{"accountId", id}}), Json(nullptr));

    EXPECT_EQ(call_ok("key_store_set", {{"accountId", id}, {"apiKey", key}}), Json(nullptr));
    Lookup held = secret_tool_lookup(id);
    EXPECT_TRUE(held.found);
    EXPECT_EQ(held.secret, key);
    EXPECT_EQ(call_ok("key_store_get", {{"accountId", id}}), Json(key));

    // A second set replaces the key rather than adding another item.
    EXPECT_EQ(call_ok("key_store_set", {{"accountId", id}, {"apiKey", "replaced"}}), Json(nullptr));
    EXPECT_EQ(call_ok("key_store_get", {{"accountId", id}}), Json("replaced"));
    EXPECT_EQ(secret_tool_lookup(id).secret, "replaced");
    // Both output streams are joined so the label lines are found whichever one they are printed
    // to.
    auto items = run_shell("secret-tool search --all account " + shell_quote(id) + " 2>&1");
    std::size_t count = 0;
    // The leading newline makes the pattern match only at the start of a line. With one item the
    // first find succeeds, `count` becomes 1, and the search from `at + 1` ends with npos.
    for (std::size_t at = items.out.find("\nlabel = "); at != std::string::npos;
         at = items.out.find("\nlabel = ", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << items.out;

    EXPECT_EQ(call_ok("key_store_delete", {{"accountId", id}}), Json(nullptr));
    EXPECT_FALSE(secret_tool_lookup(id).found);
    EXPECT_EQ(call_ok("key_store_get", {{"accountId", id}}), Json(nullptr));
    // Deleting what is not there is not a failure.
    EXPECT_EQ(call_ok("key_store_delete", {{"accountId", id}}), Json(nullptr));
  }
}

TEST_F(KeyStoreTest, ItemHasSchemaLabelAndDefaultCollection) {
  const std::string id = account();
  // An assertion that stops the test, since the checks below all need the stored item.
  ASSERT_EQ(call_ok("key_store_set", {{"accountId", id}, {"apiKey", "k1"}}), Json(nullptr));
  auto items = run_shell("secret-tool search --all account " + shell_quote(id) + " 2>&1");
  EXPECT_NE(items.out.find("label = Tolva Uploader API key (" + id + ")"), std::string::npos)
      << items.out;
  EXPECT_NE(items.out.find("schema = com.tolva.uploader.ApiKey"), std::string::npos) << items.out;

  // The item lies in the collection the "default" alias names, asked of the service itself.
  const std::string send =
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
      "/org/freedesktop/secrets org.freedesktop.Secret.Service.";
  auto alias = run_shell(send + "ReadAlias string:default 2>&1");
  auto found =
      run_shell(send + "SearchItems dict:string:string:account," + shell_quote(id) + " 2>&1");
  const std::string marker = "object path \"";
  auto at = alias.out.find(marker);
  ASSERT_NE(at, std::string::npos) << alias.out;
  // Cuts out the text between the quotes. For `object path "/org/x"` the marker starts at 0 and is
  // 13 long, the closing quote is at 19, so the length is 19 - 0 - 13 = 6, which gives /org/x.
  const std::string collection = alias.out.substr(
      at + marker.size(), alias.out.find('"', at + marker.size()) - at - marker.size());
  // The service answers "/" when the alias names no collection, and the check below would then
  // prove nothing.
  ASSERT_NE(collection, "/");
  // The slash after the collection's path keeps a collection whose name merely begins the same
  // from matching.
  EXPECT_NE(found.out.find(marker + collection + "/"), std::string::npos) << found.out;
}

TEST_F(KeyStoreTest, ItemsOfOtherProgramsAreLeftAlone) {
  const std::string id = account();
  // printf adds no newline, so the secret is exactly `other-secret`. The item carries the same
  // account attribute but not this program's schema.
  auto stored = run_shell("printf %s other-secret | secret-tool store --label=other account " +
                          shell_quote(id) + " 2>&1");
  ASSERT_EQ(stored.status, 0) << stored.out;

  // secret-tool can find this item by its account, yet the command must answer null: matching the
  // account alone is not enough. The delete below likewise succeeds while leaving the item in
  // place.
  EXPECT_EQ(call_ok("key_store_get", {{"accountId", id}}), Json(nullptr));
  EXPECT_EQ(call_ok("key_store_delete", {{"accountId", id}}), Json(nullptr));
  EXPECT_EQ(secret_tool_lookup(id).secret, "other-secret");
}

TEST_F(KeyStoreTest, AccountsAreKeptApartUnderConcurrentCalls) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(account());
  std::size_t answered = 0;
  std::vector<std::string> failures;
  // Runs on the test's thread while it works the main queue, so the counter and the list need no
  // lock.
  auto collect = [&](Result<Json> r) {
    ++answered;
    if (!r) failures.push_back(r.error());
  };
  // All twelve calls are dispatched before the queue is run, so they are under way together.
  for (std::size_t i = 0; i < ids.size(); ++i)
    table_.dispatch("key_store_set",
                    {{"accountId", ids[i]}, {"apiKey", "key-" + std::to_string(i)}}, collect);
  while (answered < ids.size()) main_.run_one();
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(failures.empty()) << failures.front();

  // Sized beforehand so that each answer has its own slot and may come in any order. The callbacks
  // take `i` by value, because the loop has moved on by the time they run.
  std::vector<Json> got(ids.size());
  answered = 0;
  for (std::size_t i = 0; i < ids.size(); ++i)
    table_.dispatch("key_store_get", {{"accountId", ids[i]}}, [&, i](Result<Json> r) {
      ++answered;
      // A failure is stored as text, so the comparison below shows the reason instead of a bare
      // mismatch.
      got[i] = r ? r.value() : Json("failed: " + r.error());
    });
  while (answered < ids.size()) main_.run_one();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(got[i], Json("key-" + std::to_string(i)));
    EXPECT_EQ(secret_tool_lookup(ids[i]).secret, "key-" + std::to_string(i));
  }
}

// The arguments are kept as text so that a case can hold an escaped NUL or an array in place of
// the object.
struct ArgCase {
  const char* command;
  const char* args;   // JSON text
  const char* error;  // exact failure text
};

// An array, or a key in the wrong case, counts as a missing key, while an explicit null is a wrong
// type. Keys that must not leak into a message contain the word SEKRIT.
const ArgCase kArgCases[] = {
    {"key_store_get", R"({})",
     "invalid args `accountId` for command `key_store_get`: command key_store_get missing required "
     "key accountId"},
    {"key_store_get", R"({"accountId":7})",
     "invalid args `accountId` for command `key_store_get`: invalid type: integer `7`, expected a "
     "string"},
    {"key_store_get", R"({"accountId":""})",
     "invalid args `accountId` for command `key_store_get`: invalid value: empty string, expected "
     "an account id"},
    {"key_store_get", R"(["a"])",
     "invalid args `accountId` for command `key_store_get`: command key_store_get missing required "
     "key accountId"},
    {"key_store_get", R"({"AccountId":"a"})",
     "invalid args `accountId` for command `key_store_get`: command key_store_get missing required "
     "key accountId"},
    {"key_store_set", R"({"accountId":"","apiKey":"SEKRIT-1"})",
     "invalid args `accountId` for command `key_store_set`: invalid value: empty string, expected "
     "an account id"},
    {"key_store_set", R"({"apiKey":"SEKRIT-1"})",
     "invalid args `accountId` for command `key_store_set`: command key_store_set missing required "
     "key accountId"},
    {"key_store_set", R"({"accountId":"a"})",
     "invalid args `apiKey` for command `key_store_set`: command key_store_set missing required "
     "key "
     "apiKey"},
    {"key_store_set", R"({"accountId":"a","apiKey":null})",
     "invalid args `apiKey` for command `key_store_set`: invalid type: null, expected a string"},
    {"key_store_set", R"({"accountId":"a\u0000b","apiKey":"SEKRIT-1"})",
     "invalid args `accountId` for command `key_store_set`: invalid value: string with a NUL "
     "character"},
    {"key_store_set", R"({"accountId":"a","apiKey":"SEKRIT\u0000-1"})",
     "invalid args `apiKey` for command `key_store_set`: invalid value: string with a NUL "
     "character"},
    {"key_store_delete", R"({"accountId":""})",
     "invalid args `accountId` for command `key_store_delete`: invalid value: empty string, "
     "expected an account id"},
    {"key_store_delete", R"({"accountId":false})",
     "invalid args `accountId` for command `key_store_delete`: invalid type: boolean, expected a "
     "string"},
};

TEST_F(KeyStoreTest, ArgumentFailures) {
  for (const ArgCase& c : kArgCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = call(c.command, parse_json_strict(c.args).value());
    ASSERT_FALSE(r.ok());
    // The whole text is compared, so rewording a message means changing the table too.
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().find("SEKRIT"), std::string::npos);
  }
  // Nothing reached the store under the ids of the refused calls.
  EXPECT_FALSE(secret_tool_lookup("a").found);
  // These ids are fixed and not recorded for TearDown, so the check relies on the keyring holding
  // nothing under them beforehand.
  EXPECT_FALSE(secret_tool_lookup("").found);
}

// tolva-cli goes through the same table, with the platform's store installed.
TEST_F(KeyStoreTest, ThroughTolvaCli) {
  const std::string id = account();
  const std::string cli = shell_quote(TOLVA_CLI);
  auto call_cli = [&](const std::string& command, const Json& args) {
    // The arguments go in through standard input, which `-` asks for. Error output is joined in,
    // so anything printed beside the answer breaks the exact comparisons below.
    return run_shell("printf %s " + shell_quote(to_json_text(args)) + " | " + cli + " call " +
                     command + " - 2>&1");
  };

  auto set = call_cli("key_store_set", {{"accountId", id}, {"apiKey", "cli-key-Ω"}});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, "null\n");  // nothing else printed, the key least of all
  EXPECT_EQ(secret_tool_lookup(id).secret, "cli-key-Ω");

  auto get = call_cli("key_store_get", {{"accountId", id}});
  EXPECT_EQ(get.status, 0);
  // The answer is JSON text: quoted, with the non-ASCII letter written as itself, and ended by a
  // newline.
  EXPECT_EQ(get.out, "\"cli-key-Ω\"\n");

  auto del = call_cli("key_store_delete", {{"accountId", id}});
  EXPECT_EQ(del.status, 0);
  EXPECT_EQ(del.out, "null\n");
  EXPECT_FALSE(secret_tool_lookup(id).found);
}

// With no Secret Service to reach, every command fails with the store's own description.
TEST_F(KeyStoreTest, StoreFailuresWithoutService) {
  // An assignment in front of a command holds for that command alone, so the test's own bus
  // address stays as it was.
  const std::string cli =
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tolva-bus " + shell_quote(TOLVA_CLI);
  const Json calls[][2] = {
      {"key_store_get", {{"accountId", "a1"}}},
      {"key_store_set", {{"accountId", "a1"}, {"apiKey", "SEKRIT-2"}}},
      {"key_store_delete", {{"accountId", "a1"}}},
  };
  for (const auto& c : calls) {
    const std::string command = c[0].get<std::string>();
    SCOPED_TRACE(command);
    // Here the arguments are given on the command line, the other way besides standard input.
    auto run =
        run_shell(cli + " call " + command + " " + shell_quote(to_json_text(c[1])) + " 2>&1");
    EXPECT_EQ(run.status, 1);
    // rfind from position 0 can match only at the very start, so the result is 0 or npos.
    EXPECT_EQ(run.out.rfind("Key store error: ", 0), 0u) << run.out;
    // The prefix and a newline make 18 characters; anything longer means that a description
    // follows the prefix.
    EXPECT_GT(run.out.size(), std::string("Key store error: \n").size()) << run.out;
    EXPECT_EQ(run.out.find("SEKRIT"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace tolva
