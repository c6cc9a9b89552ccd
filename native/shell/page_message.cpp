/*
 * Turns one posted text into a PageMessage or an error value. The JSON is parsed first, then
 * foreign members are refused, then the required members are checked in turn, so the first failure
 * decides the error text. Unreadable input is reported as args_invalid, while an exception on the
 * way becomes an internal error.
 */
#include "page_message.h"

#include <exception>

#include "core/commands.h"

namespace tolva::shell {
namespace {

Error malformed(std::string_view reason) {
  std::string text = "malformed host message: ";
  text.append(reason);
  return fail(ErrorCode::args_invalid, std::move(text));
}

Result<PageMessage> parse(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return malformed(parsed.error());
  Json& value = parsed.value();
  if (!value.is_object()) return malformed("not an object");
  for (const auto& [key, member] : value.items()) {
    if (key != "kind" && key != "name" && key != "args")
      return malformed("unexpected member `" + key + "`");
  }

  PageMessage message;
  // find() is used after the object check above, and each end() test must come before the iterator
  // is followed.
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return malformed("`kind` must be a string");
  if (*kind == "command") {
    message.kind = PageMessage::Kind::command;
  } else if (*kind == "op") {
    message.kind = PageMessage::Kind::op;
  } else {
    return malformed("`kind` must be \"command\" or \"op\"");
  }
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return malformed("`name` must be a string");
  message.name = name->get<std::string>();
  auto args = value.find("args");
  if (args == value.end() || !args->is_object()) return malformed("`args` must be an object");
  // Moved out because the parsed tree is local and not read again, which spares a copy of large
  // arguments.
  message.args = std::move(*args);
  return message;
}

}  // namespace

// Never throws: a message too large for the memory left fails like any other that cannot be read,
// so the messages queued behind it still run.
Result<PageMessage> parse_page_message(std::string_view text) {
  try {
    return parse(text);
  } catch (...) {
    return fail(ErrorCode::internal, thrown_text(std::current_exception()));
  }
}

}  // namespace tolva::shell
