// Executors of the native half: a worker pool for asynchronous command tasks, a small pool for
// blocking work (file reads, key-store calls), one serial worker for long local work that runs one
// task at a time in the order posted, and a way back to the front end's main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolva {

using Task = std::function<void()>;

// Runs a task; anything it throws is caught and noted on standard error (the kind, never the
// text), and the task counts as done.
void run_task(const Task& task) noexcept;

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();  // finishes queued tasks, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(Task task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// How a front end runs a task on its own main thread (GLib's main context, the CLI's loop).
using MainPoster = std::function<void(Task)>;

class Runtime {
 public:
  explicit Runtime(MainPoster post_main, std::size_t workers = 0, std::size_t blocking = 4);

  void spawn(Task task) { workers_.post(std::move(task)); }
  void spawn_blocking(Task task) { blocking_.post(std::move(task)); }
  void spawn_serial(Task task) { serial_.post(std::move(task)); }
  // Tasks posted here run through run_task(): no exception reaches the front end's main loop.
  void post_main(Task task);

 private:
  MainPoster post_main_;
  ThreadPool blocking_;
  ThreadPool serial_{1};  // one thread: its tasks run one by one, first posted first
  ThreadPool workers_;    // declared last: destroyed first, while blocking work can still finish
};

}  // namespace tolva
