// Event batching: the events on their way to the page wait to go together.
#pragma once

#include <chrono>
#include <string_view>

#include "core/json.h"

namespace tolva::shell {

class Shell;

// Events on their way to the page, in the order they happened. Delivering each one as a script of
// its own costs the page a compiled script per event (thousands a minute in a big batch) and the
// garbage collections that follow, so they wait here: the next answer to a page call takes them
// along, or they go on their own, together, once kEventDelay has passed since the first of them.
// Main thread only.
class EventOutbox {
 public:
  static constexpr std::chrono::milliseconds kEventDelay{20};

  explicit EventOutbox(Shell& shell) : shell_(shell) {}

  // The waiting events, as [[channel, payload], ...] (an empty array when none), for an answer to
  // carry to the page before it settles its call. They are no longer waiting.
  Json take();
  // Sends the waiting events now, on their own.
  void send_now();

 private:
  friend class Shell;
  void add(std::string_view channel, Json payload);

  Shell& shell_;
  Json events_ = Json::array();
  bool timer_set_ = false;
};

}  // namespace tolva::shell
