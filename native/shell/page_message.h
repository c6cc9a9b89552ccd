// The text the page's host object posts for every call, parsed strictly.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tolva::shell {

struct PageMessage {
  enum class Kind { command, op };
  Kind kind = Kind::command;
  std::string name;
  Json args;  // always an object
};

// Accepts exactly one JSON object with the members "kind" ("command" or "op"), "name" (a string)
// and "args" (an object), and nothing else.
Result<PageMessage> parse_page_message(std::string_view text);

}  // namespace tolva::shell
