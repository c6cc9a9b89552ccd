// The history database's schema, by version (PRAGMA user_version). A new database runs every step
// from version 0; an older one runs the steps it lacks. Steps are never changed once released:
// a change is a new step.
#pragma once

#include <array>
#include <cstdint>

namespace tolva {

// The text index: one row per record, its file name and each of its addresses in a column of its
// own (an address equal to `url` left empty), so that a search matches within one field and never
// across two. It is filled in bulk (kTextIndexCatchUp) rather than by a trigger: an index row
// written in each record's own transaction would cost more than the record itself.
inline constexpr const char* kTextIndexTable =
    "CREATE VIRTUAL TABLE uploads_text USING fts5 (file_name, url, url_viewer, medium_url,"
    " thumb_url, tokenize = 'trigram')";
inline constexpr const char* kTextDeleteTrigger =
    "CREATE TRIGGER uploads_text_delete AFTER DELETE ON uploads BEGIN "
    "DELETE FROM uploads_text WHERE rowid = old.id; END";
// Every record above the newest one indexed is not indexed yet (ids only grow past the largest).
inline constexpr const char* kTextIndexCatchUp =
    "INSERT INTO uploads_text (rowid, file_name, url, url_viewer, medium_url, thumb_url)"
    " SELECT id, file_name, url,"
    " CASE WHEN url_viewer IS NOT url THEN url_viewer END,"
    " CASE WHEN medium_url IS NOT url THEN medium_url END,"
    " CASE WHEN thumb_url IS NOT url THEN thumb_url END"
    " FROM uploads WHERE id > coalesce((SELECT rowid FROM uploads_text ORDER BY rowid DESC LIMIT "
    "1),"
    " 0)";

// To add a step: append its statements as the last element (the array's size is the schema's
// version), give the tables and columns it adds to read_record() and the statements that need
// them, and add the version before it to the migration test's databases (it makes each earlier
// version from these same steps). Every step runs in the one transaction of the upgrade.
inline constexpr std::array<const char*, 5> kMigrations = {
    // Version 1: the records (newest first by id: they are written as uploads finish), found
    // again by content.
    "CREATE TABLE uploads ("
    " id INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL,"
    " front_end TEXT NOT NULL,"
    " account_id TEXT,"
    " account_name TEXT,"
    " host TEXT NOT NULL,"
    " file_path TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " sha256 TEXT,"
    " success INTEGER NOT NULL,"
    " url TEXT, url_viewer TEXT, medium_url TEXT, thumb_url TEXT,"
    " error TEXT);"
    "CREATE INDEX uploads_by_account ON uploads (account_id, id);"
    "CREATE INDEX uploads_by_content ON uploads (sha256, host, account_id, time)"
    " WHERE success = 1;",

    // Version 2: the window's table kept by session, and a trigram index of the file names and
    // addresses for the text search (the records already there are indexed by the first search).
    "ALTER TABLE uploads ADD COLUMN session INTEGER;"
    "CREATE INDEX uploads_by_session ON uploads (session, file_path, id)"
    " WHERE session IS NOT NULL;"
    "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, started INTEGER NOT NULL);"
    "CREATE TABLE session_rows ("
    " session INTEGER NOT NULL,"
    " position INTEGER NOT NULL,"
    " file_path TEXT NOT NULL,"
    " PRIMARY KEY (session, position)) WITHOUT ROWID;"
    "CREATE INDEX session_rows_by_path ON session_rows (session, file_path);"
    "CREATE VIRTUAL TABLE uploads_text USING fts5 (text, tokenize = 'trigram');"
    "CREATE TRIGGER uploads_text_delete AFTER DELETE ON uploads BEGIN"
    " DELETE FROM uploads_text WHERE rowid = old.id; END;",

    // Version 3: the successes by size, so that an upload asks whether any success of its file's
    // size is there for its host and account before it reads the whole file for its digest.
    "CREATE INDEX uploads_by_size ON uploads (host, account_id, size, time) WHERE success = 1;",

    // Version 4: how each success was made, so that only a link made the same way is given
    // again: the API key's one-way fingerprint, the request's shape (made: NULL for a record that
    // is never given again, every record written before this version among them) and the time
    // by which an expiring link may be gone. The lookups by size and by content go by key.
    "ALTER TABLE uploads ADD COLUMN key_fingerprint TEXT;"
    "ALTER TABLE uploads ADD COLUMN made TEXT;"
    "ALTER TABLE uploads ADD COLUMN expires INTEGER;"
    "DROP INDEX uploads_by_size;"
    "CREATE INDEX uploads_by_reuse ON uploads (sha256, host, key_fingerprint, time)"
    " WHERE made IS NOT NULL;"
    "CREATE INDEX uploads_by_reuse_size ON uploads (host, key_fingerprint, size)"
    " WHERE made IS NOT NULL;",

    // Version 5: the text index by field (a search matched across the line breaks that joined
    // them); made again empty, and filled by the next search.
    "DROP TRIGGER uploads_text_delete;"
    "DROP TABLE uploads_text;"
    "CREATE VIRTUAL TABLE uploads_text USING fts5 (file_name, url, url_viewer, medium_url,"
    " thumb_url, tokenize = 'trigram');"
    "CREATE TRIGGER uploads_text_delete AFTER DELETE ON uploads BEGIN"
    " DELETE FROM uploads_text WHERE rowid = old.id; END;",
};

inline constexpr std::int64_t kSchemaVersion = static_cast<std::int64_t>(kMigrations.size());

}  // namespace tolva
