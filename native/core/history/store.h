// The upload history: one record per finished upload, kept in an SQLite database (store.cpp), and
// the rows of the window's table, kept so that a closed or crashed window can bring them back.
//
// Every call is carried out by the store's one thread, which owns the connection: writes queued
// together are committed in one transaction, and a call returns once its work is committed. A
// database that cannot be opened or is damaged leaves the store off: status() says why, every call
// fails with that text, and the file is left as it was.
#pragma once

#include <cstdint>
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
  bool enabled = false;
  std::optional<std::string> error;
  std::string path;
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

  // Writes one record; returns its id once committed.
  virtual Result<std::int64_t> add(const HistoryEntry& entry) = 0;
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

  // A new window session. The rows of older sessions are dropped, except those of the newest one
  // that has rows: that one is the previous window's table until forget_previous().
  virtual Result<std::int64_t> begin_session(std::int64_t now) = 0;
  // Appends `add`, drops every row whose path is in `remove`, or (first) empties the table.
  virtual Result<void> session_rows(std::int64_t session, const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove, bool clear) = 0;
  // The previous window's rows in table order, each with the newest record that window wrote for
  // its path; none when there is no such window.
  virtual Result<std::optional<std::vector<SessionRow>>> session_previous(std::int64_t session) = 0;
  virtual Result<void> forget_previous(std::int64_t session) = 0;
};

// $XDG_DATA_HOME/com.tolva.uploader/history.sqlite3 style: the database's name in a data folder.
inline constexpr const char* kHistoryFileName = "history.sqlite3";

}  // namespace tolva
