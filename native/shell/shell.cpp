#include "shell.h"

#include <deque>
#include <memory>
#include <optional>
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

// Messages waiting for their turn: the front one is being parsed away from the main thread, and
// those behind it have arrived since.
struct Shell::Intake {
  struct Parse {
    std::optional<Result<PageMessage>> message;  // set on the main thread
  };
  struct Entry {
    std::shared_ptr<Parse> parse;  // the parse task holds this part, never the reply
    Reply reply;
  };
  std::deque<Entry> line;
};

namespace {

// Parsing takes about 40 ms per MiB: below this size a message is parsed where it arrives.
constexpr std::size_t kParseAwayFrom = 128 * 1024;

// Answers that hold this many values or more, at any depth, are written out as text on the
// blocking pool: the 50,000 paths of a big folder take the window's thread about 40 ms to write.
constexpr std::size_t kWriteAwayFrom = 1024;

// Counts the values in `value` only until `limit` is reached.
bool holds_at_least(const Json& value, std::size_t limit) {
  std::size_t seen = 1;
  std::vector<const Json*> todo{&value};
  while (!todo.empty() && seen < limit) {
    const Json* next = todo.back();
    todo.pop_back();
    if (!next->is_structured()) continue;
    for (const Json& child : *next) {
      if (++seen >= limit) return true;
      todo.push_back(&child);
    }
  }
  return seen >= limit;
}

// The answer's text, [value, events], with the events still waiting for the page.
std::string answer_envelope(const std::string& value_text,
                            const std::weak_ptr<EventOutbox>& outbox) {
  auto events = outbox.lock();
  std::string text = "[";
  text.append(value_text)
      .append(",")
      .append(to_json_text(events ? events->take() : Json::array()))
      .append("]");
  return text;
}

}  // namespace

Shell::Shell(ShellConfig config, CommandTable& commands)
    : config_(std::move(config)),
      commands_(commands),
      intake_(std::make_shared<Intake>()),
      outbox_(std::make_shared<EventOutbox>(*this)) {}

Json EventOutbox::take() {
  Json taken = Json::array();
  taken.swap(events_);
  return taken;
}

void EventOutbox::send_now() {
  if (events_.empty()) return;
  Json events = take();
  shell_.emit_impl(events);
}

void EventOutbox::add(std::string_view channel, Json payload) {
  events_.push_back(Json::array({Json(std::string(channel)), std::move(payload)}));
  if (timer_set_) return;
  timer_set_ = true;
  Runtime& rt = shell_.runtime();
  std::weak_ptr<EventOutbox> outbox = shell_.outbox_;
  rt.spawn_after(kEventDelay, [&rt, outbox] {
    rt.post_main([outbox] {
      auto self = outbox.lock();
      if (!self) return;  // the shell is gone
      self->timer_set_ = false;
      self->send_now();
    });
  });
}

void Shell::handle_page_message(std::string_view text, Reply reply) {
  const bool large = text.size() >= kParseAwayFrom;
  if (!large && intake_->line.empty())
    return run_message(parse_page_message(text), std::move(reply));

  auto parse = std::make_shared<Intake::Parse>();
  intake_->line.push_back(Intake::Entry{parse, std::move(reply)});
  if (!large) {
    parse->message.emplace(parse_page_message(text));  // runs when the line reaches it
    return;
  }
  Runtime& rt = commands_.runtime();
  std::weak_ptr<Intake> intake = intake_;
  Shell* self = this;
  rt.spawn_blocking([&rt, intake, self, parse, text = std::string(text)] {
    auto parsed = std::make_shared<Result<PageMessage>>(parse_page_message(text));
    rt.post_main([intake, self, parse, parsed] {
      if (intake.expired()) return;  // the shell is gone
      parse->message.emplace(std::move(*parsed));
      self->run_parsed_messages();
    });
  });
}

std::string Shell::failure_envelope(const Error& error) {
  Json failure = Json::object();
  failure["message"] = error.message;
  put_error_code(failure, error);
  Json envelope = Json::array({nullptr, Json::array(), std::move(failure)});
  return to_json_text(envelope);
}

void Shell::answer_page_message(std::string_view text, TextReply reply) {
  Runtime* rt = &runtime();
  std::weak_ptr<EventOutbox> outbox = outbox_;
  handle_page_message(text, [rt, outbox, reply = std::move(reply)](Result<Json> outcome) {
    if (!outcome) {
      // The events that happened before the failure reach the page before it.
      if (auto events = outbox.lock()) events->send_now();
      return reply(std::move(outcome).take_error());
    }
    if (!holds_at_least(outcome.value(), kWriteAwayFrom))
      return reply(answer_envelope(to_json_text(outcome.value()), outbox));
    rt->spawn_blocking([rt, outbox, reply, value = std::move(outcome).value()] {
      auto written = std::make_shared<std::string>(to_json_text(value));
      rt->post_main([outbox, reply, written] { reply(answer_envelope(*written, outbox)); });
    });
  });
}

void Shell::run_parsed_messages() {
  auto& line = intake_->line;
  while (!line.empty() && line.front().parse->message) {
    Intake::Entry entry = std::move(line.front());
    line.pop_front();
    run_message(std::move(*entry.parse->message), std::move(entry.reply));
  }
}

void Shell::run_message(Result<PageMessage> message, Reply reply) {
  if (!message) return reply(std::move(message).take_error());
  if (message->kind == PageMessage::Kind::command) {
    const std::string& name = message->name;
    if (const ShellOp* op = find_shell_op(ShellOp::Kind::command, name))
      return run_shell_op(*op, message->args, std::move(reply));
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
  if (!is_permitted(name)) return reply(fail(ErrorCode::op_not_permitted, not_permitted_text(name)));
  reply(fail(ErrorCode::op_not_available, not_available_text(name)));
}

void Shell::run_shell_op(const ShellOp& op, const Json& args, Reply reply) {
  if (!is_permitted(op.permission))
    return reply(fail(ErrorCode::op_not_permitted, not_permitted_text(op.permission)));
  ArgDecoder decoder(op.name, args,
                     op.kind == ShellOp::Kind::op ? ArgSubject::operation : ArgSubject::command);
  op.run(*this, decoder, reply);
}

void Shell::report_drag(DragPhase phase, std::vector<std::string> paths) {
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
  close_waiting_ = true;
  Json payload = Json::object();
  payload["type"] = "closeRequested";
  outbox_->add("app", std::move(payload));
  return false;
}

void Shell::page_replaced() {
  page_takes_opened_ = false;
  close_guarded_ = false;
  close_waiting_ = false;
}

bool Shell::page_process_lost() {
  outbox_->take();  // events for the page that is gone; its replies go nowhere either
  page_replaced();
  if (page_lost_) page_lost_();
  const auto now = std::chrono::steady_clock::now();
  while (!reloads_.empty() && now - reloads_.front() >= kReloadWindow) reloads_.pop_front();
  if (reloads_.size() >= static_cast<std::size_t>(kMaxReloads)) return false;
  reloads_.push_back(now);
  reload_page_impl();
  return true;
}

Result<void> Shell::open_url(std::string_view url) {
  auto allowed = check_openable_url(url);
  if (!allowed) return allowed;
  return open_url_impl(std::string(url));
}

}  // namespace tolva::shell
