// The CLI's "main thread": tasks posted from any thread run here, in order, as the GTK main
// context runs them in the desktop program.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/runtime.h"

namespace tolva::cli {

class MainLoop {
 public:
  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Waits for the next task and runs it.
  void run_one() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty(); });
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
  }

  // Runs tasks until `done()` holds after a task (checked with no task pending).
  template <class Done>
  void run_until(Done done) {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && done()) return;
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
};

}  // namespace tolva::cli
