// Which window sessions are still running. A window holds a lock on its session for as long as it
// runs (the system lets it go when the process ends, however it ends), so another window can tell
// a table that a running window still shows from one that a closed or crashed window left behind.
//
// The locks are byte-range locks on one file beside the database, one byte per session id, taken
// on an open file description of this object's own: a process sees its own locks as free, and
// they are let go by release() or when the process ends. POSIX only, as the SQLite store is.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "../fs/unique_fd.h"
#include "../result.h"

namespace tolva {

class SessionLocks {
 public:
  explicit SessionLocks(std::string path) : path_(std::move(path)) {}

  // Takes session `id`'s lock for this process: true once it is held here (it was free or already
  // this process's), false while another process holds it.
  Result<bool> take(std::int64_t id);
  // Lets the lock go, so that another process (or this one's next page) may take it.
  void release(std::int64_t id);

 private:
  Result<int> file();  // with mutex_ held

  std::string path_;
  std::mutex mutex_;  // any thread may release
  fs::UniqueFd fd_;
};

}  // namespace tolva
