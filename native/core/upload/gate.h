// The upload gate: a counting semaphore whose waiters are admitted first come, first served.
// A waiter is a continuation in a queue, not a blocked thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tolva {

class UploadGate {
 public:
  // Gives its permit back when destroyed (or reset), on whatever thread that happens.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }
    void reset() {
      if (auto* g = std::exchange(gate_, nullptr)) g->release();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class UploadGate;
    explicit Permit(UploadGate* gate) : gate_(gate) {}
    UploadGate* gate_ = nullptr;
  };

  using Admitted = std::function<void(Permit)>;

  explicit UploadGate(std::size_t permits) : free_(permits) {}
  UploadGate(const UploadGate&) = delete;
  UploadGate& operator=(const UploadGate&) = delete;

  // Runs `admitted` with a permit: at once on this thread when one is free and nobody waits,
  // otherwise later, on the thread that gives a permit back. `admitted` must only hand its work
  // on (post it to a pool), never block.
  void acquire(Admitted admitted);

  std::size_t waiting() const;
  std::size_t free_permits() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<Admitted> waiters_;
};

// The process-wide gate of ten permits, created on first use and kept until the process ends.
UploadGate& upload_gate();

}  // namespace tolva
