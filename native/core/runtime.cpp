#include "runtime.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace tolva {

void run_task(const Task& task) noexcept {
  try {
    task();
  } catch (const std::bad_alloc&) {
    std::fputs("tolva: a task ran out of memory and was dropped\n", stderr);
  } catch (...) {
    // Only the fact: what an exception says may hold a call's arguments, a key among them.
    std::fputs("tolva: a task ended with an exception and was dropped\n", stderr);
  }
}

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
    run_task(task);  // a throwing task must not take the pool's thread down with it
  }
}

void Runtime::post_main(Task task) {
  post_main_([task = std::move(task)] { run_task(task); });
}

Runtime::Runtime(MainPoster post_main, std::size_t workers, std::size_t blocking)
    : post_main_(std::move(post_main)),
      blocking_(blocking),
      workers_(workers ? workers : std::max(2u, std::thread::hardware_concurrency())) {}

Runtime::~Runtime() {
  quiesce();
}

Task Runtime::counted(Task task) {
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  return [this, task = std::move(task)] {
    run_task(task);
    // Notified under the lock: the last task's end may let quiesce() return and the owner destroy
    // this runtime.
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) idle_.notify_all();
  };
}

std::shared_ptr<void> Runtime::hold() {
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) idle_.notify_all();
  });
}

void Runtime::quiesce() {
  timers_.stop();
  std::unique_lock lock(pending_mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace tolva

namespace tolva {

TimerQueue::TimerQueue(std::function<void(Task)> run)
    : run_(std::move(run)), thread_([this] { work(); }) {}

TimerQueue::~TimerQueue() {
  stop();
}

void TimerQueue::stop() {
  std::map<std::pair<std::chrono::steady_clock::time_point, Id>, Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(due_);
    when_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // `dropped` goes here, outside the lock: its tasks may own what posts more timed tasks.
}

TimerQueue::Id TimerQueue::post_after(std::chrono::milliseconds delay, Task task) {
  auto at = std::chrono::steady_clock::now() + delay;
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return 0;  // never runs; `task` is destroyed here
  }
  Id id = next_++;
  due_.emplace(std::make_pair(at, id), std::move(task));
  when_.emplace(id, at);
  wake_.notify_one();
  return id;
}

bool TimerQueue::cancel(Id id) {
  Task dropped;  // destroyed outside the lock: it may own what a cancelled task captured
  std::lock_guard lock(mutex_);
  auto it = when_.find(id);
  if (it == when_.end()) return false;
  auto entry = due_.find(std::make_pair(it->second, id));
  dropped = std::move(entry->second);
  due_.erase(entry);
  when_.erase(it);
  return true;
}

void TimerQueue::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    const auto at = first->first.first;  // a copy: the entry may be cancelled while this waits
    if (at > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, at);
      continue;
    }
    Task task = std::move(first->second);
    when_.erase(first->first.second);
    due_.erase(first);
    lock.unlock();
    run_(std::move(task));
    lock.lock();
  }
}

}  // namespace tolva
