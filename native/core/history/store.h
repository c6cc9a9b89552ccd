// The upload history: one record per finished upload, kept in an SQLite database (store.cpp), and
// the rows of the window's table, kept so that a closed or crashed window can bring them back.
//
// Every call is carried out by the store's one thread, which owns the connection: writes queued
// together are committed in one transaction, and a call returns once its work is committed. A
// database that cannot be opened or is damaged leaves the store off: status() says why, every call
// fails with that text, and the file is left as it was.
//
// A record that cannot be written now (another program holds the write lock for longer than an
// upload may wait, the disk is full, the folder became read-only) is kept in memory and written
// when the store can write again, within the run; meanwhile status() says that records are not
// being written, and why. A stored row that breaks the record's rules is passed over (and counted
// in status()), never fatal to a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../json.h"
#include "../result.h"

namespace tolva {

// The page's id of the built-in guest account; guest successes older than kGuestReuseDays are
// never reused (the service deletes guest images after three months). An account upload never
// records itself under this id.
inline constexpr const char* kGuestAccountId = "__builtin_guest__";
inline constexpr std::int64_t kGuestReuseDays = 90;

struct HistoryEntry {
  std::int64_t time = 0;  // seconds since 1970, UTC
  std::string front_end;  // "window" or "cli"
  std::optional<std::string> account_id, account_name;
  std::string host;
  std::string file_path, file_name;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // none when the file was not read whole
  bool success = false;
  std::optional<std::string> url, url_viewer, medium_url, thumb_url, error;
  std::optional<std::int64_t> session;  // the window's session; none from tolva-cli
  // What reuse goes by (upload/reuse.h), never shown in a record's JSON: the API key's one-way
  // fingerprint; how the link was made, none when the record is never to be given again (a
  // failure, a success without an http or https image address); for an expiring link, the time
  // by which it may be gone.
  std::optional<std::string> key_fingerprint;
  std::optional<std::string> made;
  std::optional<std::int64_t> expires;
};

struct HistoryRecord {
  std::int64_t id = 0;
  HistoryEntry entry;
};

// {id, time, frontEnd, accountId, accountName, host, filePath, fileName, size, sha256, success,
//  url, urlViewer, mediumUrl, thumbUrl, error}
Json to_json(const HistoryRecord& record);

// A place in the newest-first order (the order records were written in): records after it come
// next.
struct HistoryCursor {
  std::int64_t id = 0;
};

struct HistoryQuery {
  std::optional<HistoryCursor> after;
  std::size_t limit = 100;
  std::optional<std::string> text;  // within the file name or an address, any case
  std::optional<std::string> account_id;
  std::optional<std::int64_t> from, to;  // inclusive
  std::optional<bool> success;
};

struct HistoryPage {
  std::vector<HistoryRecord> records;
  std::optional<HistoryCursor> next;  // none at the end
};

struct HistoryAccount {
  std::string id;
  std::optional<std::string> name;
};

struct HistoryStatus {
  bool enabled = false;    // the database is open and sound
  bool recording = false;  // records are being written (enabled, and the last write went in)
  // Why the store is off, or else why records are not being written; none while both are well.
  std::optional<std::string> error;
  std::string path;
  std::uint64_t waiting = 0;       // records kept in memory until they can be written
  std::uint64_t lost = 0;          // records given up in this run (too many waiting, or the store
                                   // turned off before they could be written)
  std::uint64_t skipped_rows = 0;  // stored rows passed over as not valid, in this run
};

// What a stored success must share with an upload to be given again in its place.
struct ReuseKey {
  std::string host;
  std::string key_fingerprint;
  std::string made;        // made_descriptor() of the upload
  std::string account_id;  // the id the upload records itself under
  // The id an upload with this address and key records when it names no account: a record under
  // it, or an upload under it, is of the same account whatever id the other side has.
  std::string unnamed_account_id;
  bool guest = false;  // a guest upload: only successes younger than kGuestReuseDays count
};

struct SessionRow {
  std::string file_path;
  std::optional<HistoryRecord> record;
};

class HistoryStore {
 public:
  // Opens (creating it and its folder when missing) or brings up to date the database at `path`.
  // Never fails: a store that could not open is off, with the reason in status().
  static std::unique_ptr<HistoryStore> open(const std::string& path);
  // A store that is off from the start, for a build or a place that keeps no history.
  static std::unique_ptr<HistoryStore> off(std::string reason);

  virtual ~HistoryStore() = default;

  virtual HistoryStatus status() const = 0;
  // Begins opening the database now, on the store's thread, without waiting for it: for a caller
  // that will write soon, so that the opening's check overlaps other work. Never waits.
  virtual void prepare() {}
  // `changed` is called (on the store's thread) whenever what status() says about recording
  // changes: the store found off as it opened, a record could not be written, or the records
  // kept waiting have all been written. None: no calls. A store that keeps nothing never calls.
  virtual void on_status_change(std::function<void()> changed) { (void)changed; }

  // Writes one record; returns its id once committed. A failure means that it was not written
  // now: it is kept and written later when the store can (status() then says so), unless the
  // store is off.
  virtual Result<std::int64_t> add(const HistoryEntry& entry) = 0;
  // add() without waiting: `committed` gets what add() would return, once it is known, on the
  // store's thread (or at once, on this one, for a store that keeps nothing), and must only hand
  // work on.
  virtual void add_then(const HistoryEntry& entry,
                        std::function<void(Result<std::int64_t>)> committed) {
    committed(add(entry));
  }
  virtual Result<HistoryPage> list(const HistoryQuery& query) = 0;
  virtual Result<std::vector<HistoryAccount>> accounts() = 0;
  virtual Result<std::uint64_t> remove(const std::vector<std::int64_t>& ids) = 0;
  virtual Result<std::uint64_t> clear() = 0;
  // The newest success for this content on this host for this account (guest: not older than
  // kGuestReuseDays before `now`), however it was made: what history_lookup answers. Uploads go
  // by reusable() instead.
  virtual Result<std::optional<HistoryRecord>> lookup(const std::string& sha256,
                                                      const std::string& host,
                                                      const std::optional<std::string>& account_id,
                                                      std::int64_t now) = 0;
  // The newest success for this content that may be given again for an upload of `key` at `now`:
  // the same host, key fingerprint and way of making (`made`), the same account (or either side
  // named none), not expired, a guest's younger than kGuestReuseDays. Records without a `made`
  // never are.
  virtual Result<std::optional<HistoryRecord>> reusable(const std::string& sha256,
                                                        const ReuseKey& key, std::int64_t now) = 0;
  // Whether any success that reusable() could give has this size: when none has, no content is
  // the same, and the file need not be read for its digest first.
  virtual Result<bool> any_reusable_of_size(std::uint64_t size, const ReuseKey& key,
                                            std::int64_t now) = 0;

  // A new window session, held by this process (session_locks.h) until end_session() or its end.
  virtual Result<std::int64_t> begin_session(std::int64_t now) = 0;
  // The session's window has gone (its page was lost): another window, or this one's next page,
  // may now offer its rows. Never waits for the store's thread.
  virtual void end_session(std::int64_t session) { (void)session; }
  // Appends `add`, drops every row whose path is in `remove`, or (first) empties the table.
  virtual Result<void> session_rows(std::int64_t session, const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove, bool clear) = 0;
  // The rows of every session other than `session` whose window has ended (no process holds it),
  // oldest session first, each in table order with the newest record its own window wrote for its
  // path (a path in several of them once, from the newest); none when there is no such session.
  // Those sessions are held by this process from then on, so that no other window offers them
  // too, until forget_previous() drops them (or the process ends: they are offered again).
  // A running window's rows are never offered.
  virtual Result<std::optional<std::vector<SessionRow>>> session_previous(std::int64_t session) = 0;
  // Drops the rows of the sessions the last session_previous() offered.
  virtual Result<void> forget_previous(std::int64_t session) = 0;
};

// $XDG_DATA_HOME/com.tolva.uploader/history.sqlite3 style: the database's name in a data folder.
inline constexpr const char* kHistoryFileName = "history.sqlite3";

}  // namespace tolva
