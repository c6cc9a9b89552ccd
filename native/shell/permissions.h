// The shell operations the page may call, as data. Every operation is named `group:operation`;
// anything not listed here is refused before it reaches the shell.
#pragma once

#include <span>
#include <string_view>

namespace tolva::shell {

struct Operation {
  std::string_view name;  // "group:operation"
  // True for the operations that alter the window: toggling maximize, and closing it in answer
  // to the user's own close request. Apart from them the set holds only operations that read
  // window state or act outside the window.
  bool changes_window = false;
};

struct PermissionGroup {
  std::string_view name;  // the part before the colon
  std::span<const Operation> operations;
};

// The twelve groups, in a fixed order.
std::span<const PermissionGroup> permission_groups();

// Exact, case-sensitive look-up of a full operation name; nullptr when it is not permitted.
const Operation* find_permitted(std::string_view name);

inline bool is_permitted(std::string_view name) {
  return find_permitted(name) != nullptr;
}

}  // namespace tolva::shell
