#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "json.h"
#include "os_error.h"

namespace tolva {
namespace {

constexpr const char* kUserRelative = "tolva-uploader/settings.json";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_settings_path() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && (*xdg)[0] == '/') return *xdg + "/" + kUserRelative;
  if (auto home = env("HOME")) return *home + "/.config/" + kUserRelative;
  return std::nullopt;
}

std::optional<std::string> beside_program_path() {
#ifdef __linux__
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return std::nullopt;
  exe.resize(static_cast<std::size_t>(n));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return exe.substr(0, slash + 1) + TOLVA_SETTINGS_BESIDE_PROGRAM;
#else
  return std::nullopt;
#endif
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

Result<std::string> required_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("\"") + key + "\" is missing");
  if (!it->is_string()) return fail(std::string("\"") + key + "\" is not a string");
  std::string text = it->get<std::string>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return fail(std::string("\"") + key + "\" is empty");
  return text;
}

}  // namespace

std::vector<std::string> settings_candidates(const std::optional<std::string>& named_file) {
  if (named_file) return {*named_file};
  std::vector<std::string> out;
  if (auto user = user_settings_path()) out.push_back(*user);
  if (auto beside = beside_program_path()) out.push_back(*beside);
  std::string installed = TOLVA_INSTALLED_SETTINGS;
  if (out.empty() || out.back() != installed) out.push_back(installed);
  return out;
}

Result<GuestSettings> read_settings_file(const std::string& path) {
  auto problem = [&path](const std::string& what) {
    return fail("Guest upload is not configured: settings file " + path + ": " + what);
  };
  std::ifstream in(path, std::ios::binary);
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
    if (exists(path) || candidates.size() == 1) return read_settings_file(path);
  }
  std::string looked;
  for (const auto& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
  return fail("Guest upload is not configured: no settings file found (looked for " + looked + ")");
}

}  // namespace tolva
