// The history store on a real SQLite file: records, queries, reuse, the window's table, the
// schema's migration from its first version, and damaged or unusable files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/history/iso_time.h"
#include "core/history/schema.h"
#include "core/history/sha256.h"
#include "core/history/store.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1797685205;  // 2026-12-19T13:00:05Z

TEST(Sha256, KnownDigestsInAnyPieces) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 whole;
    whole.update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.hex_digest(), c.digest) << c.input.size();
    // Pieces of odd sizes across the 64-byte blocks.
    Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 97 + 1)
      pieces.update(c.input.data() + at, std::min(step, c.input.size() - at));
    EXPECT_EQ(pieces.hex_digest(), c.digest) << c.input.size();
  }
}

TEST(IsoTime, WritesAndReadsStrictly) {
  EXPECT_EQ(iso_time(kNow), "2026-12-19T13:00:05Z");
  EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso_time(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05Z"), kNow);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.000Z"), kNow);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.250Z"), kNow);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.250Z", true), kNow + 1);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.000Z", true), kNow);
  EXPECT_EQ(parse_iso_time("2000-02-29T00:00:00Z"), 951782400);
  for (const char* bad :
       {"", "2026-12-19", "2026-12-19T13:00:05", "2026-12-19T13:00:05+01:00",
        "2026-12-19 13:00:05Z", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
        "2026-12-19T24:00:00Z", "2026-12-19T13:00:05.Z", "2026-12-19T13:00:05.1234567890Z",
        "2026-12-19T13:00:05Zx", "+026-12-19T13:00:05Z"}) {
    EXPECT_EQ(parse_iso_time(bad), std::nullopt) << bad;
  }
}

std::string sha_of(const std::string& bytes) {
  return sha256_hex(bytes).value_or("");
}

HistoryEntry entry(const std::string& name, std::int64_t time, bool success = true) {
  HistoryEntry e;
  e.time = time;
  e.front_end = "window";
  e.account_id = "acct-1";
  e.account_name = "Main";
  e.host = "tolva.example";
  e.file_path = "/pics/" + name;
  e.file_name = name;
  e.size = name.size();
  e.sha256 = sha_of(name);
  e.success = success;
  if (success) {
    e.url = "https://tolvacdn.example/images/" + name;
    e.url_viewer = "https://tolva.example/i/" + name;
    e.medium_url = e.url;
    e.thumb_url = e.url;
  } else {
    e.error = "Duplicated upload";
  }
  return e;
}

class Store : public ::testing::Test {
 protected:
  std::string path() const { return dir_ / "data/history.sqlite3"; }
  std::unique_ptr<HistoryStore> open() {
    auto store = HistoryStore::open(path());
    EXPECT_TRUE(store->status().enabled) << store->status().error.value_or("");
    return store;
  }
  std::int64_t add(HistoryStore& store, const HistoryEntry& e) {
    auto id = store.add(e);
    EXPECT_TRUE(id.ok()) << (id ? "" : id.error());
    return id ? *id : 0;
  }
  static std::vector<std::string> names(const HistoryPage& page) {
    std::vector<std::string> out;
    for (const auto& r : page.records) out.push_back(r.entry.file_name);
    return out;
  }

  TempDir dir_;
};

TEST_F(Store, RecordsComeBackAsWrittenNewestFirst) {
  auto store = open();
  HistoryEntry failed = entry("b.png", kNow, false);
  failed.account_id.reset();
  failed.account_name.reset();
  failed.sha256.reset();
  failed.front_end = "cli";
  std::int64_t a = add(*store, entry("a.png", kNow - 10));
  std::int64_t b = add(*store, failed);
  auto page = store->list({});
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->records.size(), 2u);
  EXPECT_EQ(page->next, std::nullopt);
  EXPECT_EQ(to_json(page->records[0]),
            Json::parse(R"({"id":)" + std::to_string(b) +
                        R"(,"time":"2026-12-19T13:00:05Z","frontEnd":"cli","accountId":null,)"
                        R"("accountName":null,"host":"tolva.example","filePath":"/pics/b.png",)"
                        R"("fileName":"b.png","size":5,"sha256":null,"success":false,"url":null,)"
                        R"("urlViewer":null,"mediumUrl":null,"thumbUrl":null,)"
                        R"("error":"Duplicated upload"})"));
  Json first = to_json(page->records[1]);
  EXPECT_EQ(first["id"], a);
  EXPECT_EQ(first["sha256"], sha_of("a.png"));
  EXPECT_EQ(first["urlViewer"], "https://tolva.example/i/a.png");

  // Survives closing and opening again.
  store.reset();
  auto again = open()->list({});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(names(*again), (std::vector<std::string>{"b.png", "a.png"}));
}

TEST_F(Store, PagesAndFilters) {
  auto store = open();
  // Seven records a day apart, every third a failure; one of another account; odd names.
  std::vector<std::string> written;
  for (int i = 0; i < 7; ++i) {
    std::string name = "photo-" + std::to_string(i) + ".jpg";
    HistoryEntry e = entry(name, kNow - (6 - i) * kDay, i % 3 != 2);
    if (i == 4) e.account_id = "acct-2";
    add(*store, e);
  }
  add(*store, entry("\xC3\x89"
                    "CLAIR_100%.png",
                    kNow + 1));  // ÉCLAIR_100%.png

  // Every record once, newest first, in pages of three.
  std::vector<std::string> seen;
  HistoryQuery q;
  q.limit = 3;
  for (int pages = 0; pages < 10; ++pages) {
    auto page = store->list(q);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_LE(page->records.size(), 3u);
    for (auto& n : names(*page)) seen.push_back(n);
    if (!page->next) break;
    q.after = page->next;
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"\xC3\x89"
                                      "CLAIR_100%.png",
                                      "photo-6.jpg", "photo-5.jpg", "photo-4.jpg", "photo-3.jpg",
                                      "photo-2.jpg", "photo-1.jpg", "photo-0.jpg"}));

  struct Case {
    const char* label;
    HistoryQuery query;
    std::vector<std::string> expected;
  };
  auto query = [](auto set) {
    HistoryQuery q;
    set(q);
    return q;
  };
  const std::vector<Case> cases = {
      {"text in the name, any case (index)",
       query([](HistoryQuery& q) { q.text = "PHOTO-5"; }),
       {"photo-5.jpg"}},
      {"non-ASCII letters in any case (index)",
       query([](HistoryQuery& q) {
         q.text =
             "\xC3\xA9"
             "clair";
       }),  // éclair
       {"\xC3\x89"
        "CLAIR_100%.png"}},
      {"text in an address",
       query([](HistoryQuery& q) { q.text = "tolva.example/i/photo-1"; }),
       {"photo-1.jpg"}},
      {"short text, LIKE's own characters taken literally",
       query([](HistoryQuery& q) { q.text = "0%"; }),
       {"\xC3\x89"
        "CLAIR_100%.png"}},
      {"short text, any ASCII case",
       query([](HistoryQuery& q) { q.text = "-3"; }),
       {"photo-3.jpg"}},
      {"a quote in the text", query([](HistoryQuery& q) { q.text = "o\"to"; }), {}},
      {"account", query([](HistoryQuery& q) { q.account_id = "acct-2"; }), {"photo-4.jpg"}},
      {"failures",
       query([](HistoryQuery& q) { q.success = false; }),
       {"photo-5.jpg", "photo-2.jpg"}},
      {"inclusive range",
       query([](HistoryQuery& q) {
         q.from = kNow - 4 * kDay;
         q.to = kNow - 2 * kDay;
       }),
       {"photo-4.jpg", "photo-3.jpg", "photo-2.jpg"}},
      {"all together",
       query([](HistoryQuery& q) {
         q.text = "photo";
         q.success = true;
         q.account_id = "acct-1";
         q.from = kNow - 5 * kDay;
       }),
       {"photo-6.jpg", "photo-3.jpg", "photo-1.jpg"}},
  };
  for (const Case& c : cases) {
    auto page = store->list(c.query);
    ASSERT_TRUE(page.ok()) << c.label << ": " << page.error();
    EXPECT_EQ(names(*page), c.expected) << c.label;
  }

  auto accounts = store->accounts();
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].id, "acct-1");  // its newest record is the newest of all
  EXPECT_EQ((*accounts)[1].id, "acct-2");
}

TEST_F(Store, DeleteAndClearEmptyTheSearchToo) {
  auto store = open();
  std::int64_t a = add(*store, entry("alpha.png", kNow));
  add(*store, entry("beta.png", kNow));
  add(*store, entry("gamma.png", kNow));
  auto deleted = store->remove({a, a, 999});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 1u);
  HistoryQuery alpha;
  alpha.text = "alpha";
  EXPECT_TRUE(store->list(alpha)->records.empty());
  EXPECT_EQ(*store->clear(), 2u);
  HistoryQuery beta;
  beta.text = "beta";
  EXPECT_TRUE(store->list(beta)->records.empty());
  EXPECT_TRUE(store->list({})->records.empty());
  // Records written after a clear are found by text again.
  add(*store, entry("beta.png", kNow));
  EXPECT_EQ(store->list(beta)->records.size(), 1u);
}

// A success is given again for the same content, host and account; a guest success only while
// the service still keeps it. The check by size (made before a file is read for its digest)
// answers yes wherever the lookup could find a record of that size.
TEST_F(Store, LookupFollowsTheReuseRules) {
  auto store = open();
  HistoryEntry shot = entry("shot.png", kNow - 200 * kDay);
  shot.sha256 = sha_of("content A");
  std::int64_t account_id = add(*store, shot);
  HistoryEntry guest = shot;
  guest.account_id = kGuestAccountId;
  guest.time = kNow - 91 * kDay;
  add(*store, guest);
  HistoryEntry recent_guest = guest;
  recent_guest.host = "tolvaimg.example";
  recent_guest.time = kNow - 89 * kDay;
  std::int64_t recent_guest_id = add(*store, recent_guest);
  HistoryEntry failure = entry("fail.png", kNow, false);
  failure.sha256 = sha_of("content B");
  failure.size = 5;
  add(*store, failure);
  const std::uint64_t size = shot.size;

  struct Case {
    const char* label;
    std::string sha, host;
    std::optional<std::string> account;
    std::uint64_t size;
    std::optional<std::int64_t> found;
    bool any_of_size;
  } cases[] = {
      {"same content, same account, 200 days old", sha_of("content A"), "tolva.example", "acct-1",
       size, account_id, true},
      {"other content of the same size", sha_of("content C"), "tolva.example", "acct-1", size,
       std::nullopt, true},
      {"another size", sha_of("content C"), "tolva.example", "acct-1", size + 1, std::nullopt,
       false},
      {"another account", sha_of("content A"), "tolva.example", "acct-9", size, std::nullopt,
       false},
      {"another host", sha_of("content A"), "tolvapic.example", "acct-1", size, std::nullopt,
       false},
      {"no account", sha_of("content A"), "tolva.example", std::nullopt, size, std::nullopt, false},
      {"guest, 91 days old", sha_of("content A"), "tolva.example", kGuestAccountId, size,
       std::nullopt, false},
      {"guest, 89 days old", sha_of("content A"), "tolvaimg.example", kGuestAccountId, size,
       recent_guest_id, true},
      {"a failure", sha_of("content B"), "tolva.example", "acct-1", 5, std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto found = store->lookup(c.sha, c.host, c.account, kNow);
    ASSERT_TRUE(found.ok()) << c.label;
    EXPECT_EQ(*found ? std::optional((*found)->id) : std::nullopt, c.found) << c.label;
    auto sized = store->any_success_of_size(c.size, c.host, c.account, kNow);
    ASSERT_TRUE(sized.ok()) << c.label;
    EXPECT_EQ(*sized, c.any_of_size) << c.label;
  }
}

// The window's table: kept per session, offered to the next window once, with each row's newest
// record from its own window.
TEST_F(Store, SessionRowsComeBackOnce) {
  auto store = open();
  std::int64_t first = *store->begin_session(kNow);
  EXPECT_EQ(*store->session_previous(first), std::nullopt);
  ASSERT_TRUE(store->session_rows(first, {"/p/a.png", "/p/b.png", "/p/c.png"}, {}, false).ok());
  ASSERT_TRUE(store->session_rows(first, {"/p/d.png"}, {"/p/b.png"}, false).ok());
  HistoryEntry a1 = entry("a.png", kNow, false), a2 = entry("a.png", kNow);
  a1.file_path = a2.file_path = "/p/a.png";
  a1.session = a2.session = first;
  add(*store, a1);
  std::int64_t newest = add(*store, a2);
  HistoryEntry c_cli = entry("c.png", kNow);  // written by tolva-cli: no session
  c_cli.file_path = "/p/c.png";
  add(*store, c_cli);

  std::int64_t second = *store->begin_session(kNow + 1);
  auto rows = store->session_previous(second);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_TRUE(rows->has_value());
  ASSERT_EQ((*rows)->size(), 3u);
  EXPECT_EQ((**rows)[0].file_path, "/p/a.png");
  ASSERT_TRUE((**rows)[0].record);
  EXPECT_EQ((**rows)[0].record->id, newest);
  EXPECT_EQ((**rows)[1].file_path, "/p/c.png");
  EXPECT_EQ((**rows)[1].record, std::nullopt);
  EXPECT_EQ((**rows)[2].file_path, "/p/d.png");

  // The second window's own rows do not count as its previous ones; clear empties them.
  ASSERT_TRUE(store->session_rows(second, {"/p/x.png"}, {}, false).ok());
  ASSERT_TRUE(store->forget_previous(second).ok());
  EXPECT_EQ(*store->session_previous(second), std::nullopt);
  std::int64_t third = *store->begin_session(kNow + 2);
  auto from_second = store->session_previous(third);
  ASSERT_TRUE(from_second.ok() && from_second->has_value());
  EXPECT_EQ((*from_second)->size(), 1u);
  ASSERT_TRUE(store->session_rows(third, {"/p/y.png"}, {}, false).ok());
  ASSERT_TRUE(store->session_rows(third, {}, {}, true).ok());
  // A window that closed with an empty table leaves the offer where it was: the second window's,
  // which the third never answered.
  std::int64_t fourth = *store->begin_session(kNow + 3);
  auto after_empty = store->session_previous(fourth);
  ASSERT_TRUE(after_empty.ok());
  ASSERT_TRUE(after_empty->has_value());  // the second window's row is still the newest offer
  EXPECT_EQ((**after_empty)[0].file_path, "/p/x.png");
}

// A database of each earlier schema version, made here with that version's own statements, is
// brought up to date and keeps its records, which the text search, the lookup (and its check by
// size) and the accounts then find.
TEST_F(Store, MigratesFromEachEarlierVersion) {
  std::filesystem::create_directories(dir_ / "data");
  for (std::int64_t version = 1; version < kSchemaVersion; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(path() + suffix);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
      std::string sql;
      for (std::int64_t v = 0; v < version; ++v)
        sql += std::string(kMigrations[static_cast<std::size_t>(v)]) + ";";
      sql += "INSERT INTO uploads (time, front_end, account_id, account_name, host, "
             "file_path, file_name, size, sha256, success, url, url_viewer, medium_url, "
             "thumb_url, error) VALUES (1797685205, 'cli', '__builtin_guest__', NULL, "
             "'tolva.example', '/old/Sunset.jpg', 'Sunset.jpg', 10, '" +
             sha_of("old") +
             "', 1, 'https://tolvacdn.example/images/Sunset.jpg', "
             "'https://tolva.example/i/Sunset', NULL, NULL, NULL);"
             "PRAGMA user_version = " +
             std::to_string(version) + ";";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    auto store = open();
    HistoryQuery q;
    q.text = "sunset";
    auto page = store->list(q);
    ASSERT_TRUE(page.ok()) << page.error();
    ASSERT_EQ(page->records.size(), 1u);
    EXPECT_EQ(page->records[0].entry.url_viewer, "https://tolva.example/i/Sunset");
    EXPECT_EQ(page->records[0].entry.medium_url, std::nullopt);
    auto found = store->lookup(sha_of("old"), "tolva.example", kGuestAccountId, kNow);
    ASSERT_TRUE(found.ok() && found->has_value());
    auto sized = store->any_success_of_size(10, "tolva.example", kGuestAccountId, kNow);
    EXPECT_TRUE(sized.ok() && *sized);
    auto accounts = store->accounts();
    ASSERT_TRUE(accounts.ok());
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0].id, kGuestAccountId);
    std::int64_t session = *store->begin_session(kNow);  // the tables of version 2 are there
    EXPECT_TRUE(store->session_rows(session, {"/a.png"}, {}, false).ok());
    store.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    auto single = [db](const char* sql) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
      sqlite3_finalize(stmt);
      return value;
    };
    EXPECT_EQ(single("PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE name = 'uploads_by_size'"), 1);
    sqlite3_close(db);
  }
}

// A file the store cannot use leaves it off, saying why, and is left exactly as it was.
TEST_F(Store, UnusableFilesTurnItOffAndStayUntouched) {
  // A real database with records, then cut short.
  {
    auto store = open();
    for (int i = 0; i < 40; ++i)
      add(*store, entry(std::string(200, 'n') + std::to_string(i) + ".png", kNow));
  }
  std::string sound = read_bytes(path());
  ASSERT_GT(sound.size(), 8192u);
  std::string random_bytes(20000, '\0');
  for (std::size_t i = 0; i < random_bytes.size(); ++i)
    random_bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::string newer;
  {
    TempDir other;
    std::string p = other / "h.sqlite3";
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (x); PRAGMA user_version = 99;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    newer = read_bytes(p);
  }
  struct Case {
    const char* label;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"random bytes", random_bytes, "file is not a database"},
      {"cut short", sound.substr(0, sound.size() / 2), "damaged"},
      {"a newer schema", newer, "newer version (schema 99)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path() + "-wal");
    std::filesystem::remove(path() + "-shm");
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << c.bytes;
    auto store = HistoryStore::open(path());
    HistoryStatus status = store->status();
    EXPECT_FALSE(status.enabled) << c.label;
    ASSERT_TRUE(status.error) << c.label;
    EXPECT_NE(status.error->find(c.says), std::string::npos) << c.label << ": " << *status.error;
    EXPECT_EQ(status.error->find('\n'), std::string::npos) << c.label;
    EXPECT_EQ(status.path, path());
    auto added = store->add(entry("new.png", kNow));
    ASSERT_FALSE(added.ok()) << c.label;
    EXPECT_EQ(added.error(), *status.error);
    store.reset();
    EXPECT_TRUE(read_bytes(path()) == c.bytes) << c.label << ": the file was changed";
  }
}

// A folder that cannot be written (a read-only file system: the tests run as root, whom file
// modes do not stop) leaves the store off with the system's reason.
TEST_F(Store, ReadOnlyFolderTurnsItOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system takes root";
  std::string folder = dir_.dir("ro");
  ASSERT_EQ(::mount("tolva-test", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  auto store = HistoryStore::open(folder + "/history.sqlite3");
  HistoryStatus status = store->status();
  ::umount2(folder.c_str(), MNT_DETACH);
  EXPECT_FALSE(status.enabled);
  ASSERT_TRUE(status.error);
  EXPECT_NE(status.error->find("unable to open database file"), std::string::npos) << *status.error;
}

}  // namespace
}  // namespace tolva
