// The history database's schema, by version (PRAGMA user_version). A new database runs every step
// from version 0; an older one runs the steps it lacks. Steps are never changed once released:
// a change is a new step.
#pragma once

#include <array>
#include <cstdint>

namespace tolva {

// Emptying the text index with each deleted record; history_clear drops it for a moment to empty
// the index at once.
inline constexpr const char* kTextDeleteTrigger =
    "CREATE TRIGGER uploads_text_delete AFTER DELETE ON uploads BEGIN "
    "INSERT INTO uploads_text (uploads_text, rowid, file_name, url, url_viewer, medium_url, "
    "thumb_url) VALUES ('delete', old.id, old.file_name, old.url, old.url_viewer, old.medium_url, "
    "old.thumb_url); END";

inline constexpr std::array<const char*, 2> kMigrations = {
    // Version 1: the records, newest first by time, found again by content.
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
    "CREATE INDEX uploads_by_time ON uploads (time, id);"
    "CREATE INDEX uploads_by_account ON uploads (account_id, time, id);"
    "CREATE INDEX uploads_by_content ON uploads (sha256, host, account_id, time)"
    " WHERE success = 1;",

    // Version 2: the window's table kept by session, and a trigram index of the file names and
    // addresses for the text search (built from the records already there).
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
    "CREATE VIRTUAL TABLE uploads_text USING fts5 (file_name, url, url_viewer, medium_url,"
    " thumb_url, content = 'uploads', content_rowid = 'id', tokenize = 'trigram');"
    "CREATE TRIGGER uploads_text_insert AFTER INSERT ON uploads BEGIN"
    " INSERT INTO uploads_text (rowid, file_name, url, url_viewer, medium_url, thumb_url)"
    " VALUES (new.id, new.file_name, new.url, new.url_viewer, new.medium_url, new.thumb_url);"
    " END;"
    "CREATE TRIGGER uploads_text_delete AFTER DELETE ON uploads BEGIN"
    " INSERT INTO uploads_text (uploads_text, rowid, file_name, url, url_viewer, medium_url,"
    " thumb_url) VALUES ('delete', old.id, old.file_name, old.url, old.url_viewer,"
    " old.medium_url, old.thumb_url); END;"
    "INSERT INTO uploads_text (uploads_text) VALUES ('rebuild');",
};

inline constexpr std::int64_t kSchemaVersion = static_cast<std::int64_t>(kMigrations.size());

}  // namespace tolva
