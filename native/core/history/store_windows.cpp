// The Windows build keeps no history yet: its store is off, and says so.
#include "store.h"

namespace tolva {

std::unique_ptr<HistoryStore> HistoryStore::open(const std::string&) {
  return off("Upload history is not available in the Windows build");
}

}  // namespace tolva
