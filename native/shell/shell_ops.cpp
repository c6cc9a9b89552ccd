// The shell's op table: every operation of the permission set that this shell provides, and the
// commands it answers itself, each with the operation of the set that allows it and its handler.
// Handlers get the call's arguments as a decoder (core/args.h) whose failure texts name the call
// as the page named it, and answer through `reply`, now or later.
#include <optional>
#include <utility>

#include "permissions.h"
#include "shell.h"

namespace tolva::shell {
namespace {

Json paths_answer(std::vector<std::string> paths, bool several) {
  if (paths.empty()) return nullptr;
  if (!several) return paths.front();
  return Json(std::move(paths));
}

// {name: string, extensions: [string]}, or nothing for an absent or null member.
Result<std::optional<FileFilter>> optional_filter(const ArgDecoder& d, std::string_view key) {
  const Json* member = d.find(key);
  if (member == nullptr || member->is_null()) return std::optional<FileFilter>{};
  if (!member->is_object()) return d.wrong_type(key, *member, "an object");
  FileFilter filter;
  auto name = member->find("name");
  if (name != member->end() && !name->is_null()) {
    if (!name->is_string()) return d.invalid(key, "`name` must be a string");
    filter.name = name->get<std::string>();
  }
  auto extensions = member->find("extensions");
  if (extensions == member->end() || !extensions->is_array())
    return d.invalid(key, "`extensions` must be an array of strings");
  for (const Json& ext : *extensions) {
    if (!ext.is_string()) return d.invalid(key, "`extensions` must be an array of strings");
    filter.extensions.push_back(ext.get<std::string>());
  }
  return std::optional<FileFilter>{std::move(filter)};
}

// true or false, nothing else: the page's answers about closing say it outright.
Result<bool> flag(const ArgDecoder& d, std::string_view key) {
  const Json* member = d.find(key);
  if (member == nullptr || !member->is_boolean()) return d.invalid(key, "expected a boolean");
  return member->get<bool>();
}

// The paths of a shell command, in that command's words.
Result<std::vector<std::string>> string_array(const ArgDecoder& d, std::string_view key) {
  const Json* member = d.find(key);
  if (member == nullptr) return d.invalid(key, "missing");
  if (!member->is_array()) return d.invalid(key, "expected an array of strings");
  std::vector<std::string> out;
  for (const Json& item : *member) {
    if (!item.is_string()) return d.invalid(key, "expected an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

constexpr auto kOp = ShellOp::Kind::op;
constexpr auto kCommand = ShellOp::Kind::command;

}  // namespace

// A friend of Shell: the handlers reach the backend's hooks and the shell's own state.
std::span<const ShellOp> shell_ops() {
  using D = const ArgDecoder&;
  static const ShellOp ops[] = {
      // The application.
      {kOp, "app:name", "app:name",
       [](Shell& s, D, Reply& r) { r(Json(s.config().app.product_name)); }},
      {kOp, "app:version", "app:version",
       [](Shell& s, D, Reply& r) { r(Json(s.config().app.version)); }},
      {kOp, "app:identifier", "app:identifier",
       [](Shell& s, D, Reply& r) { r(Json(s.config().app.identifier)); }},
      {kOp, "app:supportsMultipleWindows", "app:supportsMultipleWindows",
       [](Shell&, D, Reply& r) { r(Json(false)); }},
      {kOp, "app:shellVersion", "app:shellVersion",
       [](Shell& s, D, Reply& r) { r(Json(s.shell_version_impl())); }},
      {kOp, "app:dataFolders", "app:dataFolders",
       [](Shell& s, D, Reply& r) { r(s.data_folders_impl()); }},

      // The desktop's part of the app group: opened paths, the guarded close, notifications.
      {kOp, "app:openedPaths", "app:openedPaths",
       [](Shell& s, D, Reply& r) {
         s.page_takes_opened_ = true;
         Json paths(std::move(s.opened_));
         s.opened_.clear();
         r(std::move(paths));
       }},
      {kOp, "app:guardClose", "app:guardClose",
       [](Shell& s, D d, Reply& r) {
         auto guard = flag(d, "guard");
         if (!guard) return r(std::move(guard).take_error());
         s.close_guarded_ = *guard;
         r(Json(nullptr));
       }},
      {kOp, "app:answerClose", "app:answerClose",
       [](Shell& s, D d, Reply& r) {
         auto quit = flag(d, "quit");
         if (!quit) return r(std::move(quit).take_error());
         // The page closes the window only as the user asked it to.
         if (!s.close_waiting_) return r(fail("no close request is waiting"));
         s.close_waiting_ = false;
         r(Json(nullptr));
         if (*quit) s.quit_impl();
       }},
      {kOp, "app:notify", "app:notify",
       [](Shell& s, D d, Reply& r) {
         auto title = d.string("title");
         if (!title) return r(std::move(title).take_error());
         auto body = d.string("body");
         if (!body) return r(std::move(body).take_error());
         // Only a window the user is not looking at needs to tell them.
         if (s.window_active_impl()) return r(Json(false));
         s.notify_impl(*title, *body);
         r(Json(true));
       }},

      // The window and its web view.
      {kOp, "window:list", "window:list",
       [](Shell& s, D, Reply& r) { r(Json::array({s.config().window.label})); }},
      {kOp, "webview:list", "webview:list",
       [](Shell& s, D, Reply& r) { r(Json::array({s.config().window.label})); }},
      {kOp, "window:title", "window:title",
       [](Shell& s, D, Reply& r) { r(Json(s.window_title_impl())); }},
      {kOp, "window:innerSize", "window:innerSize",
       [](Shell& s, D, Reply& r) {
         Size size = s.window_inner_size_impl();
         Json answer = Json::object();
         answer["width"] = size.width;
         answer["height"] = size.height;
         r(std::move(answer));
       }},
      {kOp, "window:isMaximized", "window:isMaximized",
       [](Shell& s, D, Reply& r) { r(Json(s.window_maximized_impl())); }},
      {kOp, "window:toggleMaximize", "window:toggleMaximize",
       [](Shell& s, D, Reply& r) {
         s.toggle_maximize_impl();
         r(Json(nullptr));
       }},

      // Dialogs and the URL opener.
      {kOp, "dialog:message", "dialog:message",
       [](Shell& s, D d, Reply& r) {
         auto text = d.string("text");
         if (!text) return r(std::move(text).take_error());
         s.message_box(*text);
         r(Json(nullptr));
       }},
      {kOp, "dialog:open", "dialog:open",
       [](Shell& s, D d, Reply& r) {
         auto multiple = d.optional_boolean("multiple", false);
         if (!multiple) return r(std::move(multiple).take_error());
         auto filter = optional_filter(d, "filter");
         if (!filter) return r(std::move(filter).take_error());
         bool several = *multiple;
         s.open_dialog(OpenDialogRequest{several, std::move(filter).value()},
                       [r, several](std::vector<std::string> paths) {
                         r(paths_answer(std::move(paths), several));
                       });
       }},
      {kOp, "dialog:save", "dialog:save",
       [](Shell& s, D d, Reply& r) {
         auto default_name = d.optional_string("defaultName");
         if (!default_name) return r(std::move(default_name).take_error());
         auto filter = optional_filter(d, "filter");
         if (!filter) return r(std::move(filter).take_error());
         s.save_dialog(
             SaveDialogRequest{std::move(*default_name).value_or(""), std::move(filter).value()},
             [r](std::vector<std::string> paths) { r(paths_answer(std::move(paths), false)); });
       }},
      {kOp, "opener:openUrl", "opener:openUrl",
       [](Shell& s, D d, Reply& r) {
         auto url = d.string("url");
         if (!url) return r(std::move(url).take_error());
         auto opened = s.open_url(*url);
         if (!opened) return r(std::move(opened).take_error());
         r(Json(nullptr));
       }},

      // Commands the shell answers itself, named like the native commands: the page's paste.
      {kCommand, "clipboard_read", "clipboard:read",
       [](Shell& s, D, Reply& r) { s.read_clipboard_impl(std::move(r)); }},
      {kCommand, "pasted_remove", "clipboard:removePasted",
       [](Shell& s, D d, Reply& r) {
         auto paths = string_array(d, "paths");
         if (!paths) return r(std::move(paths).take_error());
         s.remove_pasted_impl(std::move(paths).value(), std::move(r));
       }},
  };
  return ops;
}

const ShellOp* find_shell_op(ShellOp::Kind kind, std::string_view name) {
  for (const ShellOp& op : shell_ops())
    if (op.kind == kind && op.name == name) return &op;
  return nullptr;
}

}  // namespace tolva::shell
