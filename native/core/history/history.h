// The history as the native commands see it: the store, which front end writes to it, and the
// window's session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "store.h"

namespace tolva {

enum class FrontEnd { window, cli };

class History {
 public:
  History(std::unique_ptr<HistoryStore> store, FrontEnd front_end)
      : store_(std::move(store)), front_end_(front_end) {}

  HistoryStore& store() { return *store_; }
  // `changed` hears the store's status whenever records stop or start being written, or the
  // store is found off (on the store's thread; see HistoryStore::on_status_change). None: no
  // more calls.
  void on_status_change(std::function<void(const HistoryStatus&)> changed);
  const char* front_end_name() const { return front_end_ == FrontEnd::window ? "window" : "cli"; }

  // The window's session, begun on the first call (which waits for the store: never on the
  // window's thread). tolva-cli has none; neither has a store that is off.
  std::optional<std::int64_t> session();
  // The session, when it has been begun for the page as it is now; never waits.
  std::optional<std::int64_t> begun_session() const;
  // The window's page was lost and is loaded again: the next session() begins a new session, and
  // the lost page's has ended (its rows are offered as a closed window's). Never waits.
  void renew_session();

 private:
  std::unique_ptr<HistoryStore> store_;
  FrontEnd front_end_;
  std::mutex beginning_;      // held while a session is begun: one at a time
  mutable std::mutex state_;  // held only briefly, by any thread
  std::uint64_t renewals_ = 0;
  std::optional<std::uint64_t> begun_for_;  // renewals_ as the session was begun
  std::optional<std::int64_t> session_;
};

}  // namespace tolva
