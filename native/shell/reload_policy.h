// How often a page that was lost (its web process crashed, or ran out of memory) is loaded again:
// at most kMaxReloads times within kReloadWindow. A page that cannot stay up would otherwise only
// be lost over and over.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tolva::shell {

class ReloadPolicy {
 public:
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kReloadWindow{60};
  using Clock = std::chrono::steady_clock;

  // Whether a page lost at `now` may be loaded again; a yes counts as one of the reloads.
  bool allow(Clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= kReloadWindow) reloads_.pop_front();
    if (reloads_.size() >= static_cast<std::size_t>(kMaxReloads)) return false;
    reloads_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> reloads_;  // within kReloadWindow
};

}  // namespace tolva::shell
