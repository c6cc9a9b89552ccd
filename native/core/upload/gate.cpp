#include "gate.h"

namespace tolva {

void UploadGate::acquire(Admitted admitted) {
  {
    std::lock_guard lock(mutex_);
    if (free_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(admitted));
      return;
    }
    --free_;
  }
  admitted(Permit(this));
}

void UploadGate::release() {
  Admitted next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    // The permit passes straight to the first waiter, so nobody arriving later can overtake it.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(Permit(this));
}

std::size_t UploadGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::size_t UploadGate::free_permits() const {
  std::lock_guard lock(mutex_);
  return free_;
}

UploadGate& upload_gate() {
  static UploadGate* const gate = new UploadGate(10);  // never destroyed: uploads may outlive main
  return *gate;
}

}  // namespace tolva
