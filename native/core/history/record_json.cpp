// The record as every history command answers with it; portable (no SQLite here).
#include "iso_time.h"
#include "store.h"

namespace tolva {
namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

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
  out["url"] = optional_text(e.url);
  out["urlViewer"] = optional_text(e.url_viewer);
  out["mediumUrl"] = optional_text(e.medium_url);
  out["thumbUrl"] = optional_text(e.thumb_url);
  out["error"] = optional_text(e.error);
  return out;
}

}  // namespace tolva
