// The history store on SQLite: one connection, owned by the store's own thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <set>

#include "../utf8.h"
#include "schema.h"
#include "session_locks.h"
#include "sqlite_handles.h"
#include "store.h"

namespace tolva {
namespace {

using sqlite::Db;
using sqlite::Stmt;

// A failed SQLite call inside the store's thread; it ends the call that made it, as its error.
struct SqlError {
  int code;
  std::string text;
};

[[noreturn]] void throw_error(sqlite3* db, int code) {
  throw SqlError{code, sqlite3_errmsg(db)};
}

// One prepared statement with its parameters bound by position from 1.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    stmt_.reset(raw);
    if (rc != SQLITE_OK) throw_error(db, rc);
  }

  Statement& bind(std::int64_t value) {
    check(sqlite3_bind_int64(stmt_.get(), ++index_, value));
    return *this;
  }
  Statement& bind(const std::string& text) {
    check(sqlite3_bind_text(stmt_.get(), ++index_, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(const std::optional<std::string>& text) {
    if (text) return bind(*text);
    check(sqlite3_bind_null(stmt_.get(), ++index_));
    return *this;
  }
  Statement& bind(const std::optional<std::int64_t>& value) {
    if (value) return bind(*value);
    check(sqlite3_bind_null(stmt_.get(), ++index_));
    return *this;
  }

  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_error(db_, rc);
  }
  void run() {
    while (step()) {
    }
  }
  // For the statement's next use: its bindings cleared, positions from 1 again.
  void reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    index_ = 0;
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  int type(int column) const { return sqlite3_column_type(stmt_.get(), column); }
  bool is_null(int column) const { return type(column) == SQLITE_NULL; }
  std::string text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    int n = sqlite3_column_bytes(stmt_.get(), column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
  }
  std::optional<std::string> optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw_error(db_, rc);
  }

  sqlite3* db_;
  Stmt stmt_;
  int index_ = 0;
};

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqlError{rc, text};
  }
}

constexpr const char* kColumns =
    "id, time, front_end, account_id, account_name, host, file_path, file_name, size, sha256, "
    "success, url, url_viewer, medium_url, thumb_url, error, session";

// The latest time a record may carry: 9999-12-31T23:59:59Z, the last that ISO 8601's four-digit
// years can write.
constexpr std::int64_t kLatestTime = 253402300799;

// Stored values are read back strictly too: a row that breaks the record's rules (a file another
// program wrote into) is no record, and the caller passes over it instead of handing it on.
std::optional<HistoryRecord> read_record(const Statement& s, int first = 0) {
  auto is = [&](int column, int type) { return s.type(first + column) == type; };
  auto text_or_null = [&](int column) {
    return is(column, SQLITE_NULL) ||
           (is(column, SQLITE_TEXT) && is_valid_utf8(s.text(first + column)));
  };
  auto text = [&](int column) { return is(column, SQLITE_TEXT) && text_or_null(column); };
  for (int column : {0, 1, 8, 10})
    if (!is(column, SQLITE_INTEGER)) return std::nullopt;
  for (int column : {2, 5, 6, 7})
    if (!text(column)) return std::nullopt;
  for (int column : {3, 4, 9, 11, 12, 13, 14, 15})
    if (!text_or_null(column)) return std::nullopt;
  if (!is(16, SQLITE_NULL) && !is(16, SQLITE_INTEGER)) return std::nullopt;
  HistoryRecord r;
  r.id = s.integer(first);
  HistoryEntry& e = r.entry;
  e.time = s.integer(first + 1);
  if (e.time < 0 || e.time > kLatestTime) return std::nullopt;
  e.front_end = s.text(first + 2);
  if (e.front_end != "window" && e.front_end != "cli") return std::nullopt;
  e.account_id = s.optional_text(first + 3);
  e.account_name = s.optional_text(first + 4);
  e.host = s.text(first + 5);
  e.file_path = s.text(first + 6);
  e.file_name = s.text(first + 7);
  std::int64_t size = s.integer(first + 8);
  if (size < 0) return std::nullopt;
  e.size = static_cast<std::uint64_t>(size);
  e.sha256 = s.optional_text(first + 9);
  if (e.sha256 && (e.sha256->size() != 64 ||
                   e.sha256->find_first_not_of("0123456789abcdef") != std::string::npos))
    return std::nullopt;
  std::int64_t success = s.integer(first + 10);
  if (success != 0 && success != 1) return std::nullopt;
  e.success = success == 1;
  e.url = s.optional_text(first + 11);
  e.url_viewer = s.optional_text(first + 12);
  e.medium_url = s.optional_text(first + 13);
  e.thumb_url = s.optional_text(first + 14);
  e.error = s.optional_text(first + 15);
  if (!s.is_null(first + 16)) e.session = s.integer(first + 16);
  return r;
}

// `%text%` for LIKE, with the pattern's own characters escaped by backslash.
std::string like_pattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// The text as one FTS5 phrase: in double quotes, inner quotes doubled.
std::string fts_phrase(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Characters, not bytes: the trigram index answers for three characters or more.
std::size_t character_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::int64_t schema_version(sqlite3* db) {
  Statement s(db, "PRAGMA user_version");
  return s.step() ? s.integer(0) : 0;
}

// Why the store cannot use a database of this schema version; none when it can.
std::optional<std::string> unusable_version(const std::string& path, std::int64_t version) {
  const std::string named = "The history database " + path;
  const std::string number = std::to_string(version);
  if (version > kSchemaVersion)
    return named + " was made by a newer version (schema " + number + ")";
  if (version < 0) return named + " has an unknown schema version (" + number + ")";
  return std::nullopt;
}

// Brings the database up to date, every step in one transaction. The version is read again under
// the write lock: another program starting at the same moment may have created or upgraded the
// file since it was first read, and each step runs once, by whichever program holds the lock.
std::optional<std::string> migrate(sqlite3* db, const std::string& path) {
  exec(db, "BEGIN IMMEDIATE");
  try {
    const std::int64_t from = schema_version(db);
    if (auto problem = unusable_version(path, from)) {
      exec(db, "ROLLBACK");
      return problem;
    }
    for (std::int64_t v = from; v < kSchemaVersion; ++v) {
      exec(db, kMigrations[static_cast<std::size_t>(v)]);
      exec(db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    }
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return std::nullopt;
}

// Whether a failed write may go in later as it is: the database is sound but cannot be written
// now (another program holds it, the disk is full, the folder or the file cannot be written).
bool can_wait(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

bool is_damage(int code) {
  int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// How long a write waits for another program's write lock: as long as an upload may wait for
// its answer (the upload engine's 300 s after the request), so that a lock another program holds
// while an upload is under way delays its record instead of losing it.
constexpr int kBusyWaitMs = 300'000;
// The wait for the lock when the store closes with records still waiting: the program is ending.
constexpr int kClosingBusyWaitMs = 2'000;
// The wait for the lock of each try again of records that could not be written.
constexpr int kRetryBusyWaitMs = 500;
// How often records that could not be written are tried again.
constexpr std::chrono::seconds kRetryEvery{1};
// The most records kept waiting in memory (a few hundred bytes each); older ones are given up.
constexpr std::size_t kMostWaiting = 20'000;

class SqliteStore final : public HistoryStore {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)), locks_(path_ + "-sessions") {
    thread_ = std::thread([this] { work(); });
  }
  ~SqliteStore() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  HistoryStatus status() const override {
    std::unique_lock lock(mutex_);
    if (!opened_) {
      status_wanted_ = true;
      wake_.notify_one();
    }
    opened_cv_.wait(lock, [this] { return opened_; });
    HistoryStatus out;
    out.enabled = !off_.has_value();
    out.recording = out.enabled && !problem_;
    out.error = off_ ? off_ : problem_;
    out.path = path_;
    out.waiting = waiting_count_;
    out.lost = lost_;
    out.skipped_rows = skipped_count_;
    return out;
  }

  void prepare() override {
    {
      std::lock_guard lock(mutex_);
      if (opened_ || status_wanted_) return;
      status_wanted_ = true;
    }
    wake_.notify_one();
  }

  void on_status_change(std::function<void()> changed) override {
    std::lock_guard lock(observer_mutex_);
    observer_ = std::move(changed);
  }

  Result<std::int64_t> add(const HistoryEntry& e) override {
    auto work = std::make_shared<Work>();
    work->entry = e;
    auto error = submit(work);
    if (error) return fail(*error);
    return work->id;
  }

  void add_then(const HistoryEntry& e,
                std::function<void(Result<std::int64_t>)> committed) override {
    auto work = std::make_shared<Work>();
    work->entry = e;
    work->then = std::move(committed);
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(work);
    }
    wake_.notify_one();
  }

  Result<HistoryPage> list(const HistoryQuery& q) override {
    return call<HistoryPage>([&](sqlite3* db) {
      // Newest first is the order records were written in: the id's. A text of three characters
      // or more is looked up in the trigram index, which hands its matches over newest first, so
      // a page costs its own records however many match. Fixed clauses only; every value is
      // bound. A phrase of the index matches within one of its columns: within one field.
      const bool indexed = q.text && character_count(*q.text) >= 3 && catch_up_text_index(db);
      std::string sql = std::string("SELECT ") + prefixed(indexed ? "u." : "") +
                        (indexed ? " FROM uploads_text t JOIN uploads u ON u.id = t.rowid WHERE "
                                   "uploads_text MATCH ?"
                                 : " FROM uploads u WHERE 1");
      sql += indexed ? " AND t.rowid < ?" : " AND u.id < ?";
      if (q.account_id) sql += " AND u.account_id = ?";
      if (q.from) sql += " AND u.time >= ?";
      if (q.to) sql += " AND u.time <= ?";
      if (q.success) sql += " AND u.success = ?";
      if (q.text && !indexed) {
        sql +=
            " AND (u.file_name LIKE ? ESCAPE '\\' OR u.url LIKE ? ESCAPE '\\' OR u.url_viewer LIKE "
            "? ESCAPE '\\' OR u.medium_url LIKE ? ESCAPE '\\' OR u.thumb_url LIKE ? ESCAPE '\\')";
      }
      sql += indexed ? " ORDER BY t.rowid DESC LIMIT ?" : " ORDER BY u.id DESC LIMIT ?";
      Statement s(db, sql);
      HistoryPage page;
      // Rows that are not valid records are passed over; when some were, the page is filled from
      // the rows after the last one read.
      std::int64_t before = q.after ? q.after->id : INT64_MAX;
      for (;;) {
        s.reset();
        if (indexed) s.bind(fts_phrase(*q.text));
        s.bind(before);
        if (q.account_id) s.bind(*q.account_id);
        if (q.from) s.bind(*q.from);
        if (q.to) s.bind(*q.to);
        if (q.success) s.bind(std::int64_t{*q.success ? 1 : 0});
        if (q.text && !indexed)
          for (int column = 0; column < 5; ++column) s.bind(like_pattern(*q.text));
        const std::size_t wanted = q.limit + 1 - page.records.size();
        s.bind(static_cast<std::int64_t>(wanted));
        std::size_t rows = 0;
        while (s.step()) {
          ++rows;
          before = s.integer(0);
          if (auto record = valid(read_record(s), before))
            page.records.push_back(std::move(*record));
        }
        if (rows < wanted || page.records.size() > q.limit) break;
      }
      if (page.records.size() > q.limit) {
        page.records.pop_back();
        page.next = HistoryCursor{page.records.back().id};
      }
      return page;
    });
  }

  Result<std::vector<HistoryAccount>> accounts() override {
    return call<std::vector<HistoryAccount>>([&](sqlite3* db) {
      // The accounts are walked through the index by account, one step per account (the next
      // id above the last), each with the name of its newest record: a few index lookups per
      // account instead of a pass over every record.
      Statement s(db,
                  "WITH RECURSIVE walk(account_id) AS ("
                  " SELECT (SELECT min(account_id) FROM uploads)"
                  " UNION ALL SELECT (SELECT min(account_id) FROM uploads WHERE account_id > "
                  "walk.account_id) FROM walk WHERE walk.account_id IS NOT NULL)"
                  " SELECT walk.account_id, u.account_name FROM walk JOIN uploads u ON u.id ="
                  " (SELECT max(id) FROM uploads WHERE account_id = walk.account_id)"
                  " ORDER BY u.id DESC");
      std::vector<HistoryAccount> out;
      while (s.step()) {
        // Text only, as records have it; anything else is passed over with its rows.
        if (s.type(0) != SQLITE_TEXT || !is_valid_utf8(s.text(0))) continue;
        std::optional<std::string> name;
        if (s.type(1) == SQLITE_TEXT && is_valid_utf8(s.text(1))) name = s.text(1);
        out.push_back({s.text(0), std::move(name)});
      }
      return out;
    });
  }

  Result<std::uint64_t> remove(const std::vector<std::int64_t>& ids) override {
    return call<std::uint64_t>([&](sqlite3* db) {
      std::uint64_t deleted = 0;
      Statement s(db, "DELETE FROM uploads WHERE id = ?");
      for (std::int64_t id : ids) {
        s.reset();
        s.bind(id).run();
        deleted += static_cast<std::uint64_t>(sqlite3_changes(db));
      }
      return deleted;
    });
  }

  Result<std::uint64_t> clear() override {
    return call<std::uint64_t>([&](sqlite3* db) {
      std::uint64_t n = 0;
      {  // finished before the tables change
        Statement count(db, "SELECT count(*) FROM uploads");
        count.step();
        n = static_cast<std::uint64_t>(count.integer(0));
      }
      // The index is made again empty rather than emptied row by row through the trigger.
      exec(db, "DROP TRIGGER uploads_text_delete");
      exec(db, "DELETE FROM uploads");
      exec(db, "DROP TABLE uploads_text");
      exec(db, kTextIndexTable);
      exec(db, kTextDeleteTrigger);
      return n;
    });
  }

  Result<std::optional<HistoryRecord>> lookup(const std::string& sha256, const std::string& host,
                                              const std::optional<std::string>& account_id,
                                              std::int64_t now) override {
    return call<std::optional<HistoryRecord>>([&](sqlite3* db) -> std::optional<HistoryRecord> {
      if (!account_id) return std::nullopt;  // an unknown account is never the same one
      Statement& s = prepared(lookup_, db,
                              std::string("SELECT ") + kColumns +
                                  " FROM uploads WHERE success = 1 AND sha256 = ? AND host = ? AND "
                                  "account_id = ? AND time >= ? ORDER BY time DESC, id DESC");
      s.bind(sha256).bind(host).bind(*account_id).bind(reuse_since(*account_id, now));
      std::optional<HistoryRecord> found;
      while (!found && s.step()) found = valid(read_record(s), s.integer(0));
      s.reset();  // no read left open past the call
      return found;
    });
  }

  Result<std::optional<HistoryRecord>> reusable(const std::string& sha256, const ReuseKey& key,
                                                std::int64_t now) override {
    return call<std::optional<HistoryRecord>>([&](sqlite3* db) -> std::optional<HistoryRecord> {
      Statement& s =
          prepared(reusable_, db,
                   std::string("SELECT ") + kColumns +
                       " FROM uploads WHERE sha256 = ? AND host = ? AND key_fingerprint = ? AND "
                       "success = 1 AND made = ? AND " +
                       kReuseTerms + " ORDER BY time DESC, id DESC LIMIT 1");
      s.bind(sha256).bind(key.host).bind(key.key_fingerprint).bind(key.made);
      bind_reuse_terms(s, key, now);
      std::optional<HistoryRecord> found;
      if (s.step()) found = valid(read_record(s), s.integer(0));
      s.reset();  // no read left open past the call
      return found;
    });
  }

  Result<bool> any_reusable_of_size(std::uint64_t size, const ReuseKey& key,
                                    std::int64_t now) override {
    return call<bool>([&](sqlite3* db) {
      Statement& s = prepared(sized_, db,
                              std::string("SELECT 1 FROM uploads WHERE host = ? AND "
                                          "key_fingerprint = ? AND size = ? AND success = 1 AND "
                                          "made = ? AND ") +
                                  kReuseTerms + " LIMIT 1");
      s.bind(key.host).bind(key.key_fingerprint).bind(static_cast<std::int64_t>(size));
      s.bind(key.made);
      bind_reuse_terms(s, key, now);
      bool found = s.step();
      s.reset();  // no read left open past the call
      return found;
    });
  }

  Result<std::int64_t> begin_session(std::int64_t now) override {
    return call<std::int64_t>([&](sqlite3* db) {
      Statement insert(db, "INSERT INTO sessions (started) VALUES (?)");
      insert.bind(now).run();
      std::int64_t id = sqlite3_last_insert_rowid(db);
      // Held before the session is committed: no other window ever sees it unheld while it runs.
      auto held = locks_.take(id);
      if (!held) throw SqlError{SQLITE_CANTOPEN, held.error()};
      if (!*held) throw SqlError{SQLITE_BUSY, "a new session is held by another program"};
      return id;
    });
  }

  void end_session(std::int64_t session) override { locks_.release(session); }

  Result<void> session_rows(std::int64_t session, const std::vector<std::string>& add,
                            const std::vector<std::string>& remove, bool clear) override {
    return call_void([&](sqlite3* db) {
      if (clear) Statement(db, "DELETE FROM session_rows WHERE session = ?").bind(session).run();
      Statement drop(db, "DELETE FROM session_rows WHERE session = ? AND file_path = ?");
      for (const std::string& path : remove) {
        drop.reset();
        drop.bind(session).bind(path).run();
      }
      if (add.empty()) return;
      Statement last(db, "SELECT coalesce(max(position), 0) FROM session_rows WHERE session = ?");
      last.bind(session);
      last.step();
      std::int64_t position = last.integer(0);
      Statement insert(db,
                       "INSERT INTO session_rows (session, position, file_path) VALUES (?, ?, ?)");
      for (const std::string& path : add) {
        insert.reset();
        insert.bind(session).bind(++position).bind(path).run();
      }
    });
  }

  Result<std::optional<std::vector<SessionRow>>> session_previous(std::int64_t session) override {
    return call<std::optional<std::vector<SessionRow>>>(
        [&](sqlite3* db) -> std::optional<std::vector<SessionRow>> {
          // The sessions with rows whose windows have ended: their locks can be taken (and are
          // kept from here on, so that no other window offers them too).
          std::vector<std::int64_t> ended;
          {
            Statement which(db,
                            "SELECT DISTINCT session FROM session_rows WHERE session <> ? ORDER BY "
                            "session");
            which.bind(session);
            while (which.step()) {
              std::int64_t id = which.integer(0);
              auto held = locks_.take(id);
              if (!held) throw SqlError{SQLITE_CANTOPEN, held.error()};
              if (*held) ended.push_back(id);
            }
          }
          offered_ = ended;
          if (ended.empty()) return std::nullopt;
          Statement s(db, std::string("SELECT r.file_path, ") + prefixed("u.") +
                              " FROM session_rows r LEFT JOIN uploads u ON u.id = (SELECT max(id) "
                              "FROM uploads WHERE session = r.session AND file_path = r.file_path) "
                              "WHERE r.session = ? ORDER BY r.position");
          // Newest session first, so that a path listed by several is taken from the newest.
          std::vector<std::vector<SessionRow>> by_session(ended.size());
          std::set<std::string> listed;
          for (std::size_t i = ended.size(); i-- > 0;) {
            s.reset();
            s.bind(ended[i]);
            while (s.step()) {
              SessionRow row{s.text(0), std::nullopt};
              if (!listed.insert(row.file_path).second) continue;
              if (!s.is_null(1)) row.record = valid(read_record(s, 1), s.integer(1));
              by_session[i].push_back(std::move(row));
            }
          }
          std::vector<SessionRow> rows;
          for (auto& list : by_session)
            for (auto& row : list) rows.push_back(std::move(row));
          return rows;
        });
  }

  Result<void> forget_previous(std::int64_t session) override {
    return call_void([&](sqlite3* db) {
      // Their locks stay held until the process ends: the rows are gone once this commits.
      Statement rows(db, "DELETE FROM session_rows WHERE session = ? AND session <> ?");
      Statement sessions(db, "DELETE FROM sessions WHERE id = ? AND id <> ?");
      for (std::int64_t id : offered_) {
        rows.reset();
        rows.bind(id).bind(session).run();
        sessions.reset();
        sessions.bind(id).bind(session).run();
      }
      offered_.clear();
    });
  }

 private:
  // A call's work, run by the store's thread: a record to write (`entry`, answered with `id`),
  // or anything else (`body`, run inside the current batch's transaction).
  struct Work {
    std::function<void(sqlite3*)> body;
    std::optional<HistoryEntry> entry;
    std::int64_t id = 0;
    std::optional<std::string> error;
    std::promise<void> done;
    // Instead of `done`, for add_then(): told the outcome on the store's thread.
    std::function<void(Result<std::int64_t>)> then;
    bool answered = false;
  };
  // A record that has not gone in yet; `work` while its call waits for the answer.
  struct Waiting {
    HistoryEntry entry;
    std::shared_ptr<Work> work;
  };

  // The statement in `slot`, prepared on its first use and reset for each later one; the slots
  // are the store's thread's, finalised before the connection.
  static Statement& prepared(std::optional<Statement>& slot, sqlite3* db, const std::string& sql) {
    if (slot)
      slot->reset();
    else
      slot.emplace(db, sql);
    return *slot;
  }

  // The oldest success that may be given again: a guest's only while the service keeps it.
  static std::int64_t reuse_since(const std::string& account_id, std::int64_t now) {
    return account_id == kGuestAccountId ? now - kGuestReuseDays * 86400 : INT64_MIN;
  }

  // The terms of a reuse besides content, host, key and making, bound by bind_reuse_terms(): the
  // same account, unless the upload names none (its id is the unnamed one) or the record was
  // written by an upload with this address and key that named none; not older than a guest's
  // images are kept; not expired (an expiry is kept as the time the link may be gone by).
  static constexpr const char* kReuseTerms =
      "(? OR account_id IN (?, ?)) AND time >= ? AND (expires IS NULL OR expires > ?)";
  static void bind_reuse_terms(Statement& s, const ReuseKey& key, std::int64_t now) {
    s.bind(std::int64_t{key.account_id == key.unnamed_account_id ? 1 : 0});
    s.bind(key.account_id).bind(key.unnamed_account_id);
    s.bind(key.guest ? now - kGuestReuseDays * 86400 : INT64_MIN);
    s.bind(now);
  }

  // The record's columns, each after `table` ("u.").
  static std::string prefixed(const std::string& table) {
    std::string out = table;
    for (const char* c = kColumns; *c; ++c) {
      out += *c;
      if (*c == ' ') out += table;
    }
    return out;
  }

  // The record when it is valid; otherwise none, and the row (by id) is counted once.
  std::optional<HistoryRecord> valid(std::optional<HistoryRecord> record, std::int64_t id) {
    if (!record && skipped_.insert(id).second) {
      std::lock_guard lock(mutex_);
      skipped_count_ = skipped_.size();
    }
    return record;
  }

  // Indexes the records written since the index was last brought up to date, in one statement.
  // False when that could not be written now (a full disk): the search then reads the records
  // themselves.
  bool catch_up_text_index(sqlite3* db) {
    if (!index_writes_) return false;
    exec(db, "SAVEPOINT text_index");
    try {
      exec(db, kTextIndexCatchUp);
      exec(db, "RELEASE text_index");
    } catch (const SqlError& e) {
      sqlite3_exec(db, "ROLLBACK TO text_index", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE text_index", nullptr, nullptr, nullptr);
      if (!can_wait(e.code)) throw;
      return false;
    }
    unindexed_ = 0;
    return true;
  }

  // While nothing waits: the index is brought up to date once enough records wait for it, in one
  // transaction for all of them, so that the next search finds little to do.
  void index_when_idle() {
    if (unindexed_ < kIndexBatch || !waiting_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || off_) return;
    }
    try {
      exec(db_.get(), "BEGIN IMMEDIATE");
      exec(db_.get(), kTextIndexCatchUp);
      exec(db_.get(), "COMMIT");
      unindexed_ = 0;
    } catch (const SqlError& e) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      note_damage(e);
    }
  }
  static constexpr std::size_t kIndexBatch = 500;

  template <class T, class F>
  Result<T> call(F f) {
    std::optional<T> value;
    auto work = std::make_shared<Work>();
    work->body = [&](sqlite3* db) { value.emplace(f(db)); };
    auto error = submit(work);
    if (error) return fail(*error);
    return std::move(*value);
  }
  template <class F>
  Result<void> call_void(F f) {
    auto work = std::make_shared<Work>();
    work->body = [&](sqlite3* db) { f(db); };
    auto error = submit(work);
    if (error) return fail(*error);
    return {};
  }

  // Queues the work and waits until it is answered: committed, kept waiting, or failed.
  std::optional<std::string> submit(const std::shared_ptr<Work>& work) {
    auto done = work->done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(work);
    }
    wake_.notify_one();
    done.wait();
    return work->error;
  }

  static void answer(const std::shared_ptr<Work>& work) {
    if (work->answered) return;
    work->answered = true;
    if (!work->then) return work->done.set_value();
    auto then = std::move(work->then);
    if (work->error)
      then(fail(*work->error));
    else
      then(work->id);
  }

  // The file is opened when first needed: a tolva-cli call that keeps no record never touches it.
  void work() {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || status_wanted_ || !queue_.empty(); });
      if (stopping_ && queue_.empty()) return;
    }
    open_database();
    for (;;) {
      std::deque<std::shared_ptr<Work>> batch;
      bool stopping = false;
      {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return stopping_ || !queue_.empty(); };
        // Records that could not be written are tried again now and then.
        if (waiting_.empty())
          wake_.wait(lock, ready);
        else
          wake_.wait_for(lock, kRetryEvery, ready);
        batch.swap(queue_);
        stopping = stopping_;
      }
      // In call order: each run of records written together, then each run of other calls in
      // one transaction.
      for (std::size_t at = 0; at < batch.size();) {
        std::size_t end = at;
        const bool records = batch[at]->entry.has_value();
        while (end < batch.size() && batch[end]->entry.has_value() == records) ++end;
        if (records) {
          for (std::size_t i = at; i < end; ++i) keep_waiting(batch[i]);
          write_waiting();
        } else {
          std::deque<std::shared_ptr<Work>> calls(batch.begin() + static_cast<long>(at),
                                                  batch.begin() + static_cast<long>(end));
          run_calls(calls);
          for (auto& w : calls) answer(w);
        }
        at = end;
      }
      // Records that waited are tried again every kRetryEvery, however busy the store is.
      if (!waiting_.empty() && std::chrono::steady_clock::now() - last_try_ >= kRetryEvery)
        write_waiting();
      if (stopping && batch.empty()) break;
      index_when_idle();
    }
    // Closing: records still waiting get one more, short, chance.
    if (!waiting_.empty() && db_) {
      sqlite3_busy_timeout(db_.get(), kClosingBusyWaitMs);
      write_waiting();
    }
  }

  void keep_waiting(const std::shared_ptr<Work>& work) {
    waiting_.push_back(Waiting{std::move(*work->entry), work});
    if (waiting_.size() > kMostWaiting) {
      Waiting& oldest = waiting_.front();
      if (oldest.work) {
        oldest.work->error = problem_text();
        answer(oldest.work);
      }
      waiting_.pop_front();
      std::lock_guard lock(mutex_);
      ++lost_;
    }
    count_waiting();
  }

  std::string problem_text() {
    std::lock_guard lock(mutex_);
    return off_ ? *off_ : problem_.value_or("the record could not be written");
  }

  // Writes every waiting record in one transaction, oldest first; their calls are answered. When
  // they cannot go in now they stay waiting (their calls answered with the reason), unless the
  // store is off, which gives them up.
  void write_waiting() {
    if (waiting_.empty()) return;
    std::optional<std::string> off;
    bool had_problem = false;
    {
      std::lock_guard lock(mutex_);
      off = off_;
      had_problem = problem_.has_value();
    }
    if (off) {
      give_up_waiting(*off);
      return;
    }
    // While records cannot be written, each try waits for the lock only briefly: the first one
    // waited as long as an upload may, and they are tried again every kRetryEvery.
    last_try_ = std::chrono::steady_clock::now();
    if (had_problem) sqlite3_busy_timeout(db_.get(), kRetryBusyWaitMs);
    struct Restore {
      sqlite3* db;
      bool active;
      ~Restore() {
        if (active) sqlite3_busy_timeout(db, kBusyWaitMs);
      }
    } restore{db_.get(), had_problem};
    sqlite3* db = db_.get();
    try {
      control(begin_, "BEGIN IMMEDIATE");
      try {
        for (auto& w : waiting_) {
          insert_record(db, w.entry);
          if (w.work) w.work->id = sqlite3_last_insert_rowid(db);
        }
        control(commit_, "COMMIT");
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    } catch (const SqlError& e) {
      for (auto& w : waiting_) {
        if (w.work) w.work->id = 0;
      }
      if (is_damage(e.code)) {
        note_damage(e);
        give_up_waiting(problem_text());
        return;
      }
      std::string why = "cannot write " + path_ + ": " + e.text;
      if (!can_wait(e.code)) {
        // Not a state that passes: these records would never go in.
        set_problem(why);
        give_up_waiting(why);
        return;
      }
      for (auto& w : waiting_) {
        if (!w.work) continue;
        w.work->error = why;
        answer(w.work);
        w.work.reset();
      }
      set_problem(why);
      return;
    }
    unindexed_ += waiting_.size();
    for (auto& w : waiting_)
      if (w.work) answer(w.work);
    waiting_.clear();
    set_problem(std::nullopt);
  }

  void give_up_waiting(const std::string& why) {
    for (auto& w : waiting_) {
      if (!w.work) continue;
      w.work->error = why;
      answer(w.work);
    }
    {
      std::lock_guard lock(mutex_);
      lost_ += waiting_.size();
    }
    waiting_.clear();
    set_problem(why);
  }

  // What status() says of writing; the observer hears when records stop or start going in.
  void set_problem(std::optional<std::string> why) {
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      changed = why.has_value() != problem_.has_value();
      problem_ = std::move(why);
      waiting_count_ = waiting_.size();
    }
    if (changed) notify();
  }

  void count_waiting() {
    std::lock_guard lock(mutex_);
    waiting_count_ = waiting_.size();
  }

  void notify() {
    std::function<void()> observer;
    {
      std::lock_guard lock(observer_mutex_);
      observer = observer_;
    }
    if (observer) observer();
  }

  void insert_record(sqlite3* db, const HistoryEntry& e) {
    // Prepared once: every upload writes one.
    Statement& s = prepared(insert_, db,
                            "INSERT INTO uploads (time, front_end, account_id, account_name, "
                            "host, file_path, file_name, size, sha256, success, url, url_viewer, "
                            "medium_url, thumb_url, error, session, key_fingerprint, made, "
                            "expires) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?)");
    s.bind(e.time).bind(e.front_end).bind(e.account_id).bind(e.account_name).bind(e.host);
    s.bind(e.file_path).bind(e.file_name).bind(static_cast<std::int64_t>(e.size));
    s.bind(e.sha256).bind(std::int64_t{e.success ? 1 : 0}).bind(e.url).bind(e.url_viewer);
    s.bind(e.medium_url).bind(e.thumb_url).bind(e.error);
    s.bind(e.session);
    s.bind(e.key_fingerprint).bind(e.made).bind(e.expires);
    s.run();
  }

  // A batch whose commit could not be written now (a full disk) is run once more without the
  // text index's catch-up, so that what only reads (a search among them) still answers.
  void run_calls(std::deque<std::shared_ptr<Work>>& batch) {
    auto failed = run_batch(batch);
    if (!failed || !can_wait(failed->code)) return;
    for (auto& w : batch) w->error.reset();
    index_writes_ = false;
    run_batch(batch);
    index_writes_ = true;
  }

  // Every call of the batch in one transaction, each in a savepoint of its own so that one that
  // fails leaves the others' work in place. Returns the commit's failure.
  std::optional<SqlError> run_batch(std::deque<std::shared_ptr<Work>>& batch) {
    std::optional<std::string> off;
    {
      std::lock_guard lock(mutex_);
      off = off_;
    }
    if (off) {
      for (auto& w : batch) w->error = off;
      return std::nullopt;
    }
    sqlite3* db = db_.get();
    try {
      control(begin_, "BEGIN IMMEDIATE");
    } catch (const SqlError& e) {
      fail_batch(batch, e);
      return std::nullopt;
    }
    // A call alone in its transaction needs no savepoint: its failure rolls the transaction back.
    const bool alone = batch.size() == 1;
    for (auto& w : batch) {
      try {
        if (!alone) control(savepoint_, "SAVEPOINT call");
        try {
          w->body(db);
        } catch (...) {
          if (!alone) {
            control(rollback_to_, "ROLLBACK TO call");
            control(release_, "RELEASE call");
          }
          throw;
        }
        if (!alone) control(release_, "RELEASE call");
      } catch (const SqlError& e) {
        w->error = e.text;
        note_damage(e);
      } catch (const std::bad_alloc&) {
        w->error = "Out of memory";
      }
    }
    if (alone && batch.front()->error) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return std::nullopt;
    }
    try {
      control(commit_, "COMMIT");
    } catch (const SqlError& e) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      fail_batch(batch, e);
      return e;
    }
    return std::nullopt;
  }

  // A statement of the batch's transaction, prepared once: every batch runs a few of them.
  void control(std::optional<Statement>& slot, const char* sql) {
    prepared(slot, db_.get(), sql).run();
  }

  void fail_batch(std::deque<std::shared_ptr<Work>>& batch, const SqlError& e) {
    note_damage(e);
    for (auto& w : batch) w->error = e.text;
  }

  // A damaged file turns the store off for the rest of the run; it is left as it is.
  void note_damage(const SqlError& e) {
    if (!is_damage(e.code)) return;
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      if (!off_) {
        off_ = "The history database is damaged: " + e.text;
        changed = true;
      }
    }
    if (changed) notify();
  }

  void open_database() {
    std::optional<std::string> problem = try_open();
    {
      std::lock_guard lock(mutex_);
      off_ = std::move(problem);
      if (off_) db_.reset();
      opened_ = true;
      opened_cv_.notify_all();
    }
    if (off_) notify();
  }

  std::optional<std::string> try_open() {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    stdfs::path folder = stdfs::path(path_).parent_path();
    if (!folder.empty() && !stdfs::is_directory(folder, ec)) {
      // Another program may make it at the same moment: only its absence afterwards fails.
      stdfs::create_directories(folder, ec);
      if (!stdfs::is_directory(folder))
        return "Cannot create the folder " + folder.string() + ": " + ec.message();
      stdfs::permissions(folder, stdfs::perms::owner_all, ec);  // its records are the user's own
    }
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
      return "Cannot open " + path_ + ": " + text;
    }
    sqlite3* db = db_.get();
    sqlite3_extended_result_codes(db, 1);
    // Closing leaves the write-ahead log as it is instead of copying it into the file with two
    // syncs that the program's end would wait for. Nothing committed is lost by it: the log is
    // part of the database for every reader, the next opening copies it (prepare_database), and
    // its pages reach the disk as the system writes them back, as commits under
    // synchronous = NORMAL do anyway.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // tolva-cli and the window may write at the same time, and other programs may read the file.
    sqlite3_busy_timeout(db, kBusyWaitMs);
    // Programs starting at the same moment meet here: SQLite answers "database is locked" at once,
    // without waiting, where waiting could deadlock (a switch to WAL, a read that would become a
    // write). Each such meeting is tried again after a short pause, for as long as a write waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    std::minstd_rand random(std::random_device{}());
    for (;;) {
      try {
        return prepare_database(db);
      } catch (const SqlError& e) {
        const int primary = e.code & 0xFF;
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) &&
            std::chrono::steady_clock::now() < deadline) {
          sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
          // 5 to 50 ms, drawn at random so that the programs that met do not meet again.
          std::uniform_int_distribution<int> pause(5, 50);
          std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
          continue;
        }
        if (is_damage(e.code))
          return "The history database is damaged: " + path_ + " (" + e.text + ")";
        return "Cannot open " + path_ + ": " + e.text;
      }
    }
  }

  // Checks the open database, keeps it in WAL mode and brings its schema up to date; throws
  // SqlError for a failed step.
  std::optional<std::string> prepare_database(sqlite3* db) {
    // Nothing is written before the file is known to be sound: a damaged one stays as it was.
    {
      Statement check(db, "PRAGMA quick_check(1)");
      if (!check.step() || check.text(0) != "ok")
        return "The history database is damaged: " + path_ + " (" + check.text(0) + ")";
    }
    const std::int64_t version = schema_version(db);
    if (auto problem = unusable_version(path_, version)) return problem;
    {
      Statement wal(db, "PRAGMA journal_mode = WAL");
      if (!wal.step() || wal.text(0) != "wal")
        return "Cannot keep the history database " + path_ + " in WAL mode";
    }
    // A commit reaches the file before its call returns, so a crash of the program loses no
    // committed record; NORMAL leaves the write-ahead log's sync to checkpoints (a power cut
    // may lose the last commits), which keeps a record's cost far below an upload's.
    exec(db, "PRAGMA synchronous = NORMAL");
    // The log that earlier runs left (a connection's close copies nothing) goes into the file
    // now, while the first uploads are still under way, and not inside a commit that records
    // wait for. Passive: a reader that still needs the log keeps it, and what is not copied now
    // is copied by a later checkpoint; only damage found on the way fails the opening.
    int in_log = 0, copied = 0;
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied);
    if (is_damage(rc)) throw_error(db, rc);
    if (version != kSchemaVersion) return migrate(db, path_);
    return std::nullopt;
  }

  const std::string path_;
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_cv_;
  mutable std::condition_variable wake_;
  std::deque<std::shared_ptr<Work>> queue_;
  bool stopping_ = false;
  mutable bool status_wanted_ = false;
  bool opened_ = false;
  std::optional<std::string> off_;
  std::optional<std::string> problem_;  // why records are not being written, while they are not
  std::uint64_t waiting_count_ = 0, lost_ = 0, skipped_count_ = 0;  // as status() tells them
  std::mutex observer_mutex_;
  std::function<void()> observer_;
  // The store's thread's.
  std::deque<Waiting> waiting_;                     // records not written yet, oldest first
  std::chrono::steady_clock::time_point last_try_;  // of writing them
  std::set<std::int64_t> skipped_;                  // ids of stored rows found not valid
  std::vector<std::int64_t> offered_;  // the sessions the last session_previous() offered
  SessionLocks locks_;
  std::size_t unindexed_ = 0;  // records written since the text index was brought up to date
  bool index_writes_ = true;   // false while a batch runs again after its commit failed
  Db db_;
  // The store's thread's, finalised before the connection (declared after it).
  std::optional<Statement> insert_, lookup_, reusable_, sized_;
  std::optional<Statement> begin_, commit_, savepoint_, release_, rollback_to_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::open(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace tolva
