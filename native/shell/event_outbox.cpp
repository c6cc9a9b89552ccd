/*
 * Collects events for the page and sends them in batches, with at most one timer pending.
 */
#include "event_outbox.h"

#include <memory>
#include <string>

#include "shell.h"

namespace tolva::shell {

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
  // Later events join the pending batch: those added at 0 and 15 ms leave together at about 20 ms.
  if (timer_set_) return;
  timer_set_ = true;
  Runtime& rt = shell_.runtime();
  std::weak_ptr<EventOutbox> outbox = shell_.outbox_;
  rt.spawn_after(kEventDelay, [&rt, outbox] {
    rt.post_main([outbox] {
      auto self = outbox.lock();
      if (!self) return;  // the shell is gone
      self->timer_set_ = false;
      // Does nothing if an answer took the events meanwhile.
      self->send_now();
    });
  });
}

}  // namespace tolva::shell
