#include "gate.h"

#include <vector>

namespace tolva {

UploadGate::Place UploadGate::take_place() {
  auto waiter = std::make_shared<Waiter>();
  std::lock_guard lock(mutex_);
  if (closed_) {
    waiter->state = State::done;  // its claim is dropped
  } else if (free_ > 0 && line_.empty()) {
    --free_;
    waiter->state = State::permit_waiting;
  } else {
    waiter->where = line_.insert(line_.end(), waiter);
  }
  return Place(this, std::move(waiter));
}

UploadGate::Claim UploadGate::Place::claim(Admitted admitted) {
  UploadGate* gate = std::exchange(gate_, nullptr);
  std::shared_ptr<Waiter> waiter = std::move(waiter_);
  if (!gate) return {};
  bool closed = false, had_permit = false;
  {
    std::lock_guard lock(gate->mutex_);
    closed = gate->closed_;
    if (closed) {
      had_permit = waiter->state == State::permit_waiting;
      waiter->state = State::done;
    } else if (waiter->state != State::permit_waiting) {
      waiter->admitted = std::move(admitted);
      waiter->state = State::claimed_in_line;
      return Claim(gate, waiter);
    } else {
      waiter->state = State::done;
    }
  }
  if (closed) {
    if (had_permit) gate->release();
    return {};  // `admitted` is dropped unrun
  }
  admitted(Permit(gate));
  return {};
}

bool UploadGate::Claim::withdraw() {
  UploadGate* gate = std::exchange(gate_, nullptr);
  if (!gate) return false;
  Admitted dropped;  // destroyed outside the lock: it may own the caller's work
  std::lock_guard lock(gate->mutex_);
  std::shared_ptr<Waiter> waiter = waiter_.lock();
  if (!waiter || waiter->state != State::claimed_in_line) return false;
  gate->line_.erase(waiter->where);
  waiter->state = State::done;
  dropped = std::move(waiter->admitted);
  return true;
}

void UploadGate::Place::drop() {
  UploadGate* gate = std::exchange(gate_, nullptr);
  std::shared_ptr<Waiter> waiter = std::move(waiter_);
  if (!gate) return;
  {
    std::lock_guard lock(gate->mutex_);
    State was = std::exchange(waiter->state, State::done);
    if (was == State::in_line) {
      gate->line_.erase(waiter->where);
      return;
    }
    if (was != State::permit_waiting) return;
  }
  gate->release();  // the permit that had reached this place goes on
}

void UploadGate::release() {
  Admitted next;
  {
    std::lock_guard lock(mutex_);
    if (line_.empty()) {
      ++free_;
      return;
    }
    // The permit passes straight to the first in line, so nobody arriving later can overtake it.
    std::shared_ptr<Waiter> first = std::move(line_.front());
    line_.pop_front();
    if (first->state == State::in_line) {
      first->state = State::permit_waiting;  // its owner has not claimed it yet
      return;
    }
    first->state = State::done;
    next = std::move(first->admitted);
  }
  next(Permit(this));
}

std::size_t UploadGate::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

std::size_t UploadGate::free_permits() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void UploadGate::close() {
  std::list<std::shared_ptr<Waiter>> line;
  std::vector<Admitted> dropped;  // destroyed outside the lock: they own the callers' work
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    line.swap(line_);
    for (auto& waiter : line) {
      waiter->state = State::done;
      if (waiter->admitted) dropped.push_back(std::move(waiter->admitted));
    }
  }
}

}  // namespace tolva
