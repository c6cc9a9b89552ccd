// The history as the native commands see it: the store, which front end writes to it, and the
// window's session.
#pragma once

#include <cstdint>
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
  const char* front_end_name() const { return front_end_ == FrontEnd::window ? "window" : "cli"; }

  // The window's session, begun on the first call (which waits for the store: never on the
  // window's thread). tolva-cli has none; neither has a store that is off.
  std::optional<std::int64_t> session();

 private:
  std::unique_ptr<HistoryStore> store_;
  FrontEnd front_end_;
  std::once_flag begun_;
  std::optional<std::int64_t> session_;
};

}  // namespace tolva
