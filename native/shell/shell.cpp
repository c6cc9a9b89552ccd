#include "shell.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/utf8.h"
#include "page_message.h"
#include "permissions.h"
#include "url_rules.h"

namespace tolva::shell {
namespace {

// Decoding of an operation's argument object: strict types, absent optional members allowed.
class OpArgs {
 public:
  OpArgs(std::string_view op, const Json& args) : op_(op), args_(args) {}

  Result<std::string> string(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr) return invalid(key, "missing");
    if (!member->is_string())
      return invalid(key, "expected a string, found " + json_type_name(*member));
    return member->get<std::string>();
  }

  Result<std::string> optional_string(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr || member->is_null()) return std::string();
    return string(key);
  }

  Result<bool> optional_boolean(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr || member->is_null()) return false;
    if (!member->is_boolean())
      return invalid(key, "expected a boolean, found " + json_type_name(*member));
    return member->get<bool>();
  }

  // {name: string, extensions: [string]}, or nothing for an absent or null member.
  Result<std::optional<FileFilter>> optional_filter(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr || member->is_null()) return std::optional<FileFilter>{};
    if (!member->is_object())
      return invalid(key, "expected an object, found " + json_type_name(*member));
    FileFilter filter;
    auto name = member->find("name");
    if (name != member->end() && !name->is_null()) {
      if (!name->is_string()) return invalid(key, "`name` must be a string");
      filter.name = name->get<std::string>();
    }
    auto extensions = member->find("extensions");
    if (extensions == member->end() || !extensions->is_array())
      return invalid(key, "`extensions` must be an array of strings");
    for (const Json& ext : *extensions) {
      if (!ext.is_string()) return invalid(key, "`extensions` must be an array of strings");
      filter.extensions.push_back(ext.get<std::string>());
    }
    return std::optional<FileFilter>{std::move(filter)};
  }

 private:
  const Json* find(std::string_view key) const {
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
  }
  Error invalid(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text.append(key).append("` for operation `").append(op_).append("`: ").append(reason);
    return fail(ErrorCode::args_invalid, std::move(text));
  }

  std::string_view op_;
  const Json& args_;
};

Json paths_answer(std::vector<std::string> paths, bool several) {
  if (paths.empty()) return nullptr;
  if (!several) return paths.front();
  return Json(std::move(paths));
}

using OpHandler = void (*)(Shell& shell, std::string_view name, const Json& args, Reply& reply);

// The operations of the permission set that this shell provides.
const std::map<std::string_view, OpHandler>& provided_ops() {
  static const std::map<std::string_view, OpHandler> ops = {
      {"app:name",
       [](Shell& s, auto, const Json&, Reply& r) { r(Json(s.config().app.product_name)); }},
      {"app:version",
       [](Shell& s, auto, const Json&, Reply& r) { r(Json(s.config().app.version)); }},
      {"app:identifier",
       [](Shell& s, auto, const Json&, Reply& r) { r(Json(s.config().app.identifier)); }},
      {"app:supportsMultipleWindows", [](Shell&, auto, const Json&, Reply& r) { r(Json(false)); }},
      {"window:list",
       [](Shell& s, auto, const Json&, Reply& r) { r(Json::array({s.config().window.label})); }},
      {"webview:list",
       [](Shell& s, auto, const Json&, Reply& r) { r(Json::array({s.config().window.label})); }},
      {"dialog:message",
       [](Shell& s, std::string_view name, const Json& args, Reply& r) {
         auto text = OpArgs(name, args).string("text");
         if (!text) return r(std::move(text).take_error());
         s.message_box(*text);
         r(Json(nullptr));
       }},
      {"dialog:open",
       [](Shell& s, std::string_view name, const Json& args, Reply& r) {
         OpArgs decoder(name, args);
         auto multiple = decoder.optional_boolean("multiple");
         if (!multiple) return r(std::move(multiple).take_error());
         auto filter = decoder.optional_filter("filter");
         if (!filter) return r(std::move(filter).take_error());
         bool several = *multiple;
         s.open_dialog(OpenDialogRequest{several, std::move(filter).value()},
                       [r, several](std::vector<std::string> paths) {
                         r(paths_answer(std::move(paths), several));
                       });
       }},
      {"dialog:save",
       [](Shell& s, std::string_view name, const Json& args, Reply& r) {
         OpArgs decoder(name, args);
         auto default_name = decoder.optional_string("defaultName");
         if (!default_name) return r(std::move(default_name).take_error());
         auto filter = decoder.optional_filter("filter");
         if (!filter) return r(std::move(filter).take_error());
         s.save_dialog(
             SaveDialogRequest{*default_name, std::move(filter).value()},
             [r](std::vector<std::string> paths) { r(paths_answer(std::move(paths), false)); });
       }},
      {"opener:openUrl",
       [](Shell& s, std::string_view name, const Json& args, Reply& r) {
         auto url = OpArgs(name, args).string("url");
         if (!url) return r(std::move(url).take_error());
         auto opened = s.open_url(*url);
         if (!opened) return r(std::move(opened).take_error());
         r(Json(nullptr));
       }},
  };
  return ops;
}

}  // namespace

// Window queries reach the backend's hooks, which are protected; this keeps them out of the table.
struct WindowOps {
  static bool run(Shell& shell, std::string_view name, Reply& reply) {
    if (name == "app:shellVersion") {
      reply(Json(shell.shell_version_impl()));
    } else if (name == "app:dataFolders") {
      reply(shell.data_folders_impl());
    } else if (name == "window:title") {
      reply(Json(shell.window_title_impl()));
    } else if (name == "window:innerSize") {
      Size size = shell.window_inner_size_impl();
      Json answer = Json::object();
      answer["width"] = size.width;
      answer["height"] = size.height;
      reply(std::move(answer));
    } else if (name == "window:isMaximized") {
      reply(Json(shell.window_maximized_impl()));
    } else if (name == "window:toggleMaximize") {
      shell.toggle_maximize_impl();
      reply(Json(nullptr));
    } else {
      return false;
    }
    return true;
  }
};

// The desktop's part of the app group: opened paths, the guarded close, notifications. These
// reach the shell's own state and hooks.
struct AppOps {
  static bool run(Shell& shell, std::string_view name, const Json& args, Reply& reply) {
    if (name == "app:openedPaths") {
      shell.page_takes_opened_ = true;
      Json paths(std::move(shell.opened_));
      shell.opened_.clear();
      reply(std::move(paths));
    } else if (name == "app:guardClose") {
      auto guard = flag(name, args, "guard");
      if (!guard) {
        reply(std::move(guard).take_error());
        return true;
      }
      shell.close_guarded_ = *guard;
      reply(Json(nullptr));
    } else if (name == "app:answerClose") {
      auto quit = flag(name, args, "quit");
      if (!quit) {
        reply(std::move(quit).take_error());
        return true;
      }
      // The page closes the window only as the user asked it to.
      if (!shell.close_waiting_) {
        reply(fail("no close request is waiting"));
        return true;
      }
      shell.close_waiting_ = false;
      reply(Json(nullptr));
      if (*quit) shell.quit_impl();
    } else if (name == "app:notify") {
      OpArgs decoder(name, args);
      auto title = decoder.string("title");
      if (!title) {
        reply(std::move(title).take_error());
        return true;
      }
      auto body = decoder.string("body");
      if (!body) {
        reply(std::move(body).take_error());
        return true;
      }
      // Only a window the user is not looking at needs to tell them.
      if (shell.window_active_impl()) {
        reply(Json(false));
        return true;
      }
      shell.notify_impl(*title, *body);
      reply(Json(true));
    } else {
      return false;
    }
    return true;
  }

 private:
  static Result<bool> flag(std::string_view op, const Json& args, std::string_view key) {
    auto member = args.find(std::string(key));
    if (member == args.end() || !member->is_boolean()) {
      std::string text = "invalid args `";
      text.append(key).append("` for operation `").append(op).append("`: expected a boolean");
      return fail(std::move(text));
    }
    return member->get<bool>();
  }
};

// Commands the shell answers itself, named like the native commands, each allowed by an operation
// of the permission set.
struct ShellCommands {
  static bool run(Shell& shell, std::string_view name, const Json& args, Reply& reply) {
    std::string_view op;
    if (name == "clipboard_read") {
      op = "clipboard:read";
    } else if (name == "pasted_remove") {
      op = "clipboard:removePasted";
    } else {
      return false;
    }
    if (!is_permitted(op)) {
      reply(fail(ErrorCode::op_not_permitted, not_permitted_text(op)));
      return true;
    }
    if (name == "clipboard_read") {
      shell.read_clipboard_impl(std::move(reply));
      return true;
    }
    auto paths = string_array(args, "paths", name);
    if (!paths) {
      reply(std::move(paths).take_error());
      return true;
    }
    shell.remove_pasted_impl(std::move(paths).value(), std::move(reply));
    return true;
  }

 private:
  static Result<std::vector<std::string>> string_array(const Json& args, std::string_view key,
                                                       std::string_view command) {
    auto invalid = [&](std::string_view reason) {
      std::string text = "invalid args `";
      text.append(key).append("` for command `").append(command).append("`: ").append(reason);
      return fail(ErrorCode::args_invalid, std::move(text));
    };
    auto member = args.find(std::string(key));
    if (member == args.end()) return invalid("missing");
    if (!member->is_array()) return invalid("expected an array of strings");
    std::vector<std::string> out;
    for (const Json& item : *member) {
      if (!item.is_string()) return invalid("expected an array of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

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
    if (ShellCommands::run(*this, name, message->args, reply)) return;
    if (!commands_.dispatch(name, std::move(message->args), reply))
      reply(fail(ErrorCode::command_unknown, unknown_command_text(name)));
    return;
  }
  run_op(message->name, message->args, std::move(reply));
}

void Shell::run_op(std::string_view name, const Json& args, Reply reply) {
  if (test_op_impl(name, args, reply)) return;
  if (!is_permitted(name)) return reply(fail(ErrorCode::op_not_permitted, not_permitted_text(name)));
  auto& ops = provided_ops();
  if (auto it = ops.find(name); it != ops.end()) return it->second(*this, name, args, reply);
  if (WindowOps::run(*this, name, reply)) return;
  if (AppOps::run(*this, name, args, reply)) return;
  reply(fail(ErrorCode::op_not_available, not_available_text(name)));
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
