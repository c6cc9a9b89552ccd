/*
 * Turns each parsed page message into one handler call or one refusal, and turns desktop
 * happenings into events queued in the outbox for the page. Messages go from run_message() to the
 * shell's own table, the native command table or run_op(), and run_shell_op() checks the
 * permission before a table handler runs. The flags for opened paths and guarded closing belong to
 * the current document, so page_replaced() clears them whenever a new one takes its place.
 */
#include "shell.h"

#include <string>
#include <vector>

#include "core/utf8.h"
#include "page_message.h"
#include "permissions.h"
#include "url_rules.h"

namespace tolva::shell {

std::string not_permitted_text(std::string_view op) {
  std::string text = "operation `";
  text.append(op).append("` is not permitted");
  return text;
}

std::string not_available_text(std::string_view op) {
  std::string text = "operation `";
  text.append(op).append("` is not available in this shell");
  return text;
}

Shell::Shell(ShellConfig config, CommandTable& commands)
    : config_(std::move(config)),
      commands_(commands),
      intake_(make_intake()),
      outbox_(std::make_shared<EventOutbox>(*this)) {}

void Shell::run_message(Result<PageMessage> message, Reply reply) {
  if (!message) return reply(std::move(message).take_error());
  if (message->kind == PageMessage::Kind::command) {
    const std::string& name = message->name;
    // The shell's table is searched first, so an entry there hides a native command of the same
    // name.
    if (const ShellOp* op = find_shell_op(ShellOp::Kind::command, name))
      return run_shell_op(*op, message->args, std::move(reply));
    // `reply` is passed without a move because it is still needed here when dispatch() knows no
    // such command.
    if (!commands_.dispatch(name, std::move(message->args), reply))
      reply(fail(ErrorCode::command_unknown, unknown_command_text(name)));
    return;
  }
  run_op(message->name, message->args, std::move(reply));
}

void Shell::run_op(std::string_view name, const Json& args, Reply reply) {
  if (test_op_impl(name, args, reply)) return;
  if (const ShellOp* op = find_shell_op(ShellOp::Kind::op, name))
    return run_shell_op(*op, args, std::move(reply));
  // Reached only for names outside the table, so the two errors differ: one is barred by the
  // permission set, the other is permitted but has no handler here.
  if (!is_permitted(name)) return reply(fail(ErrorCode::op_not_permitted, not_permitted_text(name)));
  reply(fail(ErrorCode::op_not_available, not_available_text(name)));
}

void Shell::run_shell_op(const ShellOp& op, const Json& args, Reply reply) {
  // Checks the entry's permission, not its name: the command `clipboard_read` needs
  // `clipboard:read`, and a refusal names the latter.
  if (!is_permitted(op.permission))
    return reply(fail(ErrorCode::op_not_permitted, not_permitted_text(op.permission)));
  ArgDecoder decoder(op.name, args,
                     op.kind == ShellOp::Kind::op ? ArgSubject::operation : ArgSubject::command);
  op.run(*this, decoder, reply);
}

void Shell::report_drag(DragPhase phase, std::vector<std::string> paths) {
  // Indexed by the enumerator's value, so the order must match DragPhase: `leave` is 2 and gives
  // "leave".
  static constexpr const char* kTypes[] = {"enter", "over", "leave", "drop"};
  Json payload = Json::object();
  payload["type"] = kTypes[static_cast<int>(phase)];
  if (phase == DragPhase::drop) {
    // The event travels as UTF-8 text: a path that is not (a name made under another encoding)
    // cannot be handed on as the path it is, so it is named apart, with U+FFFD for each byte
    // that is not UTF-8, for the page to say so.
    Json listed = Json::array(), not_utf8 = Json::array();
    for (std::string& path : paths) {
      if (is_valid_utf8(path))
        listed.push_back(std::move(path));
      else
        not_utf8.push_back(utf8_lossy(path));
    }
    payload["paths"] = std::move(listed);
    if (!not_utf8.empty()) payload["notUtf8"] = std::move(not_utf8);
  }
  outbox_->add("drag", std::move(payload));
}

void Shell::report_upload(std::string_view name, const Json& payload) {
  Json event = Json::object();
  event["type"] = std::string(name);
  for (const auto& [key, value] : payload.items()) event[key] = value;
  outbox_->add("upload", std::move(event));
}

void Shell::report_history(const Json& status) {
  Json event = Json::object();
  event["type"] = "historyStatus";
  for (const auto& [key, value] : status.items()) event[key] = value;
  outbox_->add("history", std::move(event));
}

void Shell::open_paths(std::vector<std::string> paths) {
  if (paths.empty()) return;
  // The app:openedPaths handler sets this flag as it empties opened_, so a path reaches the page
  // either in that answer or as an event.
  if (!page_takes_opened_) {
    opened_.insert(opened_.end(), std::make_move_iterator(paths.begin()),
                   std::make_move_iterator(paths.end()));
    return;
  }
  Json payload = Json::object();
  payload["type"] = "open";
  payload["paths"] = std::move(paths);
  outbox_->add("app", std::move(payload));
}

bool Shell::close_requested() {
  if (!close_guarded_) return true;
  // app:answerClose is refused unless this is set. A repeated request sends another event, but one
  // answer settles them all.
  close_waiting_ = true;
  Json payload = Json::object();
  payload["type"] = "closeRequested";
  outbox_->add("app", std::move(payload));
  return false;
}

// Leaves opened_ alone, so paths not yet taken wait for the next document.
void Shell::page_replaced() {
  page_takes_opened_ = false;
  close_guarded_ = false;
  close_waiting_ = false;
}

bool Shell::page_process_lost() {
  // Emptied before the handler runs, so that events the handler itself reports are kept.
  outbox_->take();  // events for the page that is gone; its replies go nowhere either
  page_replaced();
  if (page_lost_) page_lost_();
  // With losses at 0, 10 and 20 s reloaded, one at 30 s is refused and not counted; at 60 s the
  // first has expired and a reload is allowed again.
  if (!reloads_.allow(std::chrono::steady_clock::now())) return false;
  reload_page_impl();
  return true;
}

Result<void> Shell::open_url(std::string_view url) {
  auto allowed = check_openable_url(url);
  if (!allowed) return allowed;
  return open_url_impl(std::string(url));
}

}  // namespace tolva::shell
