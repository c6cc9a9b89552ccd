// The history of real uploads against the scripted loopback server: records written by
// upload_image through the command table and by tolva-cli, reuse of a stored success, a damaged
// database, tolva-cli history, and a tolva-cli killed in the middle of a batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/history/history.h"
#include "core/upload/sha256.h"
#include "run_cli.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

// The host in this address is the one the records are expected to carry. guest_settings() names
// the same host, so in the reuse cases a difference can come from content, account or age, but not
// from the host.
constexpr const char* kApi = "http://tolva.example/api/1/upload";
// Long and distinctive on purpose of the search in the raw database bytes below: a short word
// could turn up there by chance.
constexpr const char* kKey = "secret-key-7Qx93";

std::string sha_of(const std::string& bytes) {
  return sha256_hex(bytes).value_or("");
}

// A real PNG of one pixel whose colour is `n`: as many different contents as a test needs, each
// an image every reader takes (no metadata, so location removal sends it byte for byte).
std::string png_of(std::uint32_t n) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  // The scan line (filter 0, then R, G, B) as one stored deflate block in a zlib stream.
  std::string line{'\0', static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                   static_cast<char>(n)};
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : line) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  std::string zlib = std::string("\x78\x01\x01\x04\x00\xfb\xff", 7) + line + be32((b << 16) | a);
  std::string ihdr = be32(1) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib) +
         chunk("IEND", "");
}

// Moves the records of `file_name` back in time by `seconds`, their expiry with them, in the
// database file itself: as the same database looks that much later.
void age_records(const std::string& db_path, const std::string& file_name, std::int64_t seconds) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "UPDATE uploads SET time = time - ?1, expires = expires - ?1"
                               " WHERE file_name = ?2",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(stmt, 1, seconds);
  sqlite3_bind_text(stmt, 2, file_name.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  EXPECT_GT(sqlite3_changes(db), 0) << "no record of " << file_name;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// std::getline drops the newline and adds no empty entry after a final one: "a\nb\n" gives two
// lines, "" gives none. A last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// GoogleTest builds a new fixture for each test, so dir_ and the database under it start out new,
// while server_ comes from the base class. The in-process fronts (Window) and the tolva-cli runs
// (cli) meet in the same database file, which lets a test write through one and read through the
// other.
class HistoryUpload : public LoopbackServiceTest {
 protected:
  // The tests change the server's rules and count its requests, so each begins with a reset
  // server.
  void SetUp() override { server_->reset(); }

  // Has to be the path tolva-cli works out from the XDG_DATA_HOME that cli() sets; otherwise the
  // tool and the Window would use two separate stores.
  std::string db() const { return dir_ / "data/com.tolva.uploader/history.sqlite3"; }

  // A front whose uploads and history commands go to the store at db().
  struct Window {
    // `end` decides what is written as a record's frontEnd and whether the session commands are
    // accepted: a cli front is refused session_rows.
    explicit Window(const std::string& path, FrontEnd end = FrontEnd::window)
        : history(HistoryStore::open(path), end) {
      // The front gets a plain pointer to this object's own member, so a Window must stay where it
      // was built; the tests construct each one in place.
      front.services.history = &history;
    }
    // Turns an answer that comes through a callback into a return value: it dispatches, then runs
    // the front's loop until the callback has filled `outcome`.
    Result<Json> call(const std::string& command, Json args = Json::object()) {
      std::optional<Result<Json>> outcome;
      EXPECT_TRUE(front.table.dispatch(command, std::move(args),
                                       [&](Result<Json> r) { outcome.emplace(std::move(r)); }));
      EXPECT_TRUE(front.run_until([&] { return outcome.has_value(); }));
      // The EXPECT above notes the missing answer but does not leave the function, so the empty
      // optional must not be dereferenced below.
      if (!outcome) return fail("no answer");
      return std::move(*outcome);
    }
    // Returns the page's records, newest first. A failed listing is noted as a test failure and
    // gives an empty array, so callers can count without checking for an error.
    Json records(Json args = Json::object()) {
      auto page = call("history_list", std::move(args));
      EXPECT_TRUE(page.ok()) << (page ? "" : page.error());
      return page ? (*page)["records"] : Json::array();
    }
    // Declared before `front` because members are destroyed in reverse order: the front, which
    // holds a pointer to the history, goes first.
    History history;
    Front front;
  };

  // Uploads through the window's command and waits for the answer. `extra` is applied last, so it
  // can add arguments or replace the defaults: {"accountId", null} puts null where "acct-1" stood.
  Json upload(Window& w, const std::string& file, Json extra = Json::object()) {
    Json args = account_args(file, kApi, kKey);
    args["accountId"] = "acct-1";
    args["accountName"] = "Main";
    for (auto& [k, v] : extra.items()) args[k] = v;
    return w.front.upload(std::move(args));
  }

  // Standard output and standard error are kept apart, since the tests check that links go to one
  // and reasons to the other.
  struct Run {
    int status;
    std::string out, err;
  };
  // `words` goes into the shell line as it stands, so callers quote file names themselves and may
  // use shell quotes, as the search for 'PHOTO T' does. Standard error is sent to a file and read
  // back, and /dev/null as input keeps the tool from waiting for a terminal.
  Run cli(const std::string& words) {
    std::string err_file = dir_ / "stderr.txt";
    auto r =
        run_shell("XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " " + std::string(TOLVA_CLI) +
                  " " + words + " 2>" + shell_quote(err_file) + " </dev/null");
    return Run{r.status, r.out, read_bytes(err_file)};
  }
  // Writes the settings file for guest uploads and returns its path. Both an in-process front and
  // `--config` can use it.
  std::string guest_settings() {
    return dir_.file("s.json", R"({"guestUploadUrl": "http://tolva.example/api/up/upload", )"
                               R"("guestApiKey": "guest-secret-Zr81"})");
  }

  TempDir dir_;
};

// The record's digest is that of the bytes the service received, checked against known SHA-256
// values (one byte, and a million across several of the pieces a file is read in); a file
// rewritten in place (same size) while the server reads it slowly fails the upload instead of
// sending a mix of two versions, and its record has no digest.
TEST_F(HistoryUpload, RecordsTheDigestOfWhatWasSent) {
  struct Case {
    const char* name;
    std::string content;
    const char* digest;  // none: rewritten while it is sent
  } cases[] = {
      {"abc.png", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"million.png", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"rewritten.png", std::string(16 << 20, 'x'), nullptr},
  };
  Window w(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    const std::string path = dir_.file(c.name, c.content);
    Json got;
    if (c.digest) {
      got = upload(w, path);
      ASSERT_EQ(got["success"], true) << got;
      ASSERT_EQ(server_->requests().size(), 1u);
      EXPECT_NE(body_of(server_->requests()[0]).find("\r\n\r\n" + c.content + "\r\n"),
                std::string::npos);
    } else {
      // Held once its first MiB arrived; read slowly from then on, so the sender is far from
      // the end when the middle of the file is written over.
      server_->rules(Json::array({Json{{"holdBodyAfter", 1 << 20}}}));
      Json args = account_args(path, kApi, kKey);
      args["accountId"] = "acct-1";
      const std::size_t answered = w.front.answers.size();
      w.front.start(c.name, args);
      ASSERT_TRUE(eventually([&] { return server_->held() == 1; }));
      {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8 << 20);
        f << std::string(4096, 'y');
      }
      server_->release(1);
      w.front.run_until_answers(answered + 1);
      got = w.front.answers.at(c.name).value();
      EXPECT_EQ(got["error"], "Failed to read local file: The file changed while it was sent");
      for (const Json& r : server_->requests()) EXPECT_EQ(r["complete"], false) << r["bodyLength"];
    }
    Json record;
    for (const Json& r : w.records())
      if (r["fileName"] == c.name) record = r;
    ASSERT_TRUE(record.is_object()) << "no record";
    EXPECT_EQ(record["success"], c.digest != nullptr);
    if (c.digest)
      EXPECT_EQ(record["sha256"], c.digest);
    else
      EXPECT_EQ(record["sha256"], nullptr);
  }
}

TEST_F(HistoryUpload, RecordsSuccessesAndFailuresButNeverTheKey) {
  std::string good = dir_.file("pics/good.png", "good bytes"),
              bad = dir_.file("pics/bad.png", "bad bytes");
  // The rule matches by file name, so good.png still gets the server's ordinary success.
  server_->rules(Json::array({Json{{"file", "bad.png"},
                                   {"status", 400},
                                   {"body", R"({"error":{"message":"Duplicated upload"}})"}}}));
  Window w(db());
  Json ok = upload(w, good), failed = upload(w, bad);
  ASSERT_TRUE(ok["success"].get<bool>()) << ok;
  // A failed upload is recorded too, so both answers carry the id of their record.
  ASSERT_TRUE(ok["historyId"].is_number()) << ok;
  ASSERT_TRUE(failed["historyId"].is_number()) << failed;
  // The field is left out of an ordinary upload's answer instead of being false.
  EXPECT_FALSE(ok.contains("reused"));
  // Turns recording off for this one upload: it is sent and succeeds, but its answer has no record
  // id and the count below stays at two.
  Json off = upload(w, good, Json{{"history", false}});
  EXPECT_TRUE(off["success"].get<bool>());
  EXPECT_FALSE(off.contains("historyId")) << off;

  Json records = w.records();
  // Three uploads, two records. The listing is newest first, so index 0 is the failure, which was
  // uploaded second.
  ASSERT_EQ(records.size(), 2u) << records;
  const Json& f = records[0];
  const Json& s = records[1];
  EXPECT_EQ(s["id"], ok["historyId"]);
  EXPECT_EQ(s["frontEnd"], "window");
  EXPECT_EQ(s["accountId"], "acct-1");
  EXPECT_EQ(s["accountName"], "Main");
  EXPECT_EQ(s["host"], "tolva.example");
  EXPECT_EQ(s["filePath"], good);
  EXPECT_EQ(s["fileName"], "good.png");
  EXPECT_EQ(s["size"], 10);
  EXPECT_EQ(s["sha256"], sha_of("good bytes"));  // of the bytes the server received
  EXPECT_EQ(s["success"], true);
  EXPECT_EQ(s["url"], ok["url"]);
  EXPECT_EQ(s["urlViewer"], ok["urlViewer"]);
  EXPECT_EQ(s["error"], nullptr);
  // The time is given as text in UTC, marked by the final Z.
  EXPECT_TRUE(s["time"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(f["id"], failed["historyId"]);
  EXPECT_EQ(f["success"], false);
  // The message is taken out of the JSON body of the 400 answer; neither the raw body nor the
  // status stands in its place.
  EXPECT_EQ(f["error"], "Duplicated upload");
  EXPECT_EQ(f["url"], nullptr);
  EXPECT_EQ(f["sha256"], sha_of("bad bytes"));  // the whole file went out before the answer

  // The database's own bytes, its write-ahead log included, hold the records but never the key.
  std::string bytes = read_bytes(db()) + read_bytes(db() + "-wal") + read_bytes(db() + "-shm");
  // Proves that the bytes read really contain the records. Without this check, an empty read would
  // let the search for the key pass. The store is still open, so new records may lie in the
  // write-ahead log and not yet in the main file.
  EXPECT_NE(bytes.find("tolvacdn.example/images/good.png"), std::string::npos);
  EXPECT_EQ(bytes.find(kKey), std::string::npos);
}

// A stored success is given again, with nothing sent, only for the same content on the same host
// and account; a guest success only while it is younger than 90 days.
TEST_F(HistoryUpload, SkipUploadedReusesOnlyTheSameContentAndAccount) {
  std::string original = dir_.file("a/shot.png", "content A");
  Window w(db());
  w.front.services.settings_file = guest_settings();
  Json first = upload(w, original);
  ASSERT_TRUE(first["success"].get<bool>()) << first;
  // Guest uploads, then made 91 and 89 days old in the database.
  Json guest = Json{{"isGuest", true}, {"accountId", nullptr}};
  Json guest_91 = upload(w, dir_.file("old/g91.png", "guest 91"), guest);
  ASSERT_TRUE(guest_91["success"].get<bool>()) << guest_91;
  Json guest_89 = upload(w, dir_.file("old/g89.png", "guest 89"), guest);
  ASSERT_TRUE(guest_89["success"].get<bool>()) << guest_89;
  age_records(db(), "g91.png", 91 * 86400);
  age_records(db(), "g89.png", 89 * 86400);
  std::int64_t young = guest_89["historyId"].get<std::int64_t>();

  struct Case {
    const char* label;
    std::string file;
    Json args;
    std::optional<std::int64_t> reused;  // the record given again, or none: it was sent
  };
  const Case cases[] = {
      {"same content under another name", dir_.file("b/copy.png", "content A"),
       Json{{"skipUploaded", true}}, first["historyId"].get<std::int64_t>()},
      {"same name, other content", dir_.file("c/shot.png", "content B"),
       Json{{"skipUploaded", true}}, std::nullopt},
      {"another account", dir_.file("d/copy.png", "content A"),
       Json{{"skipUploaded", true}, {"accountId", "acct-2"}}, std::nullopt},
      {"reuse not asked for", dir_.file("e/copy.png", "content A"), Json::object(), std::nullopt},
      {"guest, 91 days old", dir_.file("f/g.png", "guest 91"),
       Json{{"skipUploaded", true}, {"isGuest", true}, {"accountId", nullptr}}, std::nullopt},
      {"guest, 89 days old", dir_.file("g/g.png", "guest 89"),
       Json{{"skipUploaded", true}, {"isGuest", true}, {"accountId", kGuestAccountId}}, young},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t sent = server_->requests_without_bodies().size();
    std::size_t kept = w.records(Json{{"limit", 500}}).size();
    Json answer = upload(w, c.file, c.args);
    ASSERT_TRUE(answer["success"].get<bool>()) << answer;
    EXPECT_EQ(answer["filePath"], c.file);
    if (c.reused) {
      EXPECT_EQ(answer["reused"], true) << answer;
      EXPECT_EQ(answer["historyId"], *c.reused);
      EXPECT_EQ(server_->requests_without_bodies().size(), sent) << "sent all the same";
      EXPECT_EQ(w.records(Json{{"limit", 500}}).size(), kept) << "a reuse writes no record";
    } else {
      EXPECT_FALSE(answer.contains("reused")) << answer;
      EXPECT_EQ(server_->requests_without_bodies().size(), sent + 1);
    }
  }

  auto looked_up = w.call(
      "history_lookup",
      Json{{"sha256", sha_of("content A")}, {"host", "tolva.example"}, {"accountId", "acct-2"}});
  ASSERT_TRUE(looked_up.ok());
  EXPECT_EQ((*looked_up)["accountId"], "acct-2");  // the upload of the "another account" case
  auto accounts = w.call("history_accounts");
  ASSERT_TRUE(accounts.ok());
  std::set<std::string> ids;
  for (const Json& a : *accounts) ids.insert(a["accountId"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"acct-1", "acct-2", kGuestAccountId}));
}

// tolva-cli --skip-uploaded gives an earlier link only for a request made the same way: the same
// service host, account and API key, location handling, album, options and a link that has not
// expired; the guest's uploads only to the guest. Each case uploads a file, then a copy of it
// under another name, both through the real tolva-cli, the second after the records have been
// made older in the database file when the case says so.
TEST_F(HistoryUpload, CliReusesOnlyALinkMadeTheSameWay) {
  const std::string settings = guest_settings();
  const std::string api = std::string("--api-url ") + kApi;
  const std::string key_1 = " --api-key Key-Alpha-7Qx93", key_2 = " --api-key Key-Beta-Rr20";
  const std::string main = api + key_1 + " --account acct-1";
  const std::string guest = "--config " + shell_quote(settings);
  struct Case {
    const char* label;
    std::string first, second;  // the words of each upload besides the file
    bool reused;
    std::int64_t later = 0;  // seconds between the two
  };
  const Case cases[] = {
      {"the same request", main, main, true},
      {"the same request ten minutes later", main, main, true, 600},
      {"the same --account with another key", main, api + key_2 + " --account acct-1", false},
      {"another --account with the same key", main, api + key_1 + " --account acct-2", false},
      {"another service host", main,
       "--api-url http://tolvaimg.example/api/1/upload" + key_1 + " --account acct-1", false},
      {"location kept, then removed", main + " --keep-location", main, false},
      {"location removed, then kept", main, main + " --keep-location", false},
      {"the same expiry at once", main + " --expiry PT5M", main + " --expiry PT5M", true},
      {"the same expiry ten minutes later", main + " --expiry PT5M", main + " --expiry PT5M", false,
       600},
      {"the same expiry of a day, an hour later", main + " --expiry P1D", main + " --expiry P1D",
       true, 3600},
      {"an expiry, then none", main + " --expiry PT1H", main, false},
      {"no expiry, then one", main, main + " --expiry PT1H", false},
      {"another expiry", main + " --expiry PT1H", main + " --expiry P1D", false},
      {"resized, then full size", main + " --width 16", main, false},
      {"another width", main + " --width 16", main + " --width 17", false},
      {"the same album", main + " --album AAA", main + " --album AAA", true},
      {"another album", main + " --album AAA", main + " --album BBB", false},
      {"an album, then none", main + " --album AAA", main, false},
      {"adult, then not", main + " --nsfw", main, false},
      {"other tags", main + " --tags a", main + " --tags b", false},
      {"the guest twice", guest, guest, true},
      {"the guest, then an account named as the guest with the guest's address and key", guest,
       "--api-url http://tolva.example/api/up/upload --api-key guest-secret-Zr81 --account "
       "__builtin_guest__",
       false},
      {"an account named as the guest, then the guest",
       "--api-url http://tolva.example/api/up/upload --api-key guest-secret-Zr81 --account "
       "__builtin_guest__",
       guest, false},
  };
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++n;
    const std::string tag = std::to_string(n);
    std::string first = dir_.file("one/first-" + tag + ".png", png_of(n));
    std::string second = dir_.file("two/second-" + tag + ".png", png_of(n));
    const std::string common = "upload --format direct --skip-uploaded ";
    Run made = cli(common + c.first + " " + shell_quote(first));
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.out, "https://tolvacdn.example/images/first-" + tag + ".png\n");
    if (c.later) age_records(db(), "first-" + tag + ".png", c.later);
    std::size_t sent = server_->requests_without_bodies().size();
    Run again = cli(common + c.second + " " + shell_quote(second));
    ASSERT_EQ(again.status, 0) << again.err;
    if (c.reused) {
      EXPECT_EQ(again.out, made.out);
      EXPECT_EQ(server_->requests_without_bodies().size(), sent) << "sent all the same";
    } else {
      EXPECT_EQ(again.out, "https://tolvacdn.example/images/second-" + tag + ".png\n");
      EXPECT_EQ(server_->requests_without_bodies().size(), sent + 1);
    }
  }
  // The keys are in no record: neither in the database nor in its write-ahead log.
  std::string bytes = read_bytes(db()) + read_bytes(db() + "-wal");
  for (const char* key : {"Key-Alpha-7Qx93", "Key-Beta-Rr20", "guest-secret-Zr81"})
    EXPECT_EQ(bytes.find(key), std::string::npos) << key;
}

// Without --account an upload is recorded under an id made of its API address and its key's
// fingerprint, so that --skip-uploaded finds what the same address and key uploaded, by tolva-cli
// or by the window's saved account with that address and key, and never what another key did.
TEST_F(HistoryUpload, CliReuseWithoutAccountGoesByAddressAndKey) {
  const std::string key_1 = "Key-Alpha-7Qx93", key_2 = "Key-Beta-Rr20";
  std::string key_file = dir_.file("key.txt", key_1 + "\n");
  const std::string by_file = "upload --format direct --skip-uploaded --api-url " +
                              std::string(kApi) + " --api-key-file " + shell_quote(key_file) + " ";
  std::string a = dir_.file("a/a.png", png_of(1)), a_copy = dir_.file("b/a-copy.png", png_of(1));
  Run first = cli(by_file + shell_quote(a));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "https://tolvacdn.example/images/a.png\n");

  // The record's account: the address and the first digits of the key's fingerprint.
  Run listed = cli("history --json list");
  ASSERT_EQ(listed.status, 0) << listed.err;
  Json record = Json::parse(lines_of(listed.out).at(0));
  const std::string account = record["accountId"].get<std::string>();
  const std::string prefix = std::string(kApi) + "#key-";
  ASSERT_TRUE(account.starts_with(prefix)) << account;
  EXPECT_EQ(account.size(), prefix.size() + 16) << account;
  EXPECT_EQ(account.substr(prefix.size()).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(listed.out.find(key_1), std::string::npos);

  // The same address and key, the key given another way: reused.
  std::size_t sent = server_->requests_without_bodies().size();
  CliRun same =
      run_shell("XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " TOLVA_API_KEY=" + key_1 + " " +
                TOLVA_CLI + " " + by_file.substr(0, by_file.find(" --api-key-file")) + " " +
                shell_quote(a_copy) + " 2>/dev/null </dev/null");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, first.out);
  EXPECT_EQ(server_->requests_without_bodies().size(), sent);
  // Another key at the same address: sent, and recorded under its own id.
  Run other = cli("upload --format direct --skip-uploaded --api-url " + std::string(kApi) +
                  " --api-key " + key_2 + " " + shell_quote(a_copy));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "https://tolvacdn.example/images/a-copy.png\n");
  EXPECT_EQ(server_->requests_without_bodies().size(), sent + 1);
  Json newest = Json::parse(lines_of(cli("history --json list").out).at(0));
  EXPECT_NE(newest["accountId"], account);

  // The window's saved account with the same address and key finds the command line's upload,
  // and the command line then finds the window's.
  Window w(db());
  Json args = account_args(dir_.file("c/in-window.png", png_of(1)), kApi, key_1);
  args["accountId"] = "5f0c7a6e-window-account";
  args["accountName"] = "Work";
  args["skipUploaded"] = true;
  Json in_window = w.front.upload(args);
  EXPECT_EQ(in_window["reused"], true) << in_window;
  EXPECT_EQ(in_window["url"], "https://tolvacdn.example/images/a.png");
  args["filePath"] = dir_.file("c/window-new.png", png_of(2));
  Json window_new = w.front.upload(args);
  ASSERT_FALSE(window_new.contains("reused")) << window_new;
  sent = server_->requests_without_bodies().size();
  Run from_window = cli(by_file + shell_quote(dir_.file("d/w.png", png_of(2))));
  EXPECT_EQ(from_window.out, "https://tolvacdn.example/images/window-new.png\n");
  EXPECT_EQ(server_->requests_without_bodies().size(), sent);
}

// A "success" whose answer holds no absolute http or https image address is recorded, but never
// given again: the next upload of the same content is sent, and succeeds once the service does.
TEST_F(HistoryUpload, ASuccessWithoutALinkIsNeverReused) {
  const char* answers[] = {R"j({"image":{"url":""}})j",
                           R"j({"image":{"url":"javascript:alert(1)"}})j",
                           R"j({"image":{"url":"images/relative.png"}})j",
                           R"j({"image":{"url":" https://tolvacdn.example/images/spaced.png"}})j"};
  std::uint32_t n = 100;
  for (const char* body : answers) {
    SCOPED_TRACE(body);
    ++n;
    const std::string name = "empty-" + std::to_string(n) + ".png";
    std::string file = dir_.file("e/" + name, png_of(n));
    server_->rules(Json::array({Json{{"file", name}, {"body", body}, {"times", 1}}}));
    const std::string words = "upload --format direct --skip-uploaded --api-url " +
                              std::string(kApi) + " --api-key k " + shell_quote(file);
    cli(words);
    // Sent again, answered soundly this time; that link is then the one given again.
    for (std::size_t more : {1, 0}) {
      std::size_t sent = server_->requests_without_bodies().size();
      Run again = cli(words);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, "https://tolvacdn.example/images/" + name + "\n");
      EXPECT_EQ(server_->requests_without_bodies().size(), sent + more);
    }
  }
}

// A damaged database: every history command says why, uploads go on without records, and the
// file is left as it was.
TEST_F(HistoryUpload, DamagedDatabaseLeavesUploadsWorking) {
  std::filesystem::create_directories(std::filesystem::path(db()).parent_path());
  std::string junk = "this is not an SQLite database, only some text that stands in its place";
  std::ofstream(db(), std::ios::binary) << junk;
  std::string file = dir_.file("x.png", "x");
  {
    Window w(db());
    auto status = w.call("history_status");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ((*status)["enabled"], false);
    ASSERT_TRUE((*status)["error"].is_string());
    std::string why = (*status)["error"].get<std::string>();
    EXPECT_NE(why.find("file is not a database"), std::string::npos) << why;
    EXPECT_EQ((*status)["path"], db());
    for (const char* command : {"history_list", "history_clear", "history_accounts",
                                "session_previous", "session_forget"}) {
      auto r = w.call(command);
      ASSERT_FALSE(r.ok()) << command;
      EXPECT_EQ(r.error(), why) << command;
    }
    Json answer = upload(w, file);
    EXPECT_TRUE(answer["success"].get<bool>()) << answer;
    EXPECT_FALSE(answer.contains("historyId"));
    Json reused = upload(w, file, Json{{"skipUploaded", true}});
    EXPECT_TRUE(reused["success"].get<bool>()) << reused;
  }
  Run r = cli("upload --api-url " + std::string(kApi) + " --api-key k --format direct " +
              shell_quote(file));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://tolvacdn.example/images/x.png\n");
  EXPECT_EQ(r.err,
            "tolva-cli upload: the upload history is not being recorded: The history "
            "database is damaged: " +
                db() + " (file is not a database)\n");
  Run list = cli("history list");
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("file is not a database"), std::string::npos) << list.err;
  EXPECT_EQ(read_bytes(db()), junk);
}

// The window's table through the session commands, as two windows one after the other see it.
TEST_F(HistoryUpload, SessionCommandsRestoreThePreviousWindow) {
  std::string a = dir_.file("t/a.png", "a"), b = dir_.file("t/b.png", "b");
  {
    Window first(db());
    // With no earlier window the answer is a JSON null and not an error.
    EXPECT_EQ(*first.call("session_previous"), Json(nullptr));
    // Both files become rows, but just a.png is uploaded afterwards, so the next window should see
    // one row with a record and one without.
    ASSERT_TRUE(first.call("session_rows", Json{{"add", {a, b}}}).ok());
    upload(first, a);
    // A row must be a path, so a number is refused. The two rows found by the second window show
    // that the refused call added nothing.
    auto bad = first.call("session_rows", Json{{"add", {1}}});
    EXPECT_FALSE(bad.ok());
  }
  // The first window was closed at the end of the block above. This one opens the same file and
  // begins a session of its own.
  Window second(db());
  auto previous = second.call("session_previous");
  ASSERT_TRUE(previous.ok()) << previous.error();
  const Json& rows = (*previous)["rows"];
  ASSERT_EQ(rows.size(), 2u) << *previous;
  EXPECT_EQ(rows[0]["filePath"], a);
  // The row held just a path; the record comes from the upload made in that session.
  EXPECT_EQ(rows[0]["record"]["url"], "https://tolvacdn.example/images/a.png");
  EXPECT_EQ(rows[1]["filePath"], b);
  EXPECT_EQ(rows[1]["record"], nullptr);
  ASSERT_TRUE(second.call("session_forget").ok());
  // Forgetting takes the rows away for good: the same question now gets the answer of a first
  // start.
  EXPECT_EQ(*second.call("session_previous"), Json(nullptr));

  // Sessions belong to windows, so a front opened as the command line is refused even the
  // harmless-looking clear.
  Window cli_front(db(), FrontEnd::cli);
  auto none = cli_front.call("session_rows", Json{{"clear", true}});
  EXPECT_FALSE(none.ok());
}

// A page lost and loaded again in the same window is offered the lost page's rows, with the
// records of the uploads it had asked for, those that end after the loss among them.
TEST_F(HistoryUpload, APageLoadedAgainIsOfferedTheLostPagesRows) {
  std::string a = dir_.file("t/a.png", "a"), b = dir_.file("t/b.png", "b");
  Window window(db());
  EXPECT_EQ(*window.call("session_previous"), Json(nullptr));  // the first page's start
  ASSERT_TRUE(window.call("session_rows", Json{{"add", {a, b}}}).ok());
  upload(window, a);
  // Set after a.png was answered, so that just the upload of b.png is held by the server.
  server_->rules(Json::array({Json{{"action", "hold"}}}));
  // Built by hand and begun with start(), because upload() would wait for an answer that the
  // server is holding back.
  Json held = account_args(b, kApi, kKey);
  held["accountId"] = "acct-1";
  window.front.start("held", held);
  // Waits until the request has reached the server, so the page is certainly lost in the middle of
  // the upload.
  ASSERT_TRUE(eventually([&] { return server_->held() == 1; }));

  const auto lost = window.history.begun_session();
  ASSERT_TRUE(lost.has_value());
  // Stands for the loss of the page. Until a new page asks for session_previous, no session counts
  // as begun.
  window.history.renew_session();
  EXPECT_EQ(window.history.begun_session(), std::nullopt);
  // The upload now ends between two pages: the old session is over and the new one has not begun.
  // Its record must still go to the session that asked for it.
  server_->release(1);
  window.front.run_until_answers(2);

  auto previous = window.call("session_previous");  // the page loaded again
  ASSERT_TRUE(previous.ok()) << previous.error();
  // Asking for the previous rows is also what begins the new session, so its id must differ from
  // the lost one.
  ASSERT_NE(window.history.begun_session(), lost);
  const Json& rows = (*previous)["rows"];
  ASSERT_EQ(rows.size(), 2u) << *previous;
  EXPECT_EQ(rows[0]["record"]["url"], "https://tolvacdn.example/images/a.png");
  EXPECT_EQ(rows[1]["filePath"], b);
  // This upload ended after the loss, and its link still appears in the lost page's row.
  EXPECT_EQ(rows[1]["record"]["url"], "https://tolvacdn.example/images/b.png");
}

TEST_F(HistoryUpload, CliRecordsListsSearchesExportsAndClears) {
  std::string settings = guest_settings();
  std::string one = dir_.file("in/one.png", "1"), two = dir_.file("in/photo two.png", "22"),
              bad = dir_.file("in/bad.png", "3");
  server_->rules(Json::array(
      {Json{{"file", "bad.png"}, {"status", 400}, {"body", R"({"error":{"message":"Nope"}})"}}}));
  Run up = cli("upload --config " + shell_quote(settings) + " --format direct " +
               shell_quote(dir_ / "in"));
  EXPECT_EQ(up.status, 1);

  Run json = cli("history --json list");
  ASSERT_EQ(json.status, 0) << json.err;
  std::map<std::string, Json> by_name;
  for (const auto& line : lines_of(json.out)) {
    Json record = Json::parse(line);
    by_name[record["fileName"].get<std::string>()] = record;
  }
  ASSERT_EQ(by_name.size(), 3u) << json.out;
  for (const auto& [name, record] : by_name) {
    EXPECT_EQ(record["frontEnd"], "cli");
    EXPECT_EQ(record["accountId"], kGuestAccountId);
    EXPECT_EQ(record["success"], name != "bad.png");
  }
  EXPECT_EQ(by_name["bad.png"]["error"], "Nope");
  EXPECT_EQ(by_name["photo two.png"]["sha256"], sha_of("22"));

  Run search = cli("history --format markdown search 'PHOTO T'");
  ASSERT_EQ(search.status, 0) << search.err;
  EXPECT_EQ(search.out, by_name["photo two.png"]["time"].get<std::string>() + "\tok\t" +
                            kGuestAccountId + "\t" + two +
                            "\t[![photo two](https://tolvacdn.example/images/photo%20two.png)]"
                            "(http://tolva.example/i/photo%20two)\n");
  Run failures = cli("history search bad.png");
  EXPECT_NE(failures.out.find("\tfailed\t"), std::string::npos) << failures.out;
  EXPECT_NE(failures.out.find("\tNope\n"), std::string::npos) << failures.out;

  // Reuse from the command line: a copy under another name is not sent again.
  std::size_t sent = server_->requests_without_bodies().size();
  Run again = cli("upload --config " + shell_quote(settings) + " --skip-uploaded --format direct " +
                  shell_quote(dir_.file("copy/renamed.png", "22")));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "https://tolvacdn.example/images/photo%20two.png\n");
  EXPECT_EQ(server_->requests_without_bodies().size(), sent);

  // Exports of the successes, newest first, read back.
  std::string txt = dir_ / "out/links.txt";
  std::filesystem::create_directories(dir_ / "out");
  Run exported = cli("history export --format direct --size thumb " + shell_quote(txt));
  ASSERT_EQ(exported.status, 0) << exported.err;
  auto links = lines_of(read_bytes(txt));
  EXPECT_EQ(std::set<std::string>(links.begin(), links.end()),
            (std::set<std::string>{"https://tolvacdn.example/images/one.png",
                                   "https://tolvacdn.example/images/photo%20two.png"}));
  EXPECT_EQ(links.size(), 2u);

  std::string xlsx = dir_ / "out/links.xlsx";
  ASSERT_EQ(cli("history export --format viewer " + shell_quote(xlsx)).status, 0);
  auto book =
      run_shell("/usr/bin/python3 " + shell_quote(TOLVA_XLSX_READER) + " " + shell_quote(xlsx));
  ASSERT_EQ(book.status, 0) << book.out;
  std::set<std::string> values;
  Json doc = Json::parse(book.out);
  for (const Json& cell : doc["cells"]) values.insert(cell["value"].get<std::string>());
  for (const char* expected : {"Original Filename", "one.png", "photo two.png", "photo two",
                               "http://tolva.example/i/one", "http://tolva.example/i/photo%20two"})
    EXPECT_TRUE(values.count(expected)) << expected << " in " << book.out;
  EXPECT_FALSE(values.count("bad.png"));

  Run cleared = cli("history clear");
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "3 records deleted\n");
  Run empty = cli("history list");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

// Names with line breaks, tabs and Markdown in them: the .txt export keeps one line per success
// in every form, and a service answer without an http or https address gives its record an empty
// line there and a note in the list.
TEST_F(HistoryUpload, TextExportKeepsOneLinePerSuccess) {
  std::string settings = guest_settings();
  dir_.file("in/line\nbreak.png", "1");
  dir_.file("in/tab\tthere].png", "2");
  dir_.file("in/*x* _y_\r.png", "3");
  dir_.file("in/script.png", "4");
  server_->rules(Json::array({Json{
      {"file", "script.png"},
      {"body",
       R"({"image":{"url":"https://tolvacdn.example/s.png","url_viewer":"javascript:x"}})"}}}));
  Run up = cli("upload --config " + shell_quote(settings) + " --format direct " +
               shell_quote(dir_ / "in"));
  ASSERT_EQ(up.status, 0) << up.err;
  std::filesystem::create_directories(dir_ / "out");
  for (const char* format : {"viewer", "direct", "bbcode", "markdown", "html"}) {
    SCOPED_TRACE(format);
    std::string txt = dir_ / (std::string("out/") + format + ".txt");
    Run exported = cli(std::string("history export --format ") + format + " " + shell_quote(txt));
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::string text = read_bytes(txt);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_EQ(text.find_first_of("\r\t"), std::string::npos) << text;
    auto lines = lines_of(text);
    const bool needs_viewer = std::string_view(format) != "direct";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), needs_viewer ? 1 : 0) << text;
  }
  Run listed = cli("history --format html search script");
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.ends_with("\t(no http or https address for this format and size)\n"))
      << listed.out;
}

// Each refused line: exit status 2, the reason and a pointer to the help on standard error,
// nothing else.
TEST_F(HistoryUpload, CliHistoryUsageErrors) {
  struct Case {
    const char* words;
    const char* reason;
  } cases[] = {
      {"history", "no action given"},
      {"history erase", "unknown action: erase"},
      {"history search", "wrong number of operands for search"},
      {"history list extra", "wrong number of operands for list"},
      {"history export", "wrong number of operands for export"},
      {"history --json=yes list", "--json takes no value"},
      {"history --format", "--format needs a value"},
      {"history --size=huge list", "unknown size: huge"},
      {"history --limit 3 list", "unknown option: --limit"},
      {"history export links.csv", "export writes a .txt or .xlsx file: links.csv"},
  };
  for (const Case& c : cases) {
    Run r = cli(c.words);
    EXPECT_EQ(r.status, 2) << c.words;
    EXPECT_EQ(r.out, "") << c.words;
    EXPECT_TRUE(r.err.starts_with(std::string("tolva-cli history: ") + c.reason)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'tolva-cli history --help' for more information.\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  // A search for text that starts with "-" takes it after "--".
  Run dashed = cli("history search -- -x");
  EXPECT_EQ(dashed.status, 0) << dashed.err;
}

// tolva-cli killed with SIGKILL in the middle of a batch of 50 against a server that answers one
// request at a time, the moment its 20th answer reaches the pipe it prints to: every answer it
// had printed has its record.
TEST_F(HistoryUpload, KilledCliLosesNoPrintedRecord) {
  // Counting from 100 gives names of equal length, f100.png to f149.png, so that sorting by name
  // keeps the numeric order.
  for (int i = 0; i < 50; ++i)
    dir_.file("batch/f" + std::to_string(100 + i) + ".png", "b" + std::to_string(i));
  server_->rules(Json::array({Json{{"action", "hold"}}}));
  // `exec` makes the shell give its process to env, which in turn becomes tolva-cli. The pid from
  // fork() is then the tool itself; without it, the signal could end the shell and leave the tool
  // running.
  std::string command = "exec env XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " " +
                        std::string(TOLVA_CLI) + " upload --api-url " + kApi +
                        " --api-key k --format direct " + shell_quote(dir_ / "batch") +
                        " 2>/dev/null </dev/null";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The pipe becomes the child's standard output. Both original descriptors are then closed,
    // since the copy is all the tool needs.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached if the shell could not be started. _exit leaves at once, without running the exit
    // handlers copied from the test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // With the parent's writing end open, read() below would not see the end of the output if the
  // tool stopped early, and the loop would hang.
  close(out[1]);
  std::atomic<bool> stop{false};
  // Lets one held request go about every 5 ms. It needs its own thread because the main one blocks
  // in read(). No ASSERT may stand between here and the join: returning with a joinable thread
  // would end the whole program.
  std::thread releaser([&] {
    while (!stop) {
      if (server_->held() > 0) server_->release(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string printed;
  char c;
  std::size_t lines = 0;
  // Reads byte by byte to stop right at the 20th newline, with up to 30 files of the batch still
  // to do.
  while (lines < 20 && read(out[0], &c, 1) == 1) {
    printed += c;
    if (c == '\n') ++lines;
  }
  // SIGKILL cannot be caught, so the tool gets no chance to write anything late: a record must be
  // in the database before its link is printed.
  kill(pid, SIGKILL);
  stop = true;
  releaser.join();
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // waitpid has collected the process, so it is gone before the store is opened. A normal exit
  // would mean that the kill came too late to test anything.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the batch had ended before the kill";
  auto urls = lines_of(printed);
  ASSERT_EQ(urls.size(), 20u);

  // Opens the database just as the killed process left it, with whatever remains of its
  // write-ahead log.
  Window after(db(), FrontEnd::cli);
  std::set<std::string> recorded;
  for (const Json& r : after.records(Json{{"limit", 500}}))
    recorded.insert(r["url"].get<std::string>());
  // Checked in one direction: a record whose link was not yet printed is allowed, a printed link
  // without a record is not.
  for (const std::string& url : urls) EXPECT_TRUE(recorded.count(url)) << url << " has no record";
  // The releaser has stopped, so requests of the killed tool may still be held at the server.
  server_->reset();
}

// Where the history cannot be written, tolva-cli upload says so once, on standard error, and
// every upload goes on as ever: a read-only folder, and a disk that is full.
TEST_F(HistoryUpload, CliSaysOnceThatTheHistoryIsNotRecorded) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs takes root";
  std::string files = dir_.dir("many");
  for (const char* name : {"a.png", "b.png", "c.png"}) dir_.file(std::string("many/") + name, name);
  struct Case {
    const char* label;
    bool read_only;
    const char* says;
  } cases[] = {
      // The log the last close left lets SQLite open the file; its first write is refused.
      {"read-only folder", true, "attempt to write a readonly database"},
      // Full before the store's shared memory file could be made: SQLite's words vary by step.
      {"full disk", false, "/com.tolva.uploader/history.sqlite3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string data = dir_ / "data";
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    if (::mount("tolva-test", data.c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    std::filesystem::create_directories(std::filesystem::path(db()).parent_path());
    { HistoryStore::open(db())->status(); }  // the database is there, of the current schema
    if (c.read_only) {
      ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    } else {
      std::ofstream fill(data + "/fill", std::ios::binary);
      std::string block(64 * 1024, 'f');
      while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    Run r = cli("upload --api-url " + std::string(kApi) + " --api-key k --format direct " +
                shell_quote(files));
    ::umount2(data.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "https://tolvacdn.example/images/a.png\nhttps://tolvacdn.example/images/"
              "b.png\nhttps://tolvacdn.example/images/c.png\n");
    const std::string said = "tolva-cli upload: the upload history is not being recorded: ";
    ASSERT_TRUE(r.err.starts_with(said)) << r.err;
    EXPECT_EQ(r.err.find(said, 1), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// tolva-cli call records a relative path as an absolute one, from the folder it runs in.
TEST_F(HistoryUpload, RelativePathsAreRecordedAbsolute) {
  dir_.file("rel/img1.png", "one");
  auto r = run_shell("cd " + shell_quote(dir_ / "rel") +
                     " && XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " " +
                     std::string(TOLVA_CLI) + " call upload_image '" +
                     to_json_text(account_args("./img1.png", kApi, kKey)) + "' </dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  Window after(db(), FrontEnd::cli);
  Json records = after.records();
  ASSERT_EQ(records.size(), 1u) << records;
  EXPECT_EQ(records[0]["filePath"], dir_ / "rel/img1.png");
}

}  // namespace
}  // namespace tolva
