/*
 * Finds the guest upload settings and turns the first usable place into a checked pair of texts.
 * The candidate list is built without touching the listed files here; loading then walks it in
 * order and hands one path to the reader. The reader parses the whole file and returns either both
 * values or a single failure, so a half-filled result never leaves it.
 */
#include "settings.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fs/settings_locations.h"
#include "json.h"
#include "os_error.h"

namespace tolva {
namespace {

Result<std::string> required_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("\"") + key + "\" is missing");
  if (!it->is_string()) return fail(std::string("\"") + key + "\" is not a string");
  std::string text = it->get<std::string>();
  // Text of nothing but blanks counts as empty, yet accepted text is returned untrimmed: " k "
  // keeps both spaces.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return fail(std::string("\"") + key + "\" is empty");
  return text;
}

}  // namespace

std::vector<std::string> settings_candidates(const std::optional<std::string>& named_file) {
  if (named_file) return {*named_file};
  std::vector<std::string> out;
  if (auto user = fs::user_settings_file()) out.push_back(*user);
  if (auto beside = fs::settings_beside_program()) out.push_back(*beside);
  auto installed = fs::installed_settings_file();
  // Compares only with the last entry and only as text, so the same file spelled differently is
  // listed twice.
  if (installed && (out.empty() || out.back() != *installed)) out.push_back(*installed);
  return out;
}

Result<GuestSettings> read_settings_file(const std::string& path) {
  // Every failure below leaves with the settings_guest code; from an inner failure only the text
  // is kept.
  auto problem = [&path](const std::string& what) {
    return fail(ErrorCode::settings_guest,
                "Guest upload is not configured: settings file " + path + ": " + what);
  };
  // The path is UTF-8 text; on Windows the stream then opens it by its wide-character name.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return problem(os_error_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return problem(os_error_text(errno));
  auto parsed = parse_json_strict(text);
  if (!parsed) return problem(parsed.error());
  if (!parsed->is_object()) return problem("not a JSON object");
  auto url = required_text(*parsed, "guestUploadUrl");
  if (!url) return problem(url.error());
  auto key = required_text(*parsed, "guestApiKey");
  if (!key) return problem(key.error());
  return GuestSettings{std::move(url).value(), std::move(key).value()};
}

Result<GuestSettings> load_guest_settings(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    // An existing but unusable file ends the search: later candidates are not tried in its place.
    if (fs::exists(path) || candidates.size() == 1) return read_settings_file(path);
  }
  std::string looked;
  for (const auto& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
  return fail(ErrorCode::settings_guest,
              "Guest upload is not configured: no settings file found (looked for " + looked + ")");
}

}  // namespace tolva
