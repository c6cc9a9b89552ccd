/*
 * Ties the window's session to its page by a counter: a session is current only while begun_for_
 * equals renewals_. The store begins one without state_ held, so begun_session() and
 * renew_session() need not wait for it.
 */
#include "history.h"

#include <ctime>

namespace tolva {

void History::on_status_change(std::function<void(const HistoryStatus&)> changed) {
  if (!changed) return store_->on_status_change(nullptr);
  store_->on_status_change([this, changed = std::move(changed)] { changed(store_->status()); });
}

std::optional<std::int64_t> History::session() {
  if (front_end_ != FrontEnd::window) return std::nullopt;
  std::lock_guard one_at_a_time(beginning_);
  std::uint64_t renewals = 0;
  {
    std::lock_guard lock(state_);
    if (begun_for_ == renewals_) return session_;
    renewals = renewals_;
  }
  auto id = store_->begin_session(static_cast<std::int64_t>(std::time(nullptr)));
  std::optional<std::int64_t> begun = id ? std::optional<std::int64_t>(*id) : std::nullopt;
  std::lock_guard lock(state_);
  // A renewal meanwhile leaves this session to the lost page; the next call begins another.
  if (renewals_ == renewals) {
    // Set even when the store failed, so later calls give nothing, without asking it again, until
    // a renewal.
    begun_for_ = renewals;
    session_ = begun;
  } else if (begun) {
    store_->end_session(*begun);  // the lost page's: ended with it
  }
  return begun;
}

std::optional<std::int64_t> History::begun_session() const {
  std::lock_guard lock(state_);
  return begun_for_ == renewals_ ? session_ : std::nullopt;
}

void History::renew_session() {
  std::lock_guard lock(state_);
  // Leaves session_ set but hidden: begun_for_ stays at 0, say, while renewals_ becomes 1.
  ++renewals_;
  if (session_) store_->end_session(*session_);
}

}  // namespace tolva
