// The history store on SQLite: one connection, owned by the store's own thread.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "schema.h"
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
  bool is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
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

// Stored values are read back strictly too: a row that breaks the record's rules (a file another
// program wrote into) fails the call instead of reaching the page.
HistoryRecord read_record(const Statement& s, int first = 0) {
  auto bad = [] { throw SqlError{SQLITE_CORRUPT, "a stored record is not valid"}; };
  HistoryRecord r;
  r.id = s.integer(first);
  HistoryEntry& e = r.entry;
  e.time = s.integer(first + 1);
  e.front_end = s.text(first + 2);
  if (e.front_end != "window" && e.front_end != "cli") bad();
  e.account_id = s.optional_text(first + 3);
  e.account_name = s.optional_text(first + 4);
  e.host = s.text(first + 5);
  e.file_path = s.text(first + 6);
  e.file_name = s.text(first + 7);
  std::int64_t size = s.integer(first + 8);
  if (size < 0) bad();
  e.size = static_cast<std::uint64_t>(size);
  e.sha256 = s.optional_text(first + 9);
  if (e.sha256 && (e.sha256->size() != 64 ||
                   e.sha256->find_first_not_of("0123456789abcdef") != std::string::npos))
    bad();
  std::int64_t success = s.integer(first + 10);
  if (success != 0 && success != 1) bad();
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

// Brings a database of schema `from` up to date, every step in one transaction.
void migrate(sqlite3* db, std::int64_t from) {
  if (from == kSchemaVersion) return;
  exec(db, "BEGIN IMMEDIATE");
  try {
    for (std::int64_t v = from; v < kSchemaVersion; ++v) {
      exec(db, kMigrations[static_cast<std::size_t>(v)]);
      exec(db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    }
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

class SqliteStore final : public HistoryStore {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {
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
    return {!off_.has_value(), off_, path_};
  }

  Result<std::int64_t> add(const HistoryEntry& e) override {
    return call<std::int64_t>([&](sqlite3* db) {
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
      ++unindexed_;
      return sqlite3_last_insert_rowid(db);
    });
  }

  Result<HistoryPage> list(const HistoryQuery& q) override {
    return call<HistoryPage>([&](sqlite3* db) {
      // Newest first is the order records were written in: the id's. A text of three characters
      // or more is looked up in the trigram index, which hands its matches over newest first, so
      // a page costs its own records however many match. Fixed clauses only; every value is
      // bound.
      const bool indexed = q.text && character_count(*q.text) >= 3;
      if (indexed) catch_up_text_index(db);
      std::string sql = std::string("SELECT ") + prefixed(indexed ? "u." : "") +
                        (indexed ? " FROM uploads_text t JOIN uploads u ON u.id = t.rowid WHERE "
                                   "uploads_text MATCH ?"
                                 : " FROM uploads u WHERE 1");
      if (q.after) sql += indexed ? " AND t.rowid < ?" : " AND u.id < ?";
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
      if (indexed) s.bind(fts_phrase(*q.text));
      if (q.after) s.bind(q.after->id);
      if (q.account_id) s.bind(*q.account_id);
      if (q.from) s.bind(*q.from);
      if (q.to) s.bind(*q.to);
      if (q.success) s.bind(std::int64_t{*q.success ? 1 : 0});
      if (q.text && !indexed)
        for (int column = 0; column < 5; ++column) s.bind(like_pattern(*q.text));
      s.bind(static_cast<std::int64_t>(q.limit + 1));
      HistoryPage page;
      while (s.step()) page.records.push_back(read_record(s));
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
      while (s.step()) out.push_back({s.text(0), s.optional_text(1)});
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
                                  "account_id = ? AND time >= ? ORDER BY time DESC, id DESC LIMIT 1");
      s.bind(sha256).bind(host).bind(*account_id).bind(reuse_since(*account_id, now));
      std::optional<HistoryRecord> found;
      if (s.step()) found = read_record(s);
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
      if (s.step()) found = read_record(s);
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
      Statement prune(db,
                      "DELETE FROM session_rows WHERE session < (SELECT max(session) FROM "
                      "session_rows WHERE session < ?)");
      prune.bind(id).run();
      return id;
    });
  }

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
          Statement which(db, "SELECT max(session) FROM session_rows WHERE session < ?");
          which.bind(session);
          if (!which.step() || which.is_null(0)) return std::nullopt;
          std::int64_t previous = which.integer(0);
          Statement s(db, std::string("SELECT r.file_path, ") + prefixed("u.") +
                              " FROM session_rows r LEFT JOIN uploads u ON u.id = (SELECT max(id) "
                              "FROM uploads WHERE session = r.session AND file_path = r.file_path) "
                              "WHERE r.session = ? ORDER BY r.position");
          s.bind(previous);
          std::vector<SessionRow> rows;
          while (s.step()) {
            SessionRow row{s.text(0), std::nullopt};
            if (!s.is_null(1)) row.record = read_record(s, 1);
            rows.push_back(std::move(row));
          }
          return rows;
        });
  }

  Result<void> forget_previous(std::int64_t session) override {
    return call_void([&](sqlite3* db) {
      Statement(db, "DELETE FROM session_rows WHERE session < ?").bind(session).run();
    });
  }

 private:
  // A call's work, run by the store's thread inside the current batch's transaction.
  struct Work {
    std::function<void(sqlite3*)> body;
    std::optional<std::string> error;
    std::promise<void> done;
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

  // Indexes the records written since the index was last brought up to date, in one statement.
  void catch_up_text_index(sqlite3* db) {
    exec(db, kTextIndexCatchUp);
    unindexed_ = 0;
  }

  // While nothing waits: the index is brought up to date once enough records wait for it, in one
  // transaction for all of them, so that the next search finds little to do.
  void index_when_idle() {
    if (unindexed_ < kIndexBatch) return;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || off_) return;
    }
    try {
      exec(db_.get(), "BEGIN IMMEDIATE");
      catch_up_text_index(db_.get());
      exec(db_.get(), "COMMIT");
    } catch (const SqlError& e) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      note_damage(e);
    }
  }
  static constexpr std::size_t kIndexBatch = 500;

  template <class T, class F>
  Result<T> call(F f) {
    std::optional<T> value;
    auto error = submit([&](sqlite3* db) { value.emplace(f(db)); });
    if (error) return fail(*error);
    return std::move(*value);
  }
  template <class F>
  Result<void> call_void(F f) {
    auto error = submit([&](sqlite3* db) { f(db); });
    if (error) return fail(*error);
    return {};
  }

  // Queues the work and waits until its batch is committed (or it failed).
  std::optional<std::string> submit(std::function<void(sqlite3*)> body) {
    auto work = std::make_shared<Work>();
    work->body = std::move(body);
    auto done = work->done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(work);
    }
    wake_.notify_one();
    done.wait();
    return work->error;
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
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.swap(queue_);
      }
      run_batch(batch);
      for (auto& w : batch) w->done.set_value();
      index_when_idle();
    }
  }

  // Every call of the batch in one transaction, each in a savepoint of its own so that one that
  // fails leaves the others' work in place.
  void run_batch(std::deque<std::shared_ptr<Work>>& batch) {
    std::optional<std::string> off;
    {
      std::lock_guard lock(mutex_);
      off = off_;
    }
    if (off) {
      for (auto& w : batch) w->error = off;
      return;
    }
    sqlite3* db = db_.get();
    try {
      control(begin_, "BEGIN IMMEDIATE");
    } catch (const SqlError& e) {
      return fail_batch(batch, e);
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
      return;
    }
    try {
      control(commit_, "COMMIT");
    } catch (const SqlError& e) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      fail_batch(batch, e);
    }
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
    int primary = e.code & 0xFF;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) return;
    std::lock_guard lock(mutex_);
    if (!off_) off_ = "The history database is damaged: " + e.text;
  }

  void open_database() {
    std::optional<std::string> problem = try_open();
    std::lock_guard lock(mutex_);
    off_ = std::move(problem);
    if (off_) db_.reset();
    opened_ = true;
    opened_cv_.notify_all();
  }

  std::optional<std::string> try_open() {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    stdfs::path folder = stdfs::path(path_).parent_path();
    if (!folder.empty() && !stdfs::is_directory(folder, ec)) {
      if (!stdfs::create_directories(folder, ec) && ec)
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
    sqlite3_busy_timeout(db, 5000);  // tolva-cli and the window may write at the same time
    try {
      // Nothing is written before the file is known to be sound: a damaged one stays as it was.
      {
        Statement check(db, "PRAGMA quick_check(1)");
        if (!check.step() || check.text(0) != "ok")
          return "The history database is damaged: " + path_ + " (" + check.text(0) + ")";
      }
      std::int64_t version = 0;
      {
        Statement s(db, "PRAGMA user_version");
        if (s.step()) version = s.integer(0);
      }
      if (version < 0 || version > kSchemaVersion) {
        return "The history database " + path_ + " was made by a newer version (schema " +
               std::to_string(version) + ")";
      }
      {
        Statement wal(db, "PRAGMA journal_mode = WAL");
        if (!wal.step() || wal.text(0) != "wal")
          return "Cannot keep the history database " + path_ + " in WAL mode";
      }
      // A commit reaches the file before its call returns, so a crash of the program loses no
      // committed record; NORMAL leaves the write-ahead log's sync to checkpoints (a power cut
      // may lose the last commits), which keeps a record's cost far below an upload's.
      exec(db, "PRAGMA synchronous = NORMAL");
      migrate(db, version);
    } catch (const SqlError& e) {
      int primary = e.code & 0xFF;
      if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return "The history database is damaged: " + path_ + " (" + e.text + ")";
      return "Cannot open " + path_ + ": " + e.text;
    }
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
  std::size_t unindexed_ = 0;  // records written since the text index was brought up to date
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
