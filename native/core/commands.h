// The command table: command name -> handler, and on which thread it runs. The shell and tolva-cli
// both hand every call to dispatch(); neither knows the commands themselves.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"
#include "runtime.h"

namespace tolva {

// Settles one call: the answer value, or the failure text shown unchanged. Always invoked exactly
// once, on the front end's main thread. A command that throws, on any thread and in any step,
// answers its call with the failure thrown_text() gives; a call whose every copy of its reply
// went without answering (a task the command handed on threw) answers kUnansweredText.
using Reply = std::function<void(Result<Json>)>;

// Runs on the main thread and answers before returning. The arguments are the call's own, used by
// nothing after the command: it may take values out of them instead of copying.
using SyncCommand = std::function<Result<Json>(Json& args)>;
// Starts on a worker of the async pool, argument decoding included; answers when done, from any
// thread (the table moves the answer to the main thread).
using AsyncCommand = std::function<void(const Json& args, Reply reply)>;
// An asynchronous command with a first step taken on the main thread as the call is received, so
// that what it reserves there (a place in the upload gate's line) follows the order in which the
// front end received the calls, not the order in which workers happen to start them. The step
// must be quick and never block; it sees the call's arguments undecoded (they may be anything)
// and returns the rest of the call, which then runs as an AsyncCommand.
using ReceivedCommand = std::function<AsyncCommand(const Json& args)>;

class CommandTable {
 public:
  explicit CommandTable(Runtime& runtime) : runtime_(runtime) {}

  void add_sync(std::string name, SyncCommand command);
  void add_async(std::string name, AsyncCommand command);
  void add_received(std::string name, ReceivedCommand command);
  // Runs a synchronous command on the blocking pool (work that may stall, such as key-store
  // calls), answering on the main thread.
  void add_blocking(std::string name, SyncCommand command);
  // Runs a synchronous command on the serial worker, one call at a time in the order of the calls
  // of every command added so, answering on the main thread: long work on local files (a folder
  // walk, an export), which must neither stall the window nor overlap another such call.
  void add_serial(std::string name, SyncCommand command);

  bool contains(std::string_view name) const;

  // Exact, case-sensitive look-up. Returns false, without calling `reply`, for a name that is not
  // in the table: the front end answers that itself.
  bool dispatch(std::string_view name, Json args, Reply reply) const;

  Runtime& runtime() const { return runtime_; }

 private:
  enum class Runs { main_thread, async_pool, received_then_async_pool, blocking_pool, serial };
  struct Entry {
    Runs runs;
    SyncCommand sync;
    AsyncCommand async;
    ReceivedCommand received;
  };

  Runtime& runtime_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The failure text of a call whose command threw: "Out of memory" for std::bad_alloc,
// "Internal error: " and the exception's what() for another std::exception, and
// "Internal error: unknown exception" for anything else.
std::string thrown_text(std::exception_ptr thrown) noexcept;
extern const char* const kUnansweredText;

// Text a front end uses for a name the table does not know.
std::string unknown_command_text(std::string_view name);

}  // namespace tolva
