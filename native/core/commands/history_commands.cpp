#include "history_commands.h"

#include <ctime>
#include <limits>

#include "../args.h"
#include "../history/history.h"
#include "../history/iso_time.h"

namespace tolva {
namespace {

constexpr const char* kNotKept = "Upload history is not kept by this program";
constexpr const char* kNoSession = "Only the window keeps a table of rows";

// A member that may be absent or null (nothing), else of the one type asked for.
const Json* present(const ArgDecoder& d, std::string_view key) {
  const Json* member = d.find(key);
  return (member == nullptr || member->is_null()) ? nullptr : member;
}

Result<std::optional<bool>> optional_bool(const ArgDecoder& d, std::string_view key) {
  const Json* m = present(d, key);
  if (!m) return std::optional<bool>();
  if (!m->is_boolean()) return d.wrong_type(key, *m, "a boolean");
  return std::optional<bool>(m->get<bool>());
}

Result<std::optional<std::int64_t>> optional_time(const ArgDecoder& d, std::string_view key,
                                                  bool round_up) {
  const Json* m = present(d, key);
  if (!m) return std::optional<std::int64_t>();
  constexpr const char* kExpected = "an ISO 8601 UTC time such as 2026-12-19T13:00:05Z";
  if (!m->is_string()) return d.wrong_type(key, *m, kExpected);
  auto time = parse_iso_time(m->get<std::string>(), round_up);
  if (!time) return d.invalid(key, std::string("expected ") + kExpected);
  return std::optional<std::int64_t>(*time);
}

// Opaque to the page: the id of the last record of the page before.
std::string cursor_text(const HistoryCursor& c) {
  return std::to_string(c.id);
}

Result<std::optional<HistoryCursor>> decode_cursor(const ArgDecoder& d) {
  const Json* m = present(d, "cursor");
  if (!m) return std::optional<HistoryCursor>();
  if (!m->is_string()) return d.wrong_type("cursor", *m, "a cursor from history_list");
  const std::string& text = m->get_ref<const std::string&>();
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
    return d.invalid("cursor", "not a cursor from history_list");
  return std::optional<HistoryCursor>(HistoryCursor{std::stoll(text)});
}

template <class T, class U>
bool take(Result<T> decoded, U& target, std::optional<Error>& error) {
  if (error) return false;
  if (!decoded) {
    error = std::move(decoded).take_error();
    return false;
  }
  target = std::move(decoded).value();
  return true;
}

Result<HistoryQuery> decode_list_args(const Json& args) {
  ArgDecoder d("history_list", args);
  HistoryQuery q;
  std::optional<Error> error;
  take(decode_cursor(d), q.after, error);
  if (!error) {
    if (const Json* m = present(d, "limit")) {
      constexpr const char* kExpected = "a whole number from 1 to 500";
      if (!m->is_number_integer() || m->get<std::int64_t>() < 1 || m->get<std::int64_t>() > 500)
        error = d.wrong_type("limit", *m, kExpected);
      else
        q.limit = static_cast<std::size_t>(m->get<std::int64_t>());
    }
  }
  take(d.optional_string("text"), q.text, error);
  if (q.text && q.text->empty()) q.text.reset();
  take(d.optional_string("accountId"), q.account_id, error);
  take(optional_time(d, "from", true), q.from, error);
  take(optional_time(d, "to", false), q.to, error);
  take(optional_bool(d, "success"), q.success, error);
  if (error) return std::move(*error);
  return q;
}

Result<std::vector<std::int64_t>> decode_ids(const Json& args) {
  ArgDecoder d("history_delete", args);
  auto member = d.require("ids");
  if (!member) return std::move(member).take_error();
  const Json& list = **member;
  constexpr const char* kExpected = "an array of record ids";
  if (!list.is_array()) return d.wrong_type("ids", list, kExpected);
  std::vector<std::int64_t> ids;
  for (const Json& id : list) {
    // A whole number that fits a record id; JSON from C++ may hold it signed.
    bool fits = id.is_number_unsigned()
                    ? id.get<std::uint64_t>() <=
                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    : id.is_number_integer();
    if (!fits) return d.wrong_type("ids", list, kExpected);
    ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

struct LookupArgs {
  std::string sha256, host;
  std::optional<std::string> account_id;
};

Result<LookupArgs> decode_lookup_args(const Json& args) {
  ArgDecoder d("history_lookup", args);
  LookupArgs out;
  std::optional<Error> error;
  take(d.string("sha256"), out.sha256, error);
  if (!error && (out.sha256.size() != 64 ||
                 out.sha256.find_first_not_of("0123456789abcdef") != std::string::npos))
    error = d.invalid("sha256", "expected 64 lower-case hex digits");
  take(d.string("host"), out.host, error);
  take(d.optional_string("accountId"), out.account_id, error);
  if (error) return std::move(*error);
  return out;
}

struct SessionRowsArgs {
  std::vector<std::string> add, remove;
  bool clear = false;
};

Result<SessionRowsArgs> decode_session_rows_args(const Json& args) {
  ArgDecoder d("session_rows", args);
  SessionRowsArgs out;
  std::optional<Error> error;
  if (present(d, "add")) take(d.string_list("add"), out.add, error);
  if (present(d, "remove")) take(d.string_list("remove"), out.remove, error);
  std::optional<bool> clear;
  take(optional_bool(d, "clear"), clear, error);
  out.clear = clear.value_or(false);
  if (error) return std::move(*error);
  return out;
}

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

Json status_json(const HistoryStatus& status) {
  Json out = Json::object();
  out["enabled"] = status.enabled;
  out["recording"] = status.recording;
  out["error"] = status.error ? Json(*status.error) : Json(nullptr);
  out["path"] = status.path;
  out["waiting"] = status.waiting;
  out["lost"] = status.lost;
  out["skippedRows"] = status.skipped_rows;
  return out;
}

void install_history_commands(CommandTable& table, Services& services) {
  // The history's store, or the reason there is none, for each command.
  auto store = [&services]() -> Result<HistoryStore*> {
    if (!services.history) return fail(ErrorCode::history_unavailable, kNotKept);
    HistoryStore& s = services.history->store();
    HistoryStatus status = s.status();
    if (!status.enabled)
      return fail(ErrorCode::history_unavailable, status.error.value_or(kNotKept));
    return &s;
  };
  auto session = [&services, store]() -> Result<std::int64_t> {
    auto s = store();
    if (!s) return std::move(s).take_error();
    auto id = services.history->session();
    if (!id) return fail(ErrorCode::history_unavailable, kNoSession);
    return *id;
  };

  table.add_blocking("history_status", [&services](const Json&) -> Result<Json> {
    if (!services.history) {
      HistoryStatus none;
      none.error = kNotKept;
      return status_json(none);
    }
    return status_json(services.history->store().status());
  });

  table.add_blocking("history_list", [store](const Json& raw) -> Result<Json> {
    auto query = decode_list_args(raw);
    if (!query) return std::move(query).take_error();
    auto s = store();
    if (!s) return std::move(s).take_error();
    auto page = (*s)->list(*query);
    if (!page) return std::move(page).take_error();
    Json records = Json::array();
    for (const HistoryRecord& r : page->records) records.push_back(to_json(r));
    Json out = Json::object();
    out["records"] = std::move(records);
    out["nextCursor"] = page->next ? Json(cursor_text(*page->next)) : Json(nullptr);
    return out;
  });

  table.add_blocking("history_accounts", [store](const Json&) -> Result<Json> {
    auto s = store();
    if (!s) return std::move(s).take_error();
    auto accounts = (*s)->accounts();
    if (!accounts) return std::move(accounts).take_error();
    Json out = Json::array();
    for (const HistoryAccount& a : *accounts)
      out.push_back(Json{{"accountId", a.id}, {"accountName", a.name ? Json(*a.name) : Json()}});
    return out;
  });

  table.add_blocking("history_delete", [store](const Json& raw) -> Result<Json> {
    auto ids = decode_ids(raw);
    if (!ids) return std::move(ids).take_error();
    auto s = store();
    if (!s) return std::move(s).take_error();
    auto deleted = (*s)->remove(*ids);
    if (!deleted) return std::move(deleted).take_error();
    return Json{{"deleted", *deleted}};
  });

  table.add_blocking("history_clear", [store](const Json&) -> Result<Json> {
    auto s = store();
    if (!s) return std::move(s).take_error();
    auto deleted = (*s)->clear();
    if (!deleted) return std::move(deleted).take_error();
    return Json{{"deleted", *deleted}};
  });

  table.add_blocking("history_lookup", [store](const Json& raw) -> Result<Json> {
    auto args = decode_lookup_args(raw);
    if (!args) return std::move(args).take_error();
    auto s = store();
    if (!s) return std::move(s).take_error();
    auto found = (*s)->lookup(args->sha256, args->host, args->account_id, now());
    if (!found) return std::move(found).take_error();
    return *found ? to_json(**found) : Json(nullptr);
  });

  table.add_blocking("session_rows", [store, session](const Json& raw) -> Result<Json> {
    auto args = decode_session_rows_args(raw);
    if (!args) return std::move(args).take_error();
    auto id = session();
    if (!id) return std::move(id).take_error();
    auto done = (*store())->session_rows(*id, args->add, args->remove, args->clear);
    if (!done) return std::move(done).take_error();
    return Json(nullptr);
  });

  table.add_blocking("session_previous", [store, session](const Json&) -> Result<Json> {
    auto id = session();
    if (!id) return std::move(id).take_error();
    auto rows = (*store())->session_previous(*id);
    if (!rows) return std::move(rows).take_error();
    if (!*rows) return Json(nullptr);
    Json list = Json::array();
    for (const SessionRow& row : **rows) {
      list.push_back(Json{{"filePath", row.file_path},
                          {"record", row.record ? to_json(*row.record) : Json()}});
    }
    return Json{{"rows", std::move(list)}};
  });

  table.add_blocking("session_forget", [store, session](const Json&) -> Result<Json> {
    auto id = session();
    if (!id) return std::move(id).take_error();
    auto done = (*store())->forget_previous(*id);
    if (!done) return std::move(done).take_error();
    return Json(nullptr);
  });
}

}  // namespace tolva
