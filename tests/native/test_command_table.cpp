// Dispatch: exact names, which thread runs a command, and where its answer arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/main_loop.h"
#include "core/commands.h"
#include "core/commands/native_commands.h"
#include "core/upload/engine.h"

namespace tolva {
namespace {

using MainQueue = cli::MainLoop;  // the test's own thread stands in for the main thread

TEST(CommandTable, ThreadsAndAnswers) {
  MainQueue main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); });
  CommandTable table(runtime);
  const auto main_id = std::this_thread::get_id();
  std::thread::id sync_ran, async_ran, blocking_ran, answered;

  table.add_sync("sync", [&](const Json& a) -> Result<Json> {
    sync_ran = std::this_thread::get_id();
    return Json(a["x"]);
  });
  table.add_async("async", [&](const Json& a, Reply reply) {
    async_ran = std::this_thread::get_id();
    reply(fail("async says " + a["x"].get<std::string>()));
  });
  table.add_blocking("blocking", [&](const Json&) -> Result<Json> {
    blocking_ran = std::this_thread::get_id();
    return Json("done");
  });

  std::optional<Result<Json>> got;
  ASSERT_TRUE(table.dispatch("sync", {{"x", 5}}, [&](Result<Json> r) { got.emplace(std::move(r)); }));
  ASSERT_TRUE(got.has_value());  // answered before dispatch returned
  EXPECT_EQ(got->value(), 5);
  EXPECT_EQ(sync_ran, main_id);

  got.reset();
  ASSERT_TRUE(table.dispatch("async", {{"x", "no"}}, [&](Result<Json> r) {
    answered = std::this_thread::get_id();
    got.emplace(std::move(r));
  }));
  main.run_one();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), "async says no");
  EXPECT_NE(async_ran, main_id);
  EXPECT_EQ(answered, main_id);

  got.reset();
  ASSERT_TRUE(table.dispatch("blocking", Json::object(), [&](Result<Json> r) { got.emplace(std::move(r)); }));
  main.run_one();
  EXPECT_EQ(got->value(), "done");
  EXPECT_NE(blocking_ran, main_id);
}

// A front end's reply may hold objects of the window's toolkit (a web view's pending answer),
// which only the main thread may release: the table must not leave the last copy of it with a
// worker, even one that goes on running after it has answered (as an upload does).
TEST(CommandTable, ReplyIsReleasedOnTheMainThread) {
  MainQueue main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); });
  CommandTable table(runtime);
  std::promise<void> main_has_answered;
  std::shared_future<void> answered = main_has_answered.get_future().share();
  table.add_async("async", [answered](const Json&, Reply reply) {
    reply(Json("value"));
    answered.wait();  // still holding `reply` while the main thread takes the answer
  });

  // Notes the thread on which the last copy of the reply goes.
  struct Witness {
    std::promise<std::thread::id> released;
    ~Witness() { released.set_value(std::this_thread::get_id()); }
  };
  auto witness = std::make_shared<Witness>();
  std::future<std::thread::id> released_on = witness->released.get_future();
  std::optional<Result<Json>> got;
  ASSERT_TRUE(table.dispatch("async", Json::object(),
                             [witness, &got](Result<Json> r) { got.emplace(std::move(r)); }));
  witness.reset();
  main.run_one();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), "value");
  main_has_answered.set_value();  // the worker's task ends now and drops what it holds

  ASSERT_EQ(released_on.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(released_on.get(), std::this_thread::get_id());
}

// A received command's first step runs on the main thread inside dispatch, call by call in the
// order received; the rest runs on a worker with what that step returned.
TEST(CommandTable, ReceivedCommandsTakeTheirFirstStepAsReceived) {
  MainQueue main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); });
  CommandTable table(runtime);
  const auto main_id = std::this_thread::get_id();
  std::vector<int> received;
  std::vector<std::thread::id> step_threads, rest_threads;
  std::mutex mutex;
  table.add_received("received", [&](const Json&) -> AsyncCommand {
    int turn = static_cast<int>(received.size());
    received.push_back(turn);
    step_threads.push_back(std::this_thread::get_id());
    return [&, turn](const Json& args, Reply reply) {
      {
        std::lock_guard lock(mutex);
        rest_threads.push_back(std::this_thread::get_id());
      }
      reply(Json::array({turn, args["x"]}));
    };
  });
  std::map<int, Json> answers;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(table.dispatch("received", {{"x", i}}, [&, i](Result<Json> r) {
      EXPECT_EQ(std::this_thread::get_id(), main_id);
      answers[i] = r.value();
    }));
    EXPECT_EQ(received.size(), static_cast<std::size_t>(i + 1));  // taken before dispatch returns
  }
  main.run_until([&] { return answers.size() == 5; });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i], Json::array({i, i}));
  for (auto id : step_threads) EXPECT_EQ(id, main_id);
  for (auto id : rest_threads) EXPECT_NE(id, main_id);
}

// Serial commands leave the main thread free and run one call at a time, in call order, across
// every serial command of the table.
TEST(CommandTable, SerialCommandsRunOneAtATimeInCallOrder) {
  MainQueue main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); });
  CommandTable table(runtime);
  const auto main_id = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable started;
  std::vector<std::string> order;
  int running = 0, most = 0;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  auto serial = [&](std::string name) {
    return [&, name](const Json& args) -> Result<Json> {
      EXPECT_NE(std::this_thread::get_id(), main_id);
      {
        std::lock_guard lock(mutex);
        order.push_back(name + std::to_string(args["i"].get<int>()));
        most = std::max(most, ++running);
        started.notify_all();
      }
      if (args["i"] == 0) {
        // Still running while the others are dispatched (run on the main thread, it would hold
        // dispatch up for this long, and the test would see it).
        going.wait_for(std::chrono::seconds(30));
        // Gives a call wrongly run beside this one time to start.
        std::unique_lock lock(mutex);
        started.wait_for(lock, std::chrono::milliseconds(200), [&] { return order.size() > 1; });
      }
      std::lock_guard lock(mutex);
      --running;
      return Json(name);
    };
  };
  table.add_serial("walk", serial("walk"));
  table.add_serial("write", serial("write"));
  std::vector<std::string> answered;
  auto record = [&](Result<Json> r) {
    EXPECT_EQ(std::this_thread::get_id(), main_id);
    answered.push_back(r.value().get<std::string>());
  };
  const char* calls[] = {"walk", "write", "walk", "write", "write"};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(table.dispatch(calls[i], {{"i", i}}, record));
  EXPECT_TRUE(answered.empty());  // dispatch returned without waiting for any of them
  go.set_value();
  main.run_until([&] { return answered.size() == 5; });
  EXPECT_EQ(order, (std::vector<std::string>{"walk0", "write1", "walk2", "write3", "write4"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"walk", "write", "walk", "write", "write"}));
  EXPECT_EQ(most, 1);
}

// Throws what `args["throw"]` names; otherwise the step succeeds.
void maybe_throw(const Json& args) {
  const std::string what = args["throw"];
  if (what == "bad_alloc") throw std::bad_alloc();
  if (what == "error") throw std::runtime_error("apiKey=s3cr3t went wrong");
  if (what == "int") throw 7;
}

// Whatever a command throws, in whichever step and on whichever thread, answers that call with a
// failure, and the thread that ran it goes on to answer the next call. Each pool has one thread
// here, so a thread lost to a throw would leave the next call of its kind unanswered.
TEST(CommandTable, ThrowingCommandsFailTheirCallAndTheNextCallIsAnswered) {
  MainQueue main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); }, 1, 1);
  CommandTable table(runtime);
  auto sync = [](const Json& a) -> Result<Json> {
    maybe_throw(a);
    return Json("fine");
  };
  table.add_sync("sync", sync);
  table.add_blocking("blocking", sync);
  table.add_serial("serial", sync);
  table.add_async("async", [](const Json& a, Reply reply) {
    maybe_throw(a);
    reply(Json("fine"));
  });
  int step_calls = 0;
  table.add_received("received_step", [&](const Json&) -> AsyncCommand {
    // Every other call's step throws, alternating with a call that succeeds.
    const char* kinds[] = {"bad_alloc", "none", "error", "none", "int", "none"};
    maybe_throw(Json{{"throw", kinds[step_calls++ % 6]}});
    return [](const Json&, Reply reply) { reply(Json("fine")); };
  });
  table.add_received("received_rest", [](const Json&) -> AsyncCommand {
    return [](const Json& a, Reply reply) {
      maybe_throw(a);
      reply(Json("fine"));
    };
  });
  // Commands that hand their reply on to a task of their own, which throws before answering.
  using Spawn = void (Runtime::*)(Task);
  for (auto [name, spawn] : {std::pair<const char*, Spawn>{"hand_on", &Runtime::spawn},
                             {"hand_on_blocking", &Runtime::spawn_blocking},
                             {"hand_on_serial", &Runtime::spawn_serial}}) {
    table.add_async(name, [&runtime, spawn](const Json& a, Reply reply) {
      (runtime.*spawn)([a, reply] {
        maybe_throw(a);
        reply(Json("fine"));
      });
    });
  }

  struct Case {
    const char* thrown;
    std::string failure;
  };
  const std::vector<Case> throws = {{"bad_alloc", "Out of memory"},
                                    {"error", "Internal error: apiKey=s3cr3t went wrong"},
                                    {"int", "Internal error: unknown exception"}};
  const auto call = [&](const char* name, const char* thrown) {
    std::optional<Result<Json>> got;
    int answers = 0;
    EXPECT_TRUE(table.dispatch(name, {{"throw", thrown}}, [&](Result<Json> r) {
      ++answers;
      got.emplace(std::move(r));
    }));
    main.run_until([&] { return got.has_value(); });
    EXPECT_EQ(answers, 1);
    return std::move(*got);
  };
  testing::internal::CaptureStderr();
  for (const char* name : {"sync", "blocking", "serial", "async", "received_step", "received_rest",
                           "hand_on", "hand_on_blocking", "hand_on_serial"}) {
    const bool handed_on = std::string(name).starts_with("hand_on");
    for (const Case& c : throws) {
      SCOPED_TRACE(std::string(name) + " throwing " + c.thrown);
      Result<Json> thrown = call(name, c.thrown);
      ASSERT_FALSE(thrown.ok());
      // The reply went down with the task, so what was thrown is not known to the call.
      EXPECT_EQ(thrown.error(),
                handed_on ? "Internal error: the command ended without answering" : c.failure);
      Result<Json> next = call(name, "none");
      ASSERT_TRUE(next.ok()) << next.error();
      EXPECT_EQ(next.value(), "fine");
    }
  }
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("tolva: a task ended with an exception and was dropped\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;
}

TEST(CommandTable, UnknownAndCaseSensitiveNamesAreNotHandled) {
  Runtime runtime([](Task t) { t(); });
  UploadEngine engine{runtime};
  Services services{runtime, engine, std::nullopt};
  CommandTable table(runtime);
  install_native_commands(table, services);
  bool called = false;
  for (const char* name : {"Export_txt", "export_txt ", "open_file", ""})
    EXPECT_FALSE(table.dispatch(name, Json::object(), [&](Result<Json>) { called = true; })) << name;
  EXPECT_FALSE(called);
  for (const char* name : {"upload_image", "expand_image_paths", "export_txt", "export_xlsx"})
    EXPECT_TRUE(table.contains(name)) << name;
}

TEST(CommandTable, UploadDecodingFailsTheCall) {
  MainQueue main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); });
  UploadEngine engine{runtime};
  Services services{runtime, engine, std::nullopt};
  CommandTable table(runtime);
  install_native_commands(table, services);
  std::optional<Result<Json>> got;
  table.dispatch("upload_image",
                 {{"filePath", "f"}, {"apiUrl", "u"}, {"apiKey", "k"}, {"isGuest", "true"}},
                 [&](Result<Json> r) { got.emplace(std::move(r)); });
  main.run_one();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error(),
            "invalid args `isGuest` for command `upload_image`: invalid type: string, expected a boolean");
}

}  // namespace
}  // namespace tolva
