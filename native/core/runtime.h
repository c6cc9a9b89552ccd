// Executors of the native half: a worker pool for asynchronous command tasks, a small pool for
// blocking work (file reads, key-store calls), one serial worker for long local work that runs one
// task at a time in the order posted, and a way back to the front end's main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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

// Tasks that run once their time has come, each handed to `run` (the worker pool) by one timer
// thread; a task not yet handed on can be called off.
class TimerQueue {
 public:
  using Id = std::uint64_t;
  explicit TimerQueue(std::function<void(Task)> run);
  ~TimerQueue();  // stop()
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Ends the timer thread once a task it is handing on has been handed on; tasks still waiting,
  // and any posted from now on, never run (they are destroyed on the caller's thread).
  void stop();
  Id post_after(std::chrono::milliseconds delay, Task task);
  // True when the task had not been handed on and now never will be.
  bool cancel(Id id);

 private:
  void work();

  std::function<void(Task)> run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by due time, then by id: equal times run in the order posted.
  std::map<std::pair<std::chrono::steady_clock::time_point, Id>, Task> due_;
  std::map<Id, std::chrono::steady_clock::time_point> when_;
  Id next_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

// How a front end runs a task on its own main thread (GLib's main context, the CLI's loop).
using MainPoster = std::function<void(Task)>;

class Runtime {
 public:
  explicit Runtime(MainPoster post_main, std::size_t workers = 0, std::size_t blocking = 4);
  // Runs what the pools hold (quiesce()), then joins their threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(Task task) { workers_.post(counted(std::move(task))); }
  void spawn_blocking(Task task) { blocking_.post(counted(std::move(task))); }
  void spawn_serial(Task task) { serial_.post(counted(std::move(task))); }
  // Runs `task` on the worker pool once `delay` has passed, unless cancel_timer() comes first.
  TimerQueue::Id spawn_after(std::chrono::milliseconds delay, Task task) {
    return timers_.post_after(delay, std::move(task));
  }
  bool cancel_timer(TimerQueue::Id id) { return timers_.cancel(id); }
  // Tasks posted here run through run_task(): no exception reaches the front end's main loop.
  void post_main(Task task);

  // For the end of a front end, once nothing from outside the pools posts to them any more (the
  // network thread joined): tasks waiting for their time are dropped unrun, then this waits until
  // every pool is idle, the tasks that the pools' own tasks post meanwhile run included. From
  // then on timed tasks never run. Not on a pool's thread.
  void quiesce();

  // Work that comes back to the pools from outside them (an answer from the history store's
  // thread): until the last copy of the hold is destroyed, quiesce() waits for it as for a task.
  std::shared_ptr<void> hold();

 private:
  // Counts the task as pending until it has run, so that quiesce() sees work handed from one
  // pool to another (counted before the handing task ends).
  Task counted(Task task);

  std::mutex pending_mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
  MainPoster post_main_;
  ThreadPool blocking_;
  ThreadPool serial_{1};  // one thread: its tasks run one by one, first posted first
  ThreadPool workers_;    // destroyed before the pools below, while blocking work can still finish
  TimerQueue timers_{[this](Task t) { spawn(std::move(t)); }};  // destroyed first
};

}  // namespace tolva
