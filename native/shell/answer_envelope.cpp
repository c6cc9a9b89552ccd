// An answer on its way to the page's host script: [value, events], with the events that waited
// for the page taken along; a failure as [null, [], {message, errorCode, errorParams}].
#include <memory>
#include <string>
#include <vector>

#include "event_outbox.h"
#include "shell.h"

namespace tolva::shell {
namespace {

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

}  // namespace tolva::shell
