// Owners of SQLite's handles: a connection closes and a statement is finalised with its owner.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace tolva::sqlite {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

}  // namespace tolva::sqlite
