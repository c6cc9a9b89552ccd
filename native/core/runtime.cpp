#include "runtime.h"

#include <algorithm>

namespace tolva {

ThreadPool::ThreadPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::post(Task task) {
  // Notified under the lock: a thread that outlives the pool (the network thread) may post the
  // last task, whose end lets the owner destroy the pool; the destructor cannot take the lock,
  // and so cannot free the condition variable, until this notify is over.
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  wake_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

Runtime::Runtime(MainPoster post_main, std::size_t workers, std::size_t blocking)
    : post_main_(std::move(post_main)),
      blocking_(blocking),
      workers_(workers ? workers : std::max(2u, std::thread::hardware_concurrency())) {}

}  // namespace tolva
