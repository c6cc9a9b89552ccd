// The history store on a real SQLite file: records, queries, reuse, the window's table, the
// schema's migration from its first version, damaged or unusable files, programs that open it at
// the same moment, another program's write lock, a disk that fills, rows that are not valid, and
// the sessions of windows that run at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/history/iso_time.h"
#include "core/history/schema.h"
#include "core/history/store.h"
#include "core/upload/sha256.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using namespace testing_support;

// Times here count whole seconds since 1970, so adding or subtracting multiples of this moves a
// record by exact days.
constexpr std::int64_t kDay = 86400;
// Passed wherever the store needs the current time, so ages such as 89 or 91 days come out the
// same on each run.
constexpr std::int64_t kNow = 1797685205;  // 2026-12-19T13:00:05Z

TEST(Sha256, KnownDigestsInAnyPieces) {
  // The 56-byte input leaves no room in its 64-byte block for SHA-256's padding byte and 8-byte
  // length, so padding spills into a second block. The million-byte input covers many blocks in a
  // row.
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
    // The step is changed only after it has moved the offset, so the pieces join without gap or
    // overlap: sizes 1, 4, 13, 40, 24 and so on, between 1 and 97. The 56-byte input is fed as 1,
    // 4, 13 and then the 38 bytes left. Empty input feeds nothing at all and must still give the
    // digest of no bytes.
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 97 + 1)
      pieces.update(c.input.data() + at, std::min(step, c.input.size() - at));
    EXPECT_EQ(pieces.hex_digest(), c.digest) << c.input.size();
  }
}

TEST(IsoTime, WritesAndReadsStrictly) {
  EXPECT_EQ(iso_time(kNow), "2026-12-19T13:00:05Z");
  EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00Z");
  // 2000 is a leap year although it is divisible by 100, because it is also divisible by 400. The
  // list of bad texts below has 29 February 2026, which does not exist.
  EXPECT_EQ(iso_time(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05Z"), kNow);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.000Z"), kNow);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.250Z"), kNow);
  // With the second argument true a fraction above zero rounds up to the next second, while
  // without it the fraction is dropped. A fraction of .000 is a whole second and stays put either
  // way.
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.250Z", true), kNow + 1);
  EXPECT_EQ(parse_iso_time("2026-12-19T13:00:05.000Z", true), kNow);
  EXPECT_EQ(parse_iso_time("2000-02-29T00:00:00Z"), 951782400);
  // Each text breaks one rule of the format: a missing time or Z, an offset instead of Z, a space
  // for the T, a month, day or hour out of range, a point with no digits, ten fraction digits, a
  // trailing character, or a sign where a digit belongs.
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

// Builds a record without touching any file: size and digest both come from the name, so two names
// of equal length share a size but not a digest. The session stays unset, as for a record written
// outside a window.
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
  // A success carries addresses and no error, a failure an error and no addresses. The JSON test
  // relies on the unset ones coming out as null.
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
  // The helpers below do not create the data folder. A test that writes the file itself before
  // opening a store has to make the folder first.
  std::string path() const { return dir_ / "data/history.sqlite3"; }
  // For tests that need a working store. HistoryStore::open hands back an object even when the
  // file is unusable and reports the reason in its status, so tests of bad files call it directly
  // instead of this helper.
  std::unique_ptr<HistoryStore> open() {
    auto store = HistoryStore::open(path());
    EXPECT_TRUE(store->status().enabled) << store->status().error.value_or("");
    return store;
  }
  // Returns 0 after a failed add, so the failure is recorded here while the test goes on without
  // reading an id that is not there.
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

  // Belongs to the fixture and so outlives the stores, which are locals of the test bodies: the
  // database is closed before its folder object is destroyed.
  TempDir dir_;
};

TEST_F(Store, RecordsComeBackAsWrittenNewestFirst) {
  auto store = open();
  // A failure with its optional fields taken away, to show that missing values survive the trip
  // through the database. It is ten seconds newer than a.png and so must be listed first.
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
  // Compares the whole object, so an unset field has to appear as null rather than be left out,
  // and an extra key would fail too. The size 5 is the length of "b.png".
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
  // The reopened store lives only until the end of this statement. The page holds its own records,
  // so it can still be read afterwards.
  auto again = open()->list({});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(names(*again), (std::vector<std::string>{"b.png", "a.png"}));
}

// add_then() answers on the store's thread once the record is committed, with the id add() gives,
// in call order with add()'s records; the caller never waits. A store that keeps nothing answers
// at once with its reason.
TEST_F(Store, AddThenAnswersOnceCommitted) {
  auto store = open();
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::int64_t> ids;
  std::vector<std::thread::id> threads;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    store->add_then(entry(name, kNow), [&](Result<std::int64_t> id) {
      std::lock_guard lock(mutex);
      ids.push_back(id ? *id : -1);
      threads.push_back(std::this_thread::get_id());
      told.notify_all();
    });
  }
  const std::int64_t d = add(*store, entry("d.png", kNow));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() == 3; }));
  }
  EXPECT_TRUE(ids[0] > 0 && ids[0] < ids[1] && ids[1] < ids[2] && ids[2] < d)
      << ids[0] << " " << ids[1] << " " << ids[2] << " " << d;
  for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
  auto page = store->list({});
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(names(*page), (std::vector<std::string>{"d.png", "c.png", "b.png", "a.png"}));

  auto off = HistoryStore::off("No history here");
  std::optional<Result<std::int64_t>> answer;
  off->add_then(entry("e.png", kNow),
                [&](Result<std::int64_t> id) { answer.emplace(std::move(id)); });
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "No history here");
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
      {"text across two fields matches neither",
       query([](HistoryQuery& q) { q.text = "jpg\nhttps"; }),
       {}},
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
  // The count is of records really deleted: the repeated id counts once and the unknown 999 is
  // passed over without an error.
  auto deleted = store->remove({a, a, 999});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 1u);
  HistoryQuery alpha;
  alpha.text = "alpha";
  EXPECT_TRUE(store->list(alpha)->records.empty());
  // Returns how many records it removed: beta and gamma, as alpha is already gone.
  EXPECT_EQ(*store->clear(), 2u);
  HistoryQuery beta;
  beta.text = "beta";
  EXPECT_TRUE(store->list(beta)->records.empty());
  EXPECT_TRUE(store->list({})->records.empty());
  // Records written after a clear are found by text again.
  add(*store, entry("beta.png", kNow));
  EXPECT_EQ(store->list(beta)->records.size(), 1u);
}

// history_lookup's rule: the newest success for the same content, host and account, however
// it was made; a guest success only while the service still keeps it.
TEST_F(Store, LookupFindsTheNewestSuccessOfTheAccount) {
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
  add(*store, failure);

  struct Case {
    const char* label;
    std::string sha, host;
    std::optional<std::string> account;
    std::optional<std::int64_t> found;
  } cases[] = {
      {"same content, same account, 200 days old", sha_of("content A"), "tolva.example", "acct-1",
       account_id},
      {"other content", sha_of("content C"), "tolva.example", "acct-1", std::nullopt},
      {"another account", sha_of("content A"), "tolva.example", "acct-9", std::nullopt},
      {"another host", sha_of("content A"), "tolvapic.example", "acct-1", std::nullopt},
      {"no account", sha_of("content A"), "tolva.example", std::nullopt, std::nullopt},
      {"guest, 91 days old", sha_of("content A"), "tolva.example", kGuestAccountId, std::nullopt},
      {"guest, 89 days old", sha_of("content A"), "tolvaimg.example", kGuestAccountId,
       recent_guest_id},
      {"a failure", sha_of("content B"), "tolva.example", "acct-1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = store->lookup(c.sha, c.host, c.account, kNow);
    ASSERT_TRUE(found.ok()) << c.label;
    EXPECT_EQ(*found ? std::optional((*found)->id) : std::nullopt, c.found) << c.label;
  }
}

// A success is given again in an upload's place only when everything the reuse key holds is the
// same (content, host, key fingerprint, way of making, account), it has not expired, and a
// guest's is younger than 90 days. The check by size (made before a file is read for its digest)
// answers yes wherever reusable() could find a record of that size.
TEST_F(Store, ReusableFollowsTheReuseRules) {
  auto store = open();
  const std::string unnamed = "https://tolva.example/api/1/upload#key-0123456789abcdef";
  auto made_entry = [&](const std::string& content, std::int64_t time) {
    HistoryEntry e = entry(content + ".png", time);
    e.sha256 = sha_of(content);
    e.size = 100;
    e.key_fingerprint = "fp-1";
    e.made = "made-1";
    return e;
  };
  std::int64_t named = add(*store, made_entry("A", kNow - 200 * kDay));
  HistoryEntry by_unnamed = made_entry("U", kNow);
  by_unnamed.account_id = unnamed;
  std::int64_t unnamed_id = add(*store, by_unnamed);
  HistoryEntry expired = made_entry("E", kNow - 600);
  expired.expires = kNow - 300;
  add(*store, expired);
  HistoryEntry expiring = made_entry("F", kNow - 60);
  expiring.expires = kNow + 240;
  std::int64_t expiring_id = add(*store, expiring);
  HistoryEntry older_version = made_entry("O", kNow);  // written before `made` was kept
  older_version.key_fingerprint.reset();
  older_version.made.reset();
  add(*store, older_version);
  HistoryEntry without_made = made_entry("N", kNow);  // a success without an image address
  without_made.made.reset();
  add(*store, without_made);
  HistoryEntry failure = made_entry("X", kNow);
  failure.success = false;
  add(*store, failure);
  HistoryEntry old_guest = made_entry("G", kNow - 91 * kDay);
  old_guest.account_id = kGuestAccountId;
  old_guest.made = "made-guest";
  add(*store, old_guest);
  HistoryEntry young_guest = old_guest;
  young_guest.sha256 = sha_of("H");
  young_guest.time = kNow - 89 * kDay;
  std::int64_t young_guest_id = add(*store, young_guest);

  ReuseKey same{"tolva.example", "fp-1", "made-1", "acct-1", unnamed, false};
  ReuseKey guest{"tolva.example", "fp-1", "made-guest", kGuestAccountId, unnamed, true};
  auto with = [](ReuseKey key, auto change) {
    change(key);
    return key;
  };
  struct Case {
    const char* label;
    std::string content;
    ReuseKey key;
    std::optional<std::int64_t> found;
  } cases[] = {
      {"the same in every way, 200 days old", "A", same, named},
      {"other content", "C", same, std::nullopt},
      {"another host", "A", with(same, [](ReuseKey& k) { k.host = "tolvapic.example"; }),
       std::nullopt},
      {"another key", "A", with(same, [](ReuseKey& k) { k.key_fingerprint = "fp-2"; }),
       std::nullopt},
      {"made another way", "A", with(same, [](ReuseKey& k) { k.made = "made-2"; }), std::nullopt},
      {"another account", "A", with(same, [](ReuseKey& k) { k.account_id = "acct-9"; }),
       std::nullopt},
      {"an upload that names no account, a record that does", "A",
       with(same, [&](ReuseKey& k) { k.account_id = unnamed; }), named},
      {"a record of an upload that named none", "U", same, unnamed_id},
      {"a record of an upload that named none, another key", "U",
       with(same, [](ReuseKey& k) { k.key_fingerprint = "fp-2"; }), std::nullopt},
      {"expired", "E", same, std::nullopt},
      {"expiring, not yet gone", "F", same, expiring_id},
      {"a record of an older version", "O", same, std::nullopt},
      {"a success not to be given again", "N", same, std::nullopt},
      {"a failure", "X", same, std::nullopt},
      {"guest, 91 days old", "G", guest, std::nullopt},
      {"guest, 89 days old", "H", guest, young_guest_id},
      {"the guest's id taken by an account", "H",
       with(guest,
            [](ReuseKey& k) {
              k.guest = false;
              k.made = "made-1";
            }),
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = store->reusable(sha_of(c.content), c.key, kNow);
    ASSERT_TRUE(found.ok()) << c.label;
    EXPECT_EQ(*found ? std::optional((*found)->id) : std::nullopt, c.found) << c.label;
    auto sized = store->any_reusable_of_size(100, c.key, kNow);
    ASSERT_TRUE(sized.ok()) << c.label;
    if (c.found) {
      EXPECT_TRUE(*sized) << c.label;
    }
    EXPECT_FALSE(*store->any_reusable_of_size(101, c.key, kNow)) << c.label;
  }
  // The expiry passes: the link that was still there is not given any more.
  auto later = store->reusable(sha_of("F"), same, kNow + 240);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(*later, std::nullopt);
}

// The window's table: kept per session, offered to the next window once, with each row's newest
// record from its own window.
TEST_F(Store, SessionRowsComeBackOnce) {
  auto store = open();
  std::int64_t first = *store->begin_session(kNow);
  // Having no earlier window is not an error: the call succeeds and holds an empty optional.
  EXPECT_EQ(*store->session_previous(first), std::nullopt);
  ASSERT_TRUE(store->session_rows(first, {"/p/a.png", "/p/b.png", "/p/c.png"}, {}, false).ok());
  // The first list adds paths and the second takes them away. After the two calls the table holds
  // a, c and d, in the order they were added.
  ASSERT_TRUE(store->session_rows(first, {"/p/d.png"}, {"/p/b.png"}, false).ok());
  HistoryEntry a1 = entry("a.png", kNow, false), a2 = entry("a.png", kNow);
  // Both records of a.png have the same time, so the time cannot decide which is newest. The one
  // written last, the success, has to win.
  a1.file_path = a2.file_path = "/p/a.png";
  a1.session = a2.session = first;
  add(*store, a1);
  std::int64_t newest = add(*store, a2);
  HistoryEntry c_cli = entry("c.png", kNow);  // written by tolva-cli: no session
  // The path matches a row of the window, but the record has no session, so the row for c.png must
  // come back without a record.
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
  // Drops only what was offered to the second window. Its own row x.png stays, and the third
  // window is offered it below.
  ASSERT_TRUE(store->forget_previous(second).ok());
  EXPECT_EQ(*store->session_previous(second), std::nullopt);
  std::int64_t third = *store->begin_session(kNow + 2);
  auto from_second = store->session_previous(third);
  ASSERT_TRUE(from_second.ok() && from_second->has_value());
  EXPECT_EQ((*from_second)->size(), 1u);
  ASSERT_TRUE(store->session_rows(third, {"/p/y.png"}, {}, false).ok());
  // The flag empties the session's table, so the third window ends with no rows although it had
  // one for a while.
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
    // It says neither which key nor how it was made: it is never given in an upload's place.
    ReuseKey any{"tolva.example", "", "", kGuestAccountId, "", true};
    auto reusable = store->reusable(sha_of("old"), any, kNow);
    EXPECT_TRUE(reusable.ok() && !reusable->has_value());
    auto sized = store->any_reusable_of_size(10, any, kNow);
    EXPECT_TRUE(sized.ok() && !*sized);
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
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE name IN ('uploads_by_reuse',"
                     " 'uploads_by_reuse_size')"),
              2);
    EXPECT_EQ(single("SELECT count(*) FROM uploads WHERE made IS NOT NULL OR key_fingerprint IS "
                     "NOT NULL OR expires IS NOT NULL"),
              0);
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
  {  // the store's close leaves its log: copied into the file here, the file holds every record
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM uploads", nullptr, nullptr, nullptr),
              SQLITE_OK);
    int in_log = -1, copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied),
              SQLITE_OK);
    EXPECT_EQ(in_log, 0);
    sqlite3_close(db);
  }
  std::string sound = read_bytes(path());
  ASSERT_GT(sound.size(), 8192u);
  std::string random_bytes(20000, '\0');
  for (std::size_t i = 0; i < random_bytes.size(); ++i)
    random_bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
  auto of_version = [](int version) {
    TempDir other;
    std::string p = other / "h.sqlite3";
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    std::string sql = "CREATE TABLE t (x); PRAGMA user_version = " + std::to_string(version) + ";";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return read_bytes(p);
  };
  struct Case {
    const char* label;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"random bytes", random_bytes, "file is not a database"},
      {"cut short", sound.substr(0, sound.size() / 2), "damaged"},
      {"a newer schema", of_version(99), "newer version (schema 99)"},
      {"a schema version below 0", of_version(-1), "has an unknown schema version (-1)"},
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
  // The status is a copy, so the folder can be unmounted before the first check. A failed ASSERT
  // returns from the test at once and would otherwise leave the mount behind. The unmount is a
  // lazy one because the store object still exists.
  HistoryStatus status = store->status();
  ::umount2(folder.c_str(), MNT_DETACH);
  EXPECT_FALSE(status.enabled);
  ASSERT_TRUE(status.error);
  EXPECT_NE(status.error->find("unable to open database file"), std::string::npos) << *status.error;
}

// Runs `child` in each of `count` processes, all let go at the same moment; the status of each.
std::vector<int> in_processes(int count, const std::function<int()>& child) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // returns at the parent's close: all start together
      ::_exit(child());
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

std::int64_t single_value(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// Programs that start at the same moment on a missing database, or on one of the first schema,
// all open it and all record: the file is created and brought up to date once, by whichever
// holds the write lock first.
TEST_F(Store, ConcurrentFirstOpensAndUpgradesAllRecord) {
  constexpr int kPrograms = 6, kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const bool upgrade = round % 2 == 1;
    SCOPED_TRACE(std::string(upgrade ? "upgrade" : "first open") + ", round " +
                 std::to_string(round));
    std::filesystem::remove_all(dir_ / "data");
    if (upgrade) {
      std::filesystem::create_directories(dir_ / "data");
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
      std::string sql = std::string(kMigrations[0]) + "; PRAGMA user_version = 1;";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    auto statuses = in_processes(kPrograms, [this] {
      auto store = HistoryStore::open(path());
      HistoryStatus status = store->status();
      if (!status.enabled) {
        std::fprintf(stderr, "off: %s\n", status.error.value_or("").c_str());
        return 1;
      }
      auto id = store->add(entry("p" + std::to_string(::getpid()) + ".png", kNow));
      if (!id) std::fprintf(stderr, "not recorded: %s\n", id.error().c_str());
      return id ? 0 : 2;
    });
    EXPECT_EQ(statuses, std::vector<int>(kPrograms, 0));
    EXPECT_EQ(single_value(path(), "SELECT count(*) FROM uploads"), kPrograms);
    EXPECT_EQ(single_value(path(), "PRAGMA user_version"), kSchemaVersion);
  }
}

// Another program holding the write lock for longer than SQLite's usual wait: the record waits
// for it and goes in.
TEST_F(Store, ARecordWaitsForAnotherProgramsWriteLock) {
  auto store = open();
  add(*store, entry("before.png", kNow));
  std::string script =
      "import sqlite3, sys, time\n"
      "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
      "db.execute('BEGIN IMMEDIATE')\n"
      "print('locked', flush=True)\n"
      "time.sleep(7)\n"
      "db.execute('COMMIT')\n";
  std::string script_path = dir_.file("hold.py", script);
  FILE* holder = ::popen(("/usr/bin/python3 " + script_path + " " + path()).c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  ASSERT_STREQ(line, "locked\n");
  const auto start = std::chrono::steady_clock::now();
  auto id = store->add(entry("during.png", kNow));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::pclose(holder), 0);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_GT(waited, std::chrono::seconds(5));  // past SQLite's usual wait: it did wait
  EXPECT_TRUE(store->status().recording);
  auto page = store->list({});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(names(*page), (std::vector<std::string>{"during.png", "before.png"}));
}

// The disk fills after the store was opened: the records that cannot be written wait in memory
// and go in, in their order, once there is room again; meanwhile the status says so, its
// observer hears of it once each way, and reading goes on.
TEST_F(Store, AFullDiskKeepsRecordsUntilThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs takes root";
  std::string disk = dir_.dir("disk");
  if (::mount("tolva-test", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  auto store = HistoryStore::open(disk + "/history.sqlite3");
  ASSERT_TRUE(store->status().enabled) << store->status().error.value_or("");
  std::atomic<int> changes{0};
  store->on_status_change([&] { ++changes; });
  add(*store, entry("first.png", kNow));
  {
    std::ofstream fill(disk + "/fill", std::ios::binary);
    std::string block(64 * 1024, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  std::vector<std::string> written = {"first.png"};
  for (int i = 0; i < 40; ++i) {
    std::string name = std::string(300, 'w') + std::to_string(i) + ".png";
    written.push_back(name);
    auto id = store->add(entry(name, kNow));
    if (id) continue;  // went in while there was still room in the log
    EXPECT_NE(id.error().find("database or disk is full"), std::string::npos) << id.error();
  }
  HistoryStatus full = store->status();
  EXPECT_TRUE(full.enabled);
  ASSERT_FALSE(full.recording) << "the disk never filled";
  ASSERT_TRUE(full.error);
  EXPECT_NE(full.error->find("database or disk is full"), std::string::npos) << *full.error;
  EXPECT_GT(full.waiting, 0u);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(store->list({}).ok());  // what is there can still be read

  std::filesystem::remove(disk + "/fill");
  for (int i = 0; i < 100 && !store->status().recording; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HistoryStatus again = store->status();
  EXPECT_TRUE(again.recording);
  EXPECT_EQ(again.error, std::nullopt);
  EXPECT_EQ(again.waiting, 0u);
  EXPECT_EQ(again.lost, 0u);
  EXPECT_EQ(changes, 2);
  HistoryQuery all;
  all.limit = 500;
  auto page = store->list(all);
  ASSERT_TRUE(page.ok()) << page.error();
  std::reverse(written.begin(), written.end());
  EXPECT_EQ(names(*page), written);
  store->on_status_change(nullptr);
}

// Rows that break the record's rules (written by another program) are passed over by every
// read and counted; the store stays on and goes on recording.
TEST_F(Store, InvalidRowsArePassedOverAndCounted) {
  auto store = open();
  std::int64_t good_old = add(*store, entry("old.png", kNow - 10));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    const std::string columns =
        "INSERT INTO uploads (time, front_end, account_id, account_name, host, file_path, "
        "file_name, size, sha256, success, url) VALUES ";
    const std::string sha = "'" + sha_of("old.png") + "'";
    for (const std::string& values : std::vector<std::string>{
             "(1797685205, 'robot', 'acct-1', 'Main', 'tolva.example', '/x', 'robot.png', 7, " +
                 sha + ", 1, 'https://a/robot')",
             "(1797685205, 'cli', 'acct-1', 'Main', 'tolva.example', '/x', 'minus.png', -1, " +
                 sha + ", 1, 'https://a/minus')",
             "('yesterday', 'cli', 'acct-1', 'Main', 'tolva.example', '/x', 'when.png', 7, " + sha +
                 ", 1, 'https://a/when')",
             "(1797685205, 'cli', 'acct-1', 'Main', 'tolva.example', '/x', 'hash.png', 7, 'ABC', "
             "1, "
             "'https://a/hash')",
             "(1797685205, 'cli', 'acct-1', 'Main', 'tolva.example', '/x', X'FF6E616D65', 7, " +
                 sha + ", 1, 'https://a/bytes')",
             "(1797685205, 'cli', 'acct-1', 'Main', 'tolva.example', '/x', 'twice.png', 7, " + sha +
                 ", 2, 'https://a/twice')",
         }) {
      std::string sql = columns + values;
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << values;
    }
    sqlite3_close(db);
  }
  std::int64_t good_new = add(*store, entry("new.png", kNow));

  // Pages of one: every valid record once, none of the others.
  std::vector<std::string> seen;
  HistoryQuery q;
  q.limit = 1;
  for (int pages = 0; pages < 10; ++pages) {
    auto page = store->list(q);
    ASSERT_TRUE(page.ok()) << page.error();
    for (auto& n : names(*page)) seen.push_back(n);
    if (!page->next) break;
    q.after = page->next;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"new.png", "old.png"}));
  HistoryQuery text;
  text.text = "https://a/";
  EXPECT_TRUE(store->list(text)->records.empty());
  // The newest stored success for the content is not valid: the lookup gives the valid one.
  auto found = store->lookup(sha_of("old.png"), "tolva.example", std::string("acct-1"), kNow);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, good_old);
  EXPECT_NE(good_new, 0);

  HistoryStatus status = store->status();
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.recording);
  EXPECT_EQ(status.skipped_rows, 6u);  // each counted once, however often it was read
  EXPECT_TRUE(store->add(entry("after.png", kNow)).ok());
}

// A window's session is held while its process runs: another window never offers its rows, and
// offers them once the process has ended, even by SIGKILL.
TEST_F(Store, ARunningWindowsRowsAreNeverOffered) {
  { open(); }  // made before the other window starts
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t other = ::fork();
  if (other == 0) {
    auto store = HistoryStore::open(path());
    auto session = store->begin_session(kNow);
    bool ok = session &&
              store->session_rows(*session, {"/p/a.png", "https://example.org/b.png"}, {}, false);
    (void)!::write(ready[1], ok ? "y" : "n", 1);
    char c;
    (void)!::read(hold[0], &c, 1);  // until killed
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto store = open();
  std::int64_t mine = *store->begin_session(kNow + 1);
  auto running = store->session_previous(mine);
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(store->forget_previous(mine).ok());  // drops nothing of the running window's

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  auto ended = store->session_previous(mine);
  ASSERT_TRUE(ended.ok()) << ended.error();
  ASSERT_TRUE(ended->has_value());
  ASSERT_EQ((*ended)->size(), 2u);
  EXPECT_EQ((**ended)[0].file_path, "/p/a.png");
  EXPECT_EQ((**ended)[1].file_path, "https://example.org/b.png");
  // Offered here, they are this window's to answer: a third window does not offer them too.
  {
    auto third = HistoryStore::open(path());
    std::int64_t its = *third->begin_session(kNow + 2);
    EXPECT_EQ(*third->session_previous(its), std::nullopt);
  }
  ASSERT_TRUE(store->forget_previous(mine).ok());
  EXPECT_EQ(*store->session_previous(mine), std::nullopt);
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(hold[0]);
  ::close(hold[1]);
}

}  // namespace
}  // namespace tolva
