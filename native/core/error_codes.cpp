/*
 * Translates error codes to and from their contract names and writes them into JSON answers. One
 * constant table serves the lookups in both directions and the list of codes, so an entry added
 * there reaches all three. The JSON side builds on the lookup by code: put_error_code adds the
 * name and, when there are any, the parameters.
 */
#include <array>
#include <utility>

#include "json.h"
#include "result.h"

namespace tolva {
namespace {

using Entry = std::pair<ErrorCode, std::string_view>;

// The names are a contract (docs/host-api.md): answers carry them, the page translates them and
// scripts decide by them.
constexpr std::array kNames{
    Entry{ErrorCode::other, "other"},
    Entry{ErrorCode::internal, "internal"},
    Entry{ErrorCode::args_invalid, "args.invalid"},
    Entry{ErrorCode::command_unknown, "command.unknown"},
    Entry{ErrorCode::op_not_permitted, "op.notPermitted"},
    Entry{ErrorCode::op_not_available, "op.notAvailable"},
    Entry{ErrorCode::file_missing, "file.missing"},
    Entry{ErrorCode::file_not_regular, "file.notRegular"},
    Entry{ErrorCode::file_too_large, "file.tooLarge"},
    Entry{ErrorCode::file_unreadable, "file.unreadable"},
    Entry{ErrorCode::file_not_image, "file.notImage"},
    Entry{ErrorCode::file_changed, "file.changedWhileSent"},
    Entry{ErrorCode::location_not_removed, "location.notRemoved"},
    Entry{ErrorCode::export_failed, "export.failed"},
    Entry{ErrorCode::keys_failed, "keys.failed"},
    Entry{ErrorCode::history_unavailable, "history.unavailable"},
    Entry{ErrorCode::settings_guest, "settings.guest"},
    Entry{ErrorCode::address_not_allowed, "address.notAllowed"},
    Entry{ErrorCode::source_refused, "source.refused"},
    Entry{ErrorCode::proxy_settings, "proxy.settings"},
    Entry{ErrorCode::proxy_resolve, "proxy.resolve"},
    Entry{ErrorCode::proxy_refused, "proxy.refused"},
    Entry{ErrorCode::network_resolve, "network.resolve"},
    Entry{ErrorCode::network_connect, "network.connect"},
    Entry{ErrorCode::network_tls, "network.tls"},
    Entry{ErrorCode::network_timeout_connect, "network.timeout.connect"},
    Entry{ErrorCode::network_timeout_stall, "network.timeout.stall"},
    Entry{ErrorCode::network_timeout_total, "network.timeout.total"},
    Entry{ErrorCode::network_reset, "network.reset"},
    Entry{ErrorCode::network_other, "network.other"},
    Entry{ErrorCode::redirect_refused, "redirect.refused"},
    Entry{ErrorCode::http_status, "http.status"},
    Entry{ErrorCode::answer_not_json, "answer.notJson"},
    Entry{ErrorCode::answer_too_large, "answer.tooLarge"},
    Entry{ErrorCode::service_error, "answer.serviceError"},
    Entry{ErrorCode::service_busy, "service.busy"},
    Entry{ErrorCode::cancelled, "cancelled"},
};

}  // namespace

// A name can't be derived from its enumerator (service_error is "answer.serviceError"), hence the
// scan of the table. The view points at a string literal, so it stays valid for the whole run.
std::string_view error_code_name(ErrorCode code) {
  for (const auto& [c, name] : kNames)
    if (c == code) return name;
  // Reached by a code with no table entry, which then looks the same as ErrorCode::other to
  // whoever reads the answer.
  return "other";
}

// The match is exact: "file.missing" gives file_missing, "File.Missing" gives false. On false
// `code` is left as it was, so check the answer before using it.
bool error_code_from_name(std::string_view name, ErrorCode& code) {
  for (const auto& [c, n] : kNames) {
    if (n == name) {
      code = c;
      return true;
    }
  }
  return false;
}

const std::vector<ErrorCode>& all_error_codes() {
  // Built on the first call, in table order, and once even when threads race to it; later calls
  // share the same vector.
  static const std::vector<ErrorCode> all = [] {
    std::vector<ErrorCode> codes;
    for (const auto& entry : kNames) codes.push_back(entry.first);
    return codes;
  }();
  return all;
}

// An integer stays a JSON number and text a JSON string. When two parameters share a name, the
// later one wins.
Json error_params_json(const std::vector<ErrorParam>& params) {
  Json out = Json::object();
  for (const ErrorParam& p : params) {
    if (const auto* number = std::get_if<std::int64_t>(&p.value))
      out[p.name] = *number;
    else
      out[p.name] = std::get<std::string>(p.value);
  }
  return out;
}

void put_error_code(Json& out, ErrorCode code, const std::vector<ErrorParam>& params) {
  out["errorCode"] = std::string(error_code_name(code));
  // Left out when empty, so a reader must take a missing errorParams as no parameters.
  if (!params.empty()) out["errorParams"] = error_params_json(params);
}

}  // namespace tolva
