// What the page's host must offer, whatever web view it is built on: the window, the command
// bridge, web-view events, dialogs, a message box, the URL opener, application information and
// the permission check.
//
// A backend derives from Shell and fills in the `*_impl` hooks. Everything the page asks for
// arrives as the text of one bridge message at handle_page_message(), which is the same for every
// backend: it parses the message, runs native commands through the command table and checks shell
// operations against the permission set before any hook is reached. The operations this shell
// provides, and the commands it answers itself, are one table (shell_ops.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "core/args.h"
#include "core/commands.h"
#include "core/json.h"
#include "core/result.h"
#include "event_outbox.h"
#include "page_message.h"
#include "reload_policy.h"

namespace tolva::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogRequest {
  bool multiple = false;
  std::optional<FileFilter> filter;
};

struct SaveDialogRequest {
  std::string default_name;
  std::optional<FileFilter> filter;
};

// The chosen paths; empty when the dialog was cancelled.
using PathsReply = std::function<void(std::vector<std::string>)>;

enum class DragPhase { enter, over, leave, drop };

struct Size {
  int width = 0;
  int height = 0;
};

class Shell;

// One entry of the shell's op table: a call the shell answers itself, as the page names it (an
// operation `group:operation`, or a command named like the native commands), the operation of
// the permission set that allows it, and its handler. A call whose operation is not permitted
// is refused before its handler runs.
struct ShellOp {
  enum class Kind { op, command };
  Kind kind;
  std::string_view name;
  std::string_view permission;
  // `args` decodes the call's arguments, its failures naming the call; `reply` answers it once,
  // now or later, on the main thread.
  void (*run)(Shell& shell, const ArgDecoder& args, Reply& reply);
};

// The table, in a fixed order (shell_ops.cpp).
std::span<const ShellOp> shell_ops();
// The entry of that kind and exact name; nullptr when the shell provides none.
const ShellOp* find_shell_op(ShellOp::Kind kind, std::string_view name);

class Shell {
 public:
  Shell(ShellConfig config, CommandTable& commands);
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the main window on the embedded page. A failure is fatal to start-up: nothing is shown.
  Result<void> create() { return create_impl(); }
  // Runs the event loop until the window is closed.
  void run() { run_impl(); }

  const ShellConfig& config() const { return config_; }
  // The pools and the main-thread poster of the commands behind this shell.
  Runtime& runtime() const { return commands_.runtime(); }

  // One message from the page's bridge: JSON text {"kind": "command" | "op", "name", "args"}.
  // `reply` is called exactly once, on the main thread, now or later. Messages are run in the
  // order they arrive; a large one (a workbook's rows) is parsed on the blocking pool, away from
  // the window's thread, and the messages that arrive meanwhile wait behind it.
  void handle_page_message(std::string_view text, Reply reply);
  // The same, answered as the text a backend's bridge hands to the page's host script as it is:
  // JSON [value, events], where events are those waiting for the page (see EventOutbox), taken
  // along so that the page hands them out before the call settles. A failure is answered as
  // such, after the waiting events have gone on their own. An answer that holds many values (a
  // big folder's paths) is written out on the blocking pool, away from the window's thread.
  // `reply` is called exactly once, on the main thread.
  using TextReply = std::function<void(Result<std::string>)>;
  void answer_page_message(std::string_view text, TextReply reply);
  // A failure as the text a backend's bridge hands to the host script instead of a rejection,
  // so that its code travels with it: JSON [null, [], {"message", "errorCode", "errorParams"?}]
  // (the events have gone on their own before it). The host script rejects the call with an
  // Error whose message is the failure text unchanged, and errorCode and errorParams beside it.
  static std::string failure_envelope(const Error& error);

  // Events to the page (see EventOutbox).
  void report_drag(DragPhase phase, std::vector<std::string> paths = {});
  // An upload's event (core/upload/upload_events.h) to the page's onUploadEvent handlers, as
  // {type: name, ...payload}.
  void report_upload(std::string_view name, const Json& payload);
  // The history's state changed (records stopped or started going in, or the store was found
  // off): to the page's onHistoryEvent handlers as {type: "historyStatus", ...history_status}.
  void report_history(const Json& status);

  // Paths the program was asked to open (named on its command line, or by a later launch), in
  // the order given. They wait until the page takes them (the operation app:openedPaths); once
  // it has, further ones reach it at once as the "app" event {type: "open", paths}.
  void open_paths(std::vector<std::string> paths);
  // The user asked to close the window (its close button, the window manager's request, Ctrl+Q).
  // True: the window may close now. False: the page guards it (app:guardClose), has heard
  // {type: "closeRequested"} on the "app" channel, and answers with app:answerClose.
  bool close_requested();
  // A new document is in the view (the first load, a reload): it has taken no paths yet and
  // guards nothing. Main thread only.
  void page_replaced();

  // Facilities.
  void open_dialog(const OpenDialogRequest& request, PathsReply reply) {
    open_dialog_impl(request, std::move(reply));
  }
  void save_dialog(const SaveDialogRequest& request, PathsReply reply) {
    save_dialog_impl(request, std::move(reply));
  }
  // Shows the text and returns at once; the box closes on its own button.
  void message_box(const std::string& text) { message_box_impl(text); }
  // Only http, https, mailto and tel addresses reach the system's handler.
  Result<void> open_url(std::string_view url);

  // The events waiting for the page. A bridge's answers hold it weakly: an answer given after the
  // shell is gone carries none.
  std::weak_ptr<EventOutbox> event_outbox() const { return outbox_; }

  // The page's process ended without being asked to: it crashed, or ran out of memory. The events
  // waiting for the dead page are dropped, the handler given to on_page_lost() learns of it (the
  // history begins a new session, so that the page loaded again offers the lost page's rows) and
  // the page is loaded again in the same window. A page lost kMaxReloads times within
  // kReloadWindow is not loaded again: one that cannot stay up would only be lost over and over.
  // Returns whether it was loaded again. Main thread only.
  bool page_process_lost();
  void on_page_lost(std::function<void()> handler) { page_lost_ = std::move(handler); }
  static constexpr int kMaxReloads = ReloadPolicy::kMaxReloads;
  static constexpr std::chrono::seconds kReloadWindow = ReloadPolicy::kReloadWindow;

 protected:
  virtual Result<void> create_impl() = 0;
  virtual void run_impl() = 0;
  // Delivers `events` ([[channel, payload], ...], in order) to the page's
  // tolvaHost.__emitAll(events), which hands each payload to the channel's handlers.
  virtual void emit_impl(const Json& events) = 0;
  virtual void open_dialog_impl(const OpenDialogRequest& request, PathsReply reply) = 0;
  virtual void save_dialog_impl(const SaveDialogRequest& request, PathsReply reply) = 0;
  virtual void message_box_impl(const std::string& text) = 0;
  virtual Result<void> open_url_impl(const std::string& url) = 0;
  virtual std::string shell_version_impl() const = 0;
  virtual std::string window_title_impl() const = 0;
  virtual Size window_inner_size_impl() const = 0;
  virtual bool window_maximized_impl() const = 0;
  virtual void toggle_maximize_impl() = 0;
  // Loads the application's page again, in the same window, from its start address.
  virtual void reload_page_impl() = 0;
  // Closes the window; the event loop then ends.
  virtual void quit_impl() = 0;
  // Whether the window is the one the desktop's keyboard input goes to.
  virtual bool window_active_impl() const = 0;
  // A desktop notification whose activation brings the window to the front; a newer one
  // replaces it.
  virtual void notify_impl(const std::string& title, const std::string& body) = 0;
  // The clipboard as the page's paste takes it: image data saved as a PNG in the pasted folder
  // ({kind: "image", path}), a list of local files ({kind: "files", paths}), text
  // ({kind: "text", text}) or nothing ({kind: "none"}). Answers later, on the main thread; the
  // window's thread never waits for the clipboard's owner or for the image's encoding.
  virtual void read_clipboard_impl(Reply reply) = 0;
  // Removes those of `paths` that are files of the pasted folder; answers null when done.
  virtual void remove_pasted_impl(std::vector<std::string> paths, Reply reply) = 0;
  // Where the program keeps its data, for the page's About: {history, settings, webData}, each a
  // full path or null where this shell keeps none (the settings: the user's own file, which
  // may not exist yet).
  virtual Json data_folders_impl() const {
    Json folders = Json::object();
    folders["history"] = nullptr;
    folders["settings"] = nullptr;
    folders["webData"] = nullptr;
    return folders;
  }
  // Operations outside the permission set that a test build accepts (never in a release build).
  // Returns false when `name` is not one of them.
  virtual bool test_op_impl(std::string_view /*name*/, const Json& /*args*/, Reply& /*reply*/) {
    return false;
  }

 private:
  friend class EventOutbox;
  friend std::span<const ShellOp> shell_ops();
  struct Intake;  // message_intake.cpp
  static std::shared_ptr<Intake> make_intake();
  void run_message(Result<PageMessage> message, Reply reply);
  void run_op(std::string_view name, const Json& args, Reply reply);
  void run_shell_op(const ShellOp& op, const Json& args, Reply reply);
  void run_parsed_messages();

  ShellConfig config_;
  CommandTable& commands_;
  std::shared_ptr<Intake> intake_;       // main thread only; parse tasks hold a weak reference
  std::shared_ptr<EventOutbox> outbox_;  // its timer holds a weak reference
  std::function<void()> page_lost_;
  ReloadPolicy reloads_;
  std::vector<std::string> opened_;  // paths the page has not taken yet
  bool page_takes_opened_ = false;   // the page took them: new ones go to it as events
  bool close_guarded_ = false;       // the page asked to hear of close requests
  bool close_waiting_ = false;       // a close request the page has not answered yet
};

// Text of the refusal for an operation outside the permission set.
std::string not_permitted_text(std::string_view op);
// Text for an operation in the set that this shell does not provide.
std::string not_available_text(std::string_view op);

}  // namespace tolva::shell
