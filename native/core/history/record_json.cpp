// The record as every history command answers with it; portable (no SQLite here).
#include "iso_time.h"
#include "result_fields.h"
#include "store.h"

namespace tolva {

Json to_json(const HistoryRecord& record) {
  const HistoryEntry& e = record.entry;
  Json out = Json::object();
  out["id"] = record.id;
  out["time"] = iso_time(e.time);
  out["frontEnd"] = e.front_end;
  out["accountId"] = optional_text(e.account_id);
  out["accountName"] = optional_text(e.account_name);
  out["host"] = e.host;
  out["filePath"] = e.file_path;
  out["fileName"] = e.file_name;
  out["size"] = e.size;
  out["sha256"] = optional_text(e.sha256);
  out["success"] = e.success;
  put_result_fields(out, e);
  return out;
}

}  // namespace tolva
