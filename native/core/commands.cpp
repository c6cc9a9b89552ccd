#include "commands.h"

#include <atomic>
#include <exception>
#include <memory>
#include <new>

namespace tolva {
namespace {

// The front end's reply of one call, until the answer takes it.
class ReplySlot {
 public:
  ReplySlot(Runtime& runtime, Reply reply)
      : runtime_(runtime), reply_(new Reply(std::move(reply))) {}
  // The last holder of the call's answer went without answering: a task that threw, or a command
  // that lost its reply. The caller still hears of it, on the main thread.
  ~ReplySlot() {
    std::shared_ptr<Reply> target(reply_.exchange(nullptr));
    if (!target) return;
    try {
      runtime_.post_main([target] { (*target)(fail(ErrorCode::internal, kUnansweredText)); });
    } catch (...) {
      // Out of memory for the task itself: the call goes unanswered rather than the thread down.
    }
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  std::shared_ptr<Reply> take() { return std::shared_ptr<Reply>(reply_.exchange(nullptr)); }

 private:
  Runtime& runtime_;
  std::atomic<Reply*> reply_;
};

// Runs one step of a command, turning anything it throws into the call's failure.
template <class Step>
Result<Json> guarded(Step&& step) {
  try {
    return step();
  } catch (...) {
    return fail(ErrorCode::internal, thrown_text(std::current_exception()));
  }
}

}  // namespace

const char* const kUnansweredText = "Internal error: the command ended without answering";

std::string thrown_text(std::exception_ptr thrown) noexcept {
  try {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      return "Out of memory";
    } catch (const std::exception& e) {
      return std::string("Internal error: ") + e.what();
    } catch (...) {
      return "Internal error: unknown exception";
    }
  } catch (...) {
    return "Out of memory";  // building the text above failed; this one needs no allocation
  }
}

void CommandTable::add_sync(std::string name, SyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::main_thread, std::move(command), {}, {}};
}

void CommandTable::add_async(std::string name, AsyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::async_pool, {}, std::move(command), {}};
}

void CommandTable::add_received(std::string name, ReceivedCommand command) {
  entries_[std::move(name)] = Entry{Runs::received_then_async_pool, {}, {}, std::move(command)};
}

void CommandTable::add_blocking(std::string name, SyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::blocking_pool, std::move(command), {}, {}};
}

void CommandTable::add_serial(std::string name, SyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::serial, std::move(command), {}, {}};
}

bool CommandTable::contains(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

bool CommandTable::dispatch(std::string_view name, Json args, Reply reply) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;

  if (entry.runs == Runs::main_thread) {
    reply(guarded([&] { return entry.sync(args); }));
    return true;
  }

  // Moves an answer from whatever thread produced it back to the main thread. The front end's
  // reply may own objects of the window's toolkit, so no worker keeps a copy of it: the answer
  // takes it out of a shared slot, and the main thread releases it after the call.
  Runtime& rt = runtime_;
  auto slot = std::make_shared<ReplySlot>(rt, std::move(reply));
  Reply on_main = [&rt, slot](Result<Json> outcome) {
    std::shared_ptr<Reply> target = slot->take();
    if (!target) return;  // answered already
    auto shared = std::make_shared<Result<Json>>(std::move(outcome));
    rt.post_main([target = std::move(target), shared]() mutable {
      (*target)(std::move(*shared));
      target.reset();
    });
  };
  auto shared_args = std::make_shared<Json>(std::move(args));
  switch (entry.runs) {
    case Runs::async_pool:
    case Runs::received_then_async_pool: {
      AsyncCommand command;
      if (entry.runs == Runs::async_pool) {
        command = entry.async;
      } else {
        try {
          command = entry.received(*shared_args);  // on this thread
        } catch (...) {
          on_main(fail(ErrorCode::internal, thrown_text(std::current_exception())));
          break;
        }
      }
      // A throw after the command has answered finds the answer taken and changes nothing.
      rt.spawn([command = std::move(command), shared_args, on_main] {
        auto outcome = guarded([&]() -> Result<Json> {
          command(*shared_args, on_main);
          return Json();
        });
        if (!outcome) on_main(std::move(outcome));
      });
      break;
    }
    case Runs::blocking_pool:
      rt.spawn_blocking([command = entry.sync, shared_args, on_main] {
        on_main(guarded([&] { return command(*shared_args); }));
      });
      break;
    case Runs::serial:
      rt.spawn_serial([command = entry.sync, shared_args, on_main] {
        on_main(guarded([&] { return command(*shared_args); }));
      });
      break;
    case Runs::main_thread:
      break;  // answered above
  }
  return true;
}

std::string unknown_command_text(std::string_view name) {
  std::string text = "unknown command `";
  text.append(name).append("`");
  return text;
}

}  // namespace tolva
