// The upload gate: a counting semaphore whose line is served first come, first served. A call
// takes its place in line when the front end receives it, and is admitted in that order however
// its work is scheduled afterwards. A waiter is a continuation or a reserved place, never a
// blocked thread.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace tolva {

class UploadGate {
  struct Waiter;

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

  // A claimed place that still waits for its permit can leave the line with withdraw(): the
  // continuation is dropped unrun, and the permits go on to those behind it.
  class Claim {
   public:
    Claim() = default;
    // True when the place was still waiting and has left the line; false once it was admitted.
    bool withdraw();

   private:
    friend class UploadGate;
    Claim(UploadGate* gate, std::weak_ptr<Waiter> waiter)
        : gate_(gate), waiter_(std::move(waiter)) {}
    UploadGate* gate_ = nullptr;
    std::weak_ptr<Waiter> waiter_;
  };

  // A place in the line, taken now and used later by claim() or given up by drop(). The permit
  // may reach the place before its owner claims it; it then waits on the place, and goes on to
  // the next in line if the place is dropped. A place still held when destroyed is dropped.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), waiter_(std::move(other.waiter_)) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        drop();
        gate_ = std::exchange(other.gate_, nullptr);
        waiter_ = std::move(other.waiter_);
      }
      return *this;
    }
    ~Place() { drop(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Runs `admitted` with the permit: at once on this thread when the place's turn has come,
    // otherwise later, on the thread that gives a permit back. Uses the place up.
    Claim claim(Admitted admitted);
    // Leaves the line without holding anybody up. Does nothing on a place used up already.
    void drop();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class UploadGate;
    Place(UploadGate* gate, std::shared_ptr<Waiter> waiter)
        : gate_(gate), waiter_(std::move(waiter)) {}
    UploadGate* gate_ = nullptr;
    std::shared_ptr<Waiter> waiter_;
  };

  explicit UploadGate(std::size_t permits) : free_(permits) {}
  UploadGate(const UploadGate&) = delete;
  UploadGate& operator=(const UploadGate&) = delete;

  // Joins the end of the line. Never blocks.
  Place take_place();

  // take_place() and claim() at once. `admitted` must only hand its work on (post it to a pool),
  // never block.
  void acquire(Admitted admitted) { take_place().claim(std::move(admitted)); }

  // Ends the line for good, for the end of the program: the continuations of the places still in
  // line are dropped unrun (destroyed on this thread), and so is every one claimed from now on.
  // Permits in use come back as usual.
  void close();

  // Places in line that no permit has reached yet.
  std::size_t waiting() const;
  std::size_t free_permits() const;

 private:
  enum class State { in_line, claimed_in_line, permit_waiting, done };
  struct Waiter {
    State state = State::in_line;
    Admitted admitted;                                   // set by claim() while in line
    std::list<std::shared_ptr<Waiter>>::iterator where;  // its entry in `line_` while in line
  };

  void release();

  mutable std::mutex mutex_;
  std::size_t free_;
  bool closed_ = false;
  std::list<std::shared_ptr<Waiter>> line_;
};

}  // namespace tolva
