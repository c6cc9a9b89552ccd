#include "commands.h"

#include <memory>

namespace tolva {

void CommandTable::add_sync(std::string name, SyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::main_thread, std::move(command), {}};
}

void CommandTable::add_async(std::string name, AsyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::async_pool, {}, std::move(command)};
}

void CommandTable::add_blocking(std::string name, SyncCommand command) {
  entries_[std::move(name)] = Entry{Runs::blocking_pool, std::move(command), {}};
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

bool CommandTable::dispatch(std::string_view name, Json args, Reply reply) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;

  if (entry.runs == Runs::main_thread) {
    reply(entry.sync(args));
    return true;
  }

  // Moves an answer from whatever thread produced it back to the main thread.
  Runtime& rt = runtime_;
  Reply on_main = [&rt, reply = std::move(reply)](Result<Json> outcome) {
    auto shared = std::make_shared<Result<Json>>(std::move(outcome));
    rt.post_main([reply, shared] { reply(std::move(*shared)); });
  };
  auto shared_args = std::make_shared<Json>(std::move(args));
  if (entry.runs == Runs::async_pool) {
    rt.spawn([command = entry.async, shared_args, on_main] { command(*shared_args, on_main); });
  } else {
    rt.spawn_blocking(
        [command = entry.sync, shared_args, on_main] { on_main(command(*shared_args)); });
  }
  return true;
}

std::string unknown_command_text(std::string_view name) {
  std::string text = "unknown command `";
  text.append(name).append("`");
  return text;
}

}  // namespace tolva
