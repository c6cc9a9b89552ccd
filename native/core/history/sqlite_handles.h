// Owners of SQLite's handles: a connection closes and a statement is finalised with its owner.
#pragma once

#include <sqlite3.h>

#include "../c_handle.h"

namespace tolva::sqlite {

using Db = CHandle<sqlite3, sqlite3_close_v2>;
using Stmt = CHandle<sqlite3_stmt, sqlite3_finalize>;

}  // namespace tolva::sqlite
