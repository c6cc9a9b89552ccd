// The shell's portable parts: the permission set, the compiled-in configuration, the bridge's
// message handling and routing, URL rules, language tags, chooser patterns, the embedded page.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "cli/main_loop.h"
#include "core/json.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/drawing.h"
#include "shell/glob_pattern.h"
#include "shell/language_tags.h"
#include "shell/launch_args.h"
#include "shell/page_message.h"
#include "shell/pasted_files.h"
#include "shell/permissions.h"
#include "shell/shell.h"
#include "shell/url_rules.h"
#include "temp_dir.h"

namespace tolva::shell {
namespace {

// Checks the parts of the shell that need no real window or web view. Tables of cases drive the
// pure functions, while message and event tests go through RecordingShell, whose overrides note
// what reached them and reply at once. ShellRouting gives it a runtime that runs posted tasks in
// place, so an answer is there when `send` returns; tests of delays and order use a real main loop
// and must run it themselves. Reported events gather in the shell's outbox until an answer takes
// them or they are emitted on their own, and several tests turn on which of the two happened. The
// last tests compare the embedded assets with the source tree.
TEST(Drawing, OnTheCpuWithoutARenderNodeOrWhenTheGlStackIsToldSo) {
  using Entries = std::vector<std::string>;
  // An empty optional means the variable is unset or the directory is absent, which is not the
  // same as an empty value or an empty directory.
  struct Case {
    std::optional<std::string> always_software;
    std::optional<Entries> dri;
    bool cpu;
  };
  const Entries gpu = {"by-path", "card0", "renderD128"};
  // A render node must start with `renderD`, hence the `xrenderD128` row. The values 0, no, FALSE
  // and n count as a no, and others, the empty one included, as a yes. The last row shows that a
  // no only declines to force the CPU: without a render node the answer is still the CPU.
  const std::vector<Case> cases = {
      {std::nullopt, gpu, false},
      {std::nullopt, Entries{"card0", "renderD129", "renderD128"}, false},
      {std::nullopt, Entries{"card0"}, true},  // a display controller, nothing to render on
      {std::nullopt, Entries{}, true},
      {std::nullopt, std::nullopt, true},  // no /dev/dri at all (a virtual display)
      {std::nullopt, Entries{"xrenderD128"}, true},
      {"1", gpu, true},
      {"true", gpu, true},
      {"", gpu, true},  // set: the GL stack takes it as a yes
      {"0", gpu, false},
      {"no", gpu, false},
      {"FALSE", gpu, false},
      {"n", gpu, false},
      {"0", std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paint_on_cpu({c.always_software, c.dri}), c.cpu)
        << (c.always_software ? "LIBGL_ALWAYS_SOFTWARE=" + *c.always_software : "unset") << ", "
        << (c.dri ? std::to_string(c.dri->size()) + " entries" : "no /dev/dri");
  }
}

TEST(Permissions, GroupsAndCounts) {
  // The order counts as well as the sizes, because the loop compares the groups index by index.
  // Adding an operation means raising its group's number here and the total of 104 below, which is
  // the sum of these twelve.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"app", 13},  {"event", 4},   {"image", 5},   {"menu", 22},  {"path", 8},   {"resources", 1},
      {"tray", 12}, {"webview", 4}, {"window", 28}, {"dialog", 3}, {"opener", 2}, {"clipboard", 2},
  };
  auto groups = permission_groups();
  // Must stop the test on a mismatch, since the loop indexes both lists with the same `i`.
  ASSERT_EQ(groups.size(), expected.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].name, expected[i].first);
    EXPECT_EQ(groups[i].operations.size(), expected[i].second) << groups[i].name;
    for (const Operation& op : groups[i].operations) {
      EXPECT_TRUE(op.name.starts_with(std::string(groups[i].name) + ":")) << op.name;
      // One set serves all groups, so a name repeated in a different group is caught as well.
      EXPECT_TRUE(names.insert(op.name).second) << "listed twice: " << op.name;
      // Comparing addresses demands that the lookup hand out the entry of the table itself, not a
      // copy of it.
      EXPECT_EQ(find_permitted(op.name), &op);
    }
  }
  EXPECT_EQ(names.size(), 104u);
}

TEST(Permissions, NothingChangesAWindowButToggleMaximize) {
  // Collected in table order, so the expected list is ordered too: the app group comes before the
  // window group.
  std::vector<std::string_view> changing;
  for (const PermissionGroup& group : permission_groups())
    for (const Operation& op : group.operations)
      if (op.changes_window) changing.push_back(op.name);
  // Two operations carry the mark: besides the maximize toggle there is app:answerClose, which can
  // end in the window closing.
  EXPECT_EQ(changing, (std::vector<std::string_view>{"app:answerClose", "window:toggleMaximize"}));

  // Besides operations that would change the window or reach the system, the list has near misses
  // of `window:title`: another case, a trailing space, one half alone, and the empty name. Only
  // the exact name may pass.
  for (const char* refused : {"window:setTitle",
                              "window:setSize",
                              "window:setPosition",
                              "window:setDecorations",
                              "window:close",
                              "window:create",
                              "window:destroy",
                              "window:maximize",
                              "window:minimize",
                              "window:setFullscreen",
                              "window:setAlwaysOnTop",
                              "window:show",
                              "window:hide",
                              "webview:create",
                              "webview:setSize",
                              "app:exit",
                              "shell:execute",
                              "fs:readFile",
                              "Window:title",
                              "window:Title",
                              "window:title ",
                              "window",
                              ":title",
                              "",
                              "test:drop"}) {
    EXPECT_FALSE(is_permitted(refused)) << refused;
  }
}

TEST(Config, IdentityAndMainWindow) {
  // These values repeat the configuration, so a change there needs the same change here. The
  // version is also expected in the app:version answers of the routing and intake tests.
  const ShellConfig& config = app_config();
  EXPECT_EQ(config.app.product_name, "Tolva Uploader");
  EXPECT_EQ(config.app.version, "0.1.3");
  EXPECT_EQ(config.app.identifier, "com.tolva.uploader");
  const WindowConfig& w = config.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tolva Uploader");
  EXPECT_EQ(w.content, "index.html");
  EXPECT_EQ(w.width, 1080);
  EXPECT_EQ(w.height, 700);
  // The flags are checked as one expression, so a failure says that one of them is wrong but not
  // which.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_TRUE(w.visible && w.focused && w.file_drop);
  EXPECT_FALSE(w.centered || w.maximized || w.fullscreen || w.always_on_top);
}

TEST(PageMessage, StrictParsing) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // `error` is only a fragment to be found behind the common prefix. Blanks around the object are
  // accepted, but text after it, a repeated key or an unknown member is not. A missing `args` is
  // refused in the same words as one of the wrong type.
  std::vector<Case> cases = {
      {R"({"kind":"command","name":"export_txt","args":{"path":"/x"}})", ""},
      {R"( {"kind":"op","name":"app:version","args":{}} )", ""},
      {R"({"kind":"command","name":"x","args":{}} junk)", "not a single well-formed JSON value"},
      {R"({"kind":"op","name":"a","name":"b","args":{}})", "names the same key twice"},
      {R"(["command","x",{}])", "not an object"},
      {R"({"kind":"command","name":"x","args":{},"token":1})", "unexpected member `token`"},
      {R"({"kind":"Command","name":"x","args":{}})", "`kind` must be"},
      {R"({"name":"x","args":{}})", "`kind` must be a string"},
      {R"({"kind":"op","name":7,"args":{}})", "`name` must be a string"},
      {R"({"kind":"op","name":"x","args":[]})", "`args` must be an object"},
      {R"({"kind":"op","name":"x"})", "`args` must be an object"},
  };
  // The message object and its "args" are two levels of the limit; the rest may nest in "args".
  const auto with_nested_args = [](std::size_t levels) {
    // With `levels` = 2 the args become {"a":[[0]]}, which makes four levels in all: the message,
    // the args and two arrays.
    return R"({"kind":"command","name":"x","args":{"a":)" + std::string(levels, '[') + "0" +
           std::string(levels, ']') + "}}";
  };
  const std::string too_deep = "arrays and objects nest deeper than 128 levels";
  // 126 arrays and the two objects around them make exactly 128 levels and pass; one array more
  // makes 129 and is refused.
  cases.push_back({with_nested_args(kMaxJsonDepth - 2), ""});
  cases.push_back({with_nested_args(kMaxJsonDepth - 1), too_deep});
  // Far beyond the limit: the parser has to give up with an error here, where unbounded recursion
  // could exhaust the stack.
  cases.push_back({with_nested_args(90'000), too_deep});
  for (const Case& c : cases) {
    auto parsed = parse_page_message(c.text);
    if (c.error.empty()) {
      // The text is cut to 200 characters because the deep cases run to many thousands of
      // brackets.
      EXPECT_TRUE(parsed.ok()) << c.text.substr(0, 200) << ": "
                               << (parsed.ok() ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 200);
      EXPECT_TRUE(parsed.error().starts_with("malformed host message: ")) << parsed.error();
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
  // The members may come in any order; here `kind` is the last.
  auto op =
      parse_page_message(R"({"args":{"url":"https://a"},"name":"opener:openUrl","kind":"op"})");
  ASSERT_TRUE(op.ok());
  EXPECT_EQ(op->kind, PageMessage::Kind::op);
  EXPECT_EQ(op->name, "opener:openUrl");
  EXPECT_EQ(op->args["url"], "https://a");
}

// A backend whose facilities only record what reached them.
class RecordingShell final : public Shell {
 public:
  using Shell::Shell;
  std::vector<std::string> opened_urls;
  std::vector<std::string> messages;
  std::optional<OpenDialogRequest> open_request;
  // What the open dialog replies; a test sets it before the call, and an empty list plays a
  // cancelled dialog.
  std::vector<std::string> chosen;
  std::vector<Json> emitted;  // each delivery's events
  int toggles = 0;
  int reloads = 0;
  int clipboard_reads = 0;
  // One entry for each call, so a test can tell a call with several paths from several calls.
  std::vector<std::vector<std::string>> removed_paths;
  int quits = 0;
  // Set by a test to play the window gaining or losing focus.
  bool active = true;
  std::vector<std::pair<std::string, std::string>> notifications;

 protected:
  Result<void> create_impl() override { return {}; }
  void run_impl() override {}
  void emit_impl(const Json& events) override { emitted.push_back(events); }
  // Replies before it returns, as the other overrides with a reply do; `send` relies on that to
  // have its answer. The request is copied so that a test can look at it afterwards.
  void open_dialog_impl(const OpenDialogRequest& request, PathsReply reply) override {
    open_request = request;
    reply(chosen);
  }
  void save_dialog_impl(const SaveDialogRequest&, PathsReply reply) override { reply({}); }
  void message_box_impl(const std::string& text) override { messages.push_back(text); }
  Result<void> open_url_impl(const std::string& url) override {
    opened_urls.push_back(url);
    return {};
  }
  std::string shell_version_impl() const override { return "test"; }
  std::string window_title_impl() const override { return "Tolva Uploader"; }
  Size window_inner_size_impl() const override { return {1080, 700}; }
  // Derived from the toggle count: not maximized at 0, maximized after one toggle, and back again
  // after two.
  bool window_maximized_impl() const override { return toggles % 2 == 1; }
  void toggle_maximize_impl() override { ++toggles; }
  void reload_page_impl() override { ++reloads; }
  void quit_impl() override { ++quits; }
  bool window_active_impl() const override { return active; }
  void notify_impl(const std::string& title, const std::string& body) override {
    notifications.emplace_back(title, body);
  }
  void read_clipboard_impl(Reply reply) override {
    ++clipboard_reads;
    reply(Json({{"kind", "none"}}));
  }
  void remove_pasted_impl(std::vector<std::string> paths, Reply reply) override {
    removed_paths.push_back(std::move(paths));
    reply(Json(nullptr));
  }
};

class ShellRouting : public ::testing::Test {
 protected:
  // Posted tasks run in place, so there is no queue to work. The order of the members matters: the
  // table is built on the runtime and the shell on the table.
  Runtime runtime{[](Task task) { task(); }, 1, 1};
  CommandTable table{runtime};
  RecordingShell shell{app_config(), table};

  // Sends the message as text, so each test that uses it also passes through the strict parser and
  // not just the routing behind it.
  Result<Json> send(const std::string& kind, const std::string& name, const Json& args) {
    Json message = {{"kind", kind}, {"name", name}, {"args", args}};
    std::optional<Result<Json>> answer;
    shell.handle_page_message(to_json_text(message),
                              [&](Result<Json> r) { answer.emplace(std::move(r)); });
    // Nothing waits here: the callback must have run by the time handle_page_message returns.
    // Otherwise the check fails and the caller gets a failure in place of an empty optional.
    EXPECT_TRUE(answer.has_value()) << name << " was not answered";
    return answer ? std::move(*answer) : Result<Json>(fail("no answer"));
  }
};

TEST_F(ShellRouting, CommandsGoToTheTable) {
  // Returns its arguments as they came, which shows that the routing passes them on unchanged.
  table.add_sync("echo", [](const Json& args) -> Result<Json> { return args; });
  auto echoed = send("command", "echo", {{"a", 1}});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed.value(), Json({{"a", 1}}));

  // Command names are matched by exact case, so `Echo` does not find `echo`.
  auto unknown = send("command", "Echo", Json::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), unknown_command_text("Echo"));
  // A command name is never taken as an operation, nor the other way round.
  EXPECT_EQ(send("command", "app:version", Json::object()).error(),
            unknown_command_text("app:version"));
  EXPECT_EQ(send("op", "echo", Json::object()).error(), "operation `echo` is not permitted");
}

TEST_F(ShellRouting, OperationsAreCheckedAgainstThePermissionSet) {
  // Three outcomes are told apart: an operation outside the permission set is not permitted, one
  // inside it that the shell has no handler for (tray:new below) is not available, and the rest
  // are run.
  EXPECT_EQ(send("op", "window:setTitle", {{"title", "x"}}).error(),
            "operation `window:setTitle` is not permitted");
  EXPECT_EQ(send("op", "test:drop", {{"uriList", "file:///x"}}).error(),
            "operation `test:drop` is not permitted");
  EXPECT_EQ(send("op", "tray:new", Json::object()).error(),
            "operation `tray:new` is not available in this shell");
  EXPECT_EQ(send("op", "app:version", Json::object()).value(), "0.1.3");
  EXPECT_EQ(send("op", "window:title", Json::object()).value(), "Tolva Uploader");
  // A shell that keeps no data of its own names no folder.
  EXPECT_EQ(send("op", "app:dataFolders", Json::object()).value(),
            Json({{"history", nullptr}, {"settings", nullptr}, {"webData", nullptr}}));
  EXPECT_EQ(send("op", "window:innerSize", Json::object()).value(),
            Json({{"width", 1080}, {"height", 700}}));
  EXPECT_TRUE(send("op", "window:toggleMaximize", Json::object()).ok());
  EXPECT_EQ(shell.toggles, 1);
}

TEST_F(ShellRouting, ClipboardCommandsReachTheShellWithStrictArgs) {
  // These commands are not added to the table here; the shell answers them through its own
  // facilities.
  EXPECT_EQ(send("command", "clipboard_read", Json::object()).value(), Json({{"kind", "none"}}));
  EXPECT_EQ(shell.clipboard_reads, 1);
  EXPECT_TRUE(send("command", "pasted_remove", {{"paths", {"/a", "/b"}}}).ok());
  ASSERT_EQ(shell.removed_paths.size(), 1u);
  EXPECT_EQ(shell.removed_paths[0], (std::vector<std::string>{"/a", "/b"}));
  // No paths at all, a lone string, and a list with one entry that is not a string.
  for (const Json& bad : {Json::object(), Json({{"paths", "/a"}}), Json({{"paths", {"/a", 3}}})}) {
    auto refused = send("command", "pasted_remove", bad);
    ASSERT_FALSE(refused.ok()) << bad.dump();
    EXPECT_TRUE(refused.error().starts_with("invalid args `paths` for command `pasted_remove`"))
        << refused.error();
  }
  // Still the one accepted call. In the last bad case "/a" is a valid path, yet a list with a bad
  // entry is refused as a whole and nothing of it reaches the shell.
  EXPECT_EQ(shell.removed_paths.size(), 1u);
  // Only by their command names: the operations behind them are not a way in of their own.
  EXPECT_EQ(send("op", "clipboard:read", Json::object()).error(),
            "operation `clipboard:read` is not available in this shell");
}

// Every entry of the op table is reachable: allowed by an operation of the permission set (an
// operation by its own name), and named once for its kind.
TEST(ShellOps, EveryEntryIsAllowedByThePermissionSet) {
  // Keyed by kind and name together, since a lookup takes both.
  std::set<std::pair<ShellOp::Kind, std::string_view>> seen;
  for (const ShellOp& op : shell_ops()) {
    EXPECT_TRUE(is_permitted(op.permission)) << op.name;
    EXPECT_TRUE(seen.insert({op.kind, op.name}).second) << "listed twice: " << op.name;
    // An operation is permitted under its own name. A command borrows the permission of some
    // operation, and its own name has no colon, so it cannot be mistaken for one.
    if (op.kind == ShellOp::Kind::op)
      EXPECT_EQ(op.name, op.permission);
    else
      EXPECT_EQ(op.name.find(':'), std::string_view::npos) << op.name;
    EXPECT_EQ(find_shell_op(op.kind, op.name), &op);
  }
  // The name exists, but as the other kind, so the lookup must give nothing.
  EXPECT_EQ(find_shell_op(ShellOp::Kind::command, "app:version"), nullptr);
  EXPECT_EQ(find_shell_op(ShellOp::Kind::op, "clipboard_read"), nullptr);
}

// The operations' argument failures, each in the words of the operation it names.
TEST_F(ShellRouting, OperationArgumentsAreRefusedInTheOperationsWords) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Json not_a_filter = {{"name", 3}, {"extensions", {"png"}}};
  // For `text`, an absent argument reads `missing` while null reads `found null`. A fault inside a
  // filter names the inner member in backquotes. The boolean of app:answerClose has shorter
  // wording, without the type that was found.
  const std::vector<Case> cases = {
      {"dialog:message", Json::object(),
       "invalid args `text` for operation `dialog:message`: missing"},
      {"dialog:message", {{"text", nullptr}},
       "invalid args `text` for operation `dialog:message`: expected a string, found null"},
      {"opener:openUrl", {{"url", 5}},
       "invalid args `url` for operation `opener:openUrl`: expected a string, found integer"},
      {"dialog:open", {{"multiple", "yes"}},
       "invalid args `multiple` for operation `dialog:open`: expected a boolean, found string"},
      {"dialog:open", {{"filter", {"png"}}},
       "invalid args `filter` for operation `dialog:open`: expected an object, found array"},
      {"dialog:open", {{"filter", not_a_filter}},
       "invalid args `filter` for operation `dialog:open`: `name` must be a string"},
      {"dialog:open", {{"filter", {{"name", "x"}, {"extensions", {1}}}}},
       "invalid args `filter` for operation `dialog:open`: `extensions` must be an array of "
       "strings"},
      {"dialog:save", {{"defaultName", false}},
       "invalid args `defaultName` for operation `dialog:save`: expected a string, found boolean"},
      {"dialog:save", {{"filter", {{"name", "x"}}}},
       "invalid args `filter` for operation `dialog:save`: `extensions` must be an array of "
       "strings"},
      {"app:notify", {{"title", "x"}}, "invalid args `body` for operation `app:notify`: missing"},
      {"app:answerClose", {{"quit", nullptr}},
       "invalid args `quit` for operation `app:answerClose`: expected a boolean"},
  };
  for (const Case& c : cases) {
    auto refused = send("op", c.name, c.args);
    ASSERT_FALSE(refused.ok()) << c.name << " " << c.args.dump();
    EXPECT_EQ(refused.error(), c.error);
    // The code is the same for every row, so a caller can recognise bad arguments without reading
    // the text.
    EXPECT_EQ(refused.error_code(), ErrorCode::args_invalid) << c.error;
  }
  // The wording is the same for a command, except that it says `for command` in place of `for
  // operation`.
  auto refused = send("command", "pasted_remove", {{"paths", {"/a", 3}}});
  EXPECT_EQ(refused.error(),
            "invalid args `paths` for command `pasted_remove`: expected an array of strings");
  EXPECT_EQ(send("command", "pasted_remove", Json::object()).error(),
            "invalid args `paths` for command `pasted_remove`: missing");
  // No refused call got as far as the facility behind it.
  EXPECT_TRUE(shell.messages.empty());
  EXPECT_TRUE(shell.opened_urls.empty());
  EXPECT_TRUE(shell.notifications.empty());
}

// Paths the program is asked to open wait for the page to take them, then go to it as events; a
// new page takes them afresh.
TEST_F(ShellRouting, OpenedPathsWaitForThePageThenComeAsEvents) {
  // event_outbox() hands out a weak reference; lock() makes one that keeps the outbox alive while
  // the test uses it.
  auto outbox = shell.event_outbox().lock();
  shell.open_paths({"/a.png", "/dir"});
  // An empty list must leave no trace: the answer below holds three paths from the two other
  // calls, in order.
  shell.open_paths({});
  shell.open_paths({"/b.png"});
  // The page has not asked yet, so the paths are held back and no event is made of them.
  EXPECT_EQ(outbox->take(), Json::array());
  EXPECT_EQ(send("op", "app:openedPaths", Json::object()).value(),
            Json({"/a.png", "/dir", "/b.png"}));
  // The first answer took the paths, so none comes twice. From that first request on, new paths go
  // out as events.
  EXPECT_EQ(send("op", "app:openedPaths", Json::object()).value(), Json::array());

  shell.open_paths({"/c.png"});
  EXPECT_EQ(outbox->take(),
            Json::parse(R"([["app", {"type": "open", "paths": ["/c.png"]}]])"));
  // Forgets that the page had asked: the next path is held again until the new page requests it.
  shell.page_replaced();
  shell.open_paths({"/d.png"});
  EXPECT_EQ(outbox->take(), Json::array());
  EXPECT_EQ(send("op", "app:openedPaths", Json::object()).value(), Json({"/d.png"}));
}

// A close request closes at once unless the page guards the window; then the page hears of it
// and its answer decides. The page cannot close the window unasked.
TEST_F(ShellRouting, AGuardedCloseWaitsForThePagesAnswer) {
  auto outbox = shell.event_outbox().lock();
  // True means the window may close right away; false means the request is held for the page.
  EXPECT_TRUE(shell.close_requested());
  // No request was held back, so there is nothing to answer, and the failure must not end the
  // program.
  EXPECT_EQ(send("op", "app:answerClose", {{"quit", true}}).error(),
            "no close request is waiting");
  EXPECT_EQ(shell.quits, 0);

  EXPECT_TRUE(send("op", "app:guardClose", {{"guard", true}}).ok());
  EXPECT_FALSE(shell.close_requested());
  EXPECT_EQ(outbox->take(), Json::parse(R"([["app", {"type": "closeRequested"}]])"));
  // A no settles the request. The yes that follows comes too late and is refused; a fresh close
  // request is needed before the page can quit.
  EXPECT_TRUE(send("op", "app:answerClose", {{"quit", false}}).ok());
  EXPECT_EQ(shell.quits, 0);
  EXPECT_FALSE(send("op", "app:answerClose", {{"quit", true}}).ok());  // answered already

  EXPECT_FALSE(shell.close_requested());
  EXPECT_TRUE(send("op", "app:answerClose", {{"quit", true}}).ok());
  EXPECT_EQ(shell.quits, 1);

  // Absent, text and the number 1: the guard takes a real boolean and converts nothing.
  for (const Json& bad : {Json::object(), Json({{"guard", "yes"}}), Json({{"guard", 1}})}) {
    EXPECT_EQ(send("op", "app:guardClose", bad).error(),
              "invalid args `guard` for operation `app:guardClose`: expected a boolean")
        << bad.dump();
  }
  // Neither the quit answer nor the refused calls above lifted the guard; only guardClose with
  // false or a new page does.
  EXPECT_FALSE(shell.close_requested());  // still guarded
  EXPECT_TRUE(send("op", "app:guardClose", {{"guard", false}}).ok());
  EXPECT_TRUE(shell.close_requested());
  // A new page guards nothing until it asks.
  EXPECT_TRUE(send("op", "app:guardClose", {{"guard", true}}).ok());
  shell.page_replaced();
  EXPECT_TRUE(shell.close_requested());
}

// A notification goes out only while the window is not the active one.
TEST_F(ShellRouting, NotificationsOnlyWhileTheWindowIsNotActive) {
  const Json note = {{"title", "Uploads finished"}, {"body", "3 succeeded, 1 failed"}};
  shell.active = true;
  // The answer says whether the notification went out. Holding it back is a normal outcome, so the
  // call succeeds with false.
  EXPECT_EQ(send("op", "app:notify", note).value(), false);
  EXPECT_TRUE(shell.notifications.empty());
  shell.active = false;
  EXPECT_EQ(send("op", "app:notify", note).value(), true);
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0],
            std::make_pair(std::string("Uploads finished"), std::string("3 succeeded, 1 failed")));
  // The window is still inactive here, so only the missing body can keep this one from going out.
  EXPECT_FALSE(send("op", "app:notify", {{"title", "x"}}).ok());
  EXPECT_EQ(shell.notifications.size(), 1u);
}

TEST(LaunchArgs, PathsInOrderAndTheTerminalsQuestions) {
  using Kind = LaunchArgs::Kind;
  struct Case {
    std::vector<std::string> words;
    Kind kind;
    std::vector<std::string> paths;
    std::string error;
  };
  // Relative paths are joined to the working directory, absolute ones stay, and a trailing slash
  // is kept. After `--` every word is a path, and a lone `-` is one too. Help wins over version,
  // and both win over an unknown option. Of several unknown options the first is reported, and no
  // paths are kept then.
  const std::vector<Case> cases = {
      {{}, Kind::run, {}, ""},
      {{"b.png", "/abs/a.png", "dir/"}, Kind::run, {"/home/u/b.png", "/abs/a.png", "/home/u/dir/"}, ""},
      {{"-", "x"}, Kind::run, {"/home/u/-", "/home/u/x"}, ""},
      {{"--", "--help", "-v"}, Kind::run, {"/home/u/--help", "/home/u/-v"}, ""},
      {{"a.png", "--help"}, Kind::help, {}, ""},
      {{"-h"}, Kind::help, {}, ""},
      {{"--version", "--help"}, Kind::help, {}, ""},
      {{"--version", "a.png"}, Kind::version, {}, ""},
      {{"--nope", "--version"}, Kind::version, {}, ""},
      {{"a.png", "--nope", "-x"}, Kind::usage, {}, "unknown option `--nope`"},
      {{"--help=1"}, Kind::usage, {}, "unknown option `--help=1`"},
      {{""}, Kind::usage, {}, "an empty path"},
  };
  for (const Case& c : cases) {
    LaunchArgs args = parse_launch_args(c.words, "/home/u");
    // Each word is put in brackets so that an empty one still shows in a failure message, as [].
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(args.kind, c.kind) << shown;
    EXPECT_EQ(args.paths, c.paths) << shown;
    EXPECT_EQ(args.error, c.error) << shown;
  }
  EXPECT_TRUE(launch_usage().starts_with("Usage: tolva-uploader [--] [PATH...]\n"));
}

TEST(PastedFiles, NamesSavingRemovalAndAge) {
  // tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026.
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 19;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 7;
  EXPECT_EQ(pasted_file_name(when, 3), "pasted-20261219-090507-3.png");
  // The date has eight digits, the time six. The number at the end starts at 1 and has no leading
  // zero, so 12 is accepted while 0, 01 and a missing number are not.
  const std::vector<std::pair<std::string, bool>> names = {
      {"pasted-20261219-090507-1.png", true},
      {"pasted-20261219-090507-12.png", true},
      {"pasted-20261219-090507-0.png", false},
      {"pasted-20261219-090507-01.png", false},
      {"pasted-20261219-090507-.png", false},
      {"pasted-2026121-090507-1.png", false},
      {"pasted-20261219_090507-1.png", false},
      {"pasted-20261219-090507-1.jpg", false},
      {"photo.png", false},
      {"pasted-20261219-0905a7-1.png", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(is_pasted_file_name(name), ok) << name;

  testing_support::TempDir dir;
  const std::string folder = pasted_folder(dir.str() + "/cache", "com.tolva.uploader");
  EXPECT_EQ(folder, dir.str() + "/cache/com.tolva.uploader/pasted");
  // The zero byte at the end must be saved like the rest; the comparison below uses the array's
  // size, so a write that stopped at a zero would fail.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', 0};
  // The test has not created the folder, so saving must do it. Two files with the same second get
  // the numbers 1 and 2, and neither overwrites the other.
  auto first = save_pasted_png(folder, when, png);
  auto second = save_pasted_png(folder, when, png);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(first.value(), folder + "/pasted-20261219-090507-1.png");
  EXPECT_EQ(second.value(), folder + "/pasted-20261219-090507-2.png");
  std::ifstream in(first.value(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            std::string(reinterpret_cast<const char*>(png), sizeof png));
  // The folder is open to its owner alone: read, write and search for the owner, nothing for group
  // or others.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Only pasted files directly in the folder, never a link, another name or another folder.
  const std::string outside = dir.file("elsewhere/pasted-20261219-090507-1.png");
  const std::string other = folder + "/notes.png";
  // Inside the folder but without the form of a pasted name.
  std::ofstream(other) << "x";
  const std::string link = folder + "/pasted-20261219-090507-9.png";
  // The name is acceptable and the place is right, but it is a link to a file outside the folder.
  std::filesystem::create_symlink(outside, link);
  // Leads to the second saved file by a detour through the parent folder; only a path directly in
  // the folder is taken.
  const std::string sneaky = folder + "/../pasted/pasted-20261219-090507-2.png";
  // Of the seven entries only the first saved file qualifies. It is given twice, but the second
  // time it is already gone, so the count is 1.
  EXPECT_EQ(remove_pasted_files(folder, {outside, other, link, sneaky, folder + "/x/y",
                                         first.value(), first.value()}),
            1u);
  EXPECT_FALSE(std::filesystem::exists(first.value()));
  for (const std::string& kept : {outside, other, second.value()})
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  // Asks about the link itself; exists() would follow it and report on the target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // A day old: only pasted files modified before the cut-off go.
  const std::string old_file = folder + "/pasted-20261217-010101-1.png";
  // The temporary stream is closed at the end of this statement, so its write is finished before
  // the time is set back below. A later write would make the file new again.
  std::ofstream(old_file) << "x";
  std::filesystem::last_write_time(
      old_file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
  // Just as old as the other file, but without a pasted name, so it has to survive.
  std::filesystem::last_write_time(
      other, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
  // The cut-off is 24 hours ago: the file set back 25 hours goes, and the second file, saved
  // moments ago, stays.
  EXPECT_EQ(
      remove_pasted_older_than(folder, std::chrono::system_clock::now() - std::chrono::hours(24)),
      1u);
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(second.value()));
  EXPECT_TRUE(std::filesystem::exists(other));
  // A folder that does not exist has nothing to remove; the answer is 0 and not a failure.
  EXPECT_EQ(remove_pasted_older_than(dir.str() + "/missing", std::chrono::system_clock::now()), 0u);
}

TEST_F(ShellRouting, UrlOpenerAndDialogs) {
  // Foreign schemes, the program's own page address, text without a scheme, and nothing at all.
  // The check after the loop shows that none of them reached the opener.
  for (const char* refused : {"ftp://example.com/a", "file:///etc/passwd", "javascript:alert(1)",
                              "tolva://app/index.html", "example.com", ""}) {
    EXPECT_FALSE(send("op", "opener:openUrl", {{"url", refused}}).ok()) << refused;
  }
  EXPECT_TRUE(shell.opened_urls.empty());
  // The four permitted schemes, one of them in capitals, since the scheme is compared without
  // regard to case.
  for (const char* allowed :
       {"https://example.com/", "HTTP://example.com", "mailto:a@b.example", "tel:+3912345"}) {
    EXPECT_TRUE(send("op", "opener:openUrl", {{"url", allowed}}).ok()) << allowed;
  }
  EXPECT_EQ(shell.opened_urls.size(), 4u);
  EXPECT_NE(send("op", "opener:openUrl", {{"url", 5}}).error().find("`url`"), std::string::npos);

  EXPECT_TRUE(send("op", "dialog:message", {{"text", "Saved"}}).value().is_null());
  EXPECT_EQ(shell.messages, std::vector<std::string>{"Saved"});

  Json filter = {{"name", "Images"}, {"extensions", {"png", "jpg"}}};
  // An empty choice means that the user cancelled, which the page sees as null and not as an empty
  // list.
  shell.chosen = {};
  EXPECT_TRUE(
      send("op", "dialog:open", {{"multiple", true}, {"filter", filter}}).value().is_null());
  ASSERT_TRUE(shell.open_request.has_value());
  EXPECT_TRUE(shell.open_request->multiple);
  ASSERT_TRUE(shell.open_request->filter.has_value());
  EXPECT_EQ(shell.open_request->filter->extensions, (std::vector<std::string>{"png", "jpg"}));
  shell.chosen = {"/a.png", "/b.jpg"};
  EXPECT_EQ(send("op", "dialog:open", {{"multiple", true}}).value(), Json({"/a.png", "/b.jpg"}));
  shell.chosen = {"/a.png"};
  // With `multiple` false the answer is the bare path and not a list of one, so the page has to
  // read the answer by what it asked for.
  EXPECT_EQ(send("op", "dialog:open", {{"multiple", false}}).value(), Json("/a.png"));
  EXPECT_FALSE(send("op", "dialog:open", {{"multiple", "yes"}}).ok());
  EXPECT_FALSE(send("op", "dialog:open", {{"filter", {{"name", "x"}, {"extensions", {1}}}}}).ok());
}

// Events wait for the next answer to take them along, or go on their own, together and in order,
// once the delay has passed; what an answer took never goes a second time.
TEST(ShellEvents, WaitForAnAnswerOrGoTogetherAfterTheDelay) {
  // Here tasks wait in a real loop, unlike in ShellRouting, so nothing that needs the main thread
  // happens until the test runs it.
  cli::MainLoop main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); }, 1, 1);
  CommandTable table(runtime);
  RecordingShell shell(app_config(), table);
  auto outbox = shell.event_outbox().lock();
  ASSERT_TRUE(outbox);

  shell.report_drag(DragPhase::enter);
  shell.report_upload("uploadProgress", {{"requestId", "r1"}, {"sent", 1}, {"total", 2}});
  shell.report_drag(DragPhase::drop, {"/tmp/a b.png", "/tmp/dir"});
  shell.report_history({{"enabled", true}, {"recording", false}, {"error", "full"}});
  // The loop has not run yet, so no timer can have delivered anything.
  EXPECT_TRUE(shell.emitted.empty());
  // Events from different sources share one line and keep the order in which they were reported,
  // each as a pair of channel and event.
  EXPECT_EQ(outbox->take(), Json::parse(R"([["drag", {"type": "enter"}],
                            ["upload", {"type": "uploadProgress", "requestId": "r1", "sent": 1,
                                        "total": 2}],
                            ["drag", {"type": "drop", "paths": ["/tmp/a b.png", "/tmp/dir"]}],
                            ["history", {"type": "historyStatus", "enabled": true,
                                         "recording": false, "error": "full"}]])"));
  EXPECT_EQ(outbox->take(), Json::array());

  // A dropped path that is not UTF-8 text is named apart, not passed on as another path.
  shell.report_drag(DragPhase::drop, {"/tmp/caf\xE9.jpg", "/tmp/ok.png"});
  EXPECT_EQ(outbox->take(), Json::parse(R"([["drag", {"type": "drop", "paths": ["/tmp/ok.png"],
                            "notUtf8": ["/tmp/caf\ufffd.jpg"]}]])"));

  // Events after the answer's: the timer the first event set delivers them, and only them.
  shell.report_drag(DragPhase::over);
  shell.report_upload("uploadStarted", {{"requestId", "r2"}});
  main.run_until([&] { return !shell.emitted.empty(); });
  // One delivery for both events; a timer for each would have made two.
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0], Json::parse(R"([["drag", {"type": "over"}],
                                              ["upload", {"type": "uploadStarted",
                                                          "requestId": "r2"}]])"));

  // A fresh event sets a fresh timer, which waits its delay before the event goes.
  const auto sent = std::chrono::steady_clock::now();
  shell.report_drag(DragPhase::leave);
  main.run_until([&] { return shell.emitted.size() == 2; });
  EXPECT_GE(std::chrono::steady_clock::now() - sent, EventOutbox::kEventDelay);
  EXPECT_EQ(shell.emitted[1], Json::parse(R"([["drag", {"type": "leave"}]])"));
  outbox->send_now();  // nothing waits: nothing goes
  EXPECT_EQ(shell.emitted.size(), 2u);
}

// A page whose process was lost is loaded again, and the events that waited for it go nowhere;
// one lost again and again within the minute is left as it is. The handler hears of every loss.
TEST(ShellEvents, ALostPageIsLoadedAgainWithoutTheEventsThatWaitedForIt) {
  cli::MainLoop main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); }, 1, 1);
  CommandTable table(runtime);
  RecordingShell shell(app_config(), table);
  int lost = 0;
  shell.on_page_lost([&] { ++lost; });
  for (int i = 1; i <= Shell::kMaxReloads; ++i) {
    // An event is waiting at each loss, so each reload has something to drop.
    shell.report_upload("uploadProgress", {{"requestId", "r"}, {"sent", i}, {"total", 9}});
    // True means the page is being loaded again; the result is false once the allowed number of
    // reloads is used up.
    EXPECT_TRUE(shell.page_process_lost());
    EXPECT_EQ(shell.reloads, i);
    EXPECT_EQ(lost, i);
  }
  bool waited = false;
  // Waits well past the delay, so the timers set by the lost events have come due. The flag is set
  // by a task on the main thread, which wakes the loop and keeps the variable on one thread.
  runtime.spawn_after(3 * EventOutbox::kEventDelay,
                      [&] { runtime.post_main([&] { waited = true; }); });
  main.run_until([&] { return waited; });
  EXPECT_TRUE(shell.emitted.empty());  // the timers found nothing to send

  // One loss more than kMaxReloads: the page is not loaded again, but the handler is told all the
  // same, hence the count one higher than the reloads.
  EXPECT_FALSE(shell.page_process_lost());
  EXPECT_EQ(shell.reloads, Shell::kMaxReloads);
  EXPECT_EQ(lost, Shell::kMaxReloads + 1);
  // The page that is there now still has its events.
  shell.report_drag(DragPhase::enter);
  EXPECT_EQ(shell.event_outbox().lock()->take(), Json::parse(R"([["drag", {"type": "enter"}]])"));
}

// A bridge's answers as text: [value, events] with the events that waited for the page; a failure
// after those events went on their own; a value of many parts written out away from the main
// thread, so answered only once the main loop runs, with every event reaching the page once.
TEST(ShellAnswers, CarryTheWaitingEventsAndWriteLargeValuesAway) {
  cli::MainLoop main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); }, 1, 1);
  CommandTable table(runtime);
  RecordingShell shell(app_config(), table);
  table.add_sync("echo", [](const Json& args) -> Result<Json> { return args["value"]; });
  table.add_sync("refuse", [](const Json&) -> Result<Json> { return fail("refused"); });
  // Answers arrive here as finished text, values and failures alike, in the order in which they
  // were given.
  std::vector<Result<std::string>> answers;
  auto call = [&](const std::string& name, const Json& value) {
    Json message = {{"kind", "command"}, {"name", name}, {"args", {{"value", value}}}};
    shell.answer_page_message(to_json_text(message),
                              [&](Result<std::string> r) { answers.push_back(std::move(r)); });
  };

  shell.report_drag(DragPhase::enter);
  call("echo", "small");
  // A small value is written out in place, so its answer is there before the loop has run at all.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Json::parse(answers[0].value()),
            Json::parse(R"(["small", [["drag", {"type": "enter"}]]])"));

  shell.report_drag(DragPhase::over);
  // A failure has no room for events, so the waiting one is sent on its own at once, without
  // waiting for its timer.
  call("refuse", nullptr);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].error(), "refused");
  // The envelope keeps the shape of an answer: no value, no events, and the failure in third
  // place. A plain failure gets the code `other` and no parameters.
  EXPECT_EQ(Json::parse(Shell::failure_envelope(answers[1].failure())),
            Json::parse(R"([null, [], {"message": "refused", "errorCode": "other"}])"));
  // A code and its parameters travel beside the unchanged text.
  EXPECT_EQ(Json::parse(Shell::failure_envelope(
                fail(ErrorCode::http_status, "Upload failed (HTTP 413)").with("status", 413))),
            Json::parse(R"json([null, [], {"message": "Upload failed (HTTP 413)",
                                           "errorCode": "http.status",
                                           "errorParams": {"status": 413}}])json"));
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0], Json::parse(R"([["drag", {"type": "over"}]])"));

  // Five thousand strings make a value large enough to be written out on another thread.
  Json paths = Json::array();
  for (int i = 0; i < 5000; ++i) paths.push_back("/pics/" + std::to_string(i) + ".png");
  call("echo", paths);
  shell.report_drag(DragPhase::leave);  // after the call, before the page has its answer
  // The large answer is still under way, because it can only be handed over once the loop runs.
  EXPECT_EQ(answers.size(), 2u);
  main.run_until([&] { return answers.size() == 3; });
  ASSERT_EQ(answers.size(), 3u);
  Json large = Json::parse(answers[2].value());
  EXPECT_EQ(large[0], paths);
  // The event may have travelled in the answer or, if the delay ran out first, in a delivery of
  // its own, which is entry 1 since entry 0 came with the failure. The two are joined, and the sum
  // must be exactly one event: none lost and none doubled.
  Json reached = large[1];
  if (shell.emitted.size() == 2)  // the delay passed while the answer was written
    reached.insert(reached.end(), shell.emitted[1].begin(), shell.emitted[1].end());
  EXPECT_EQ(reached, Json::parse(R"([["drag", {"type": "leave"}]])"));
  // The delay's timer finds nothing more to send.
  const std::size_t emitted = shell.emitted.size();
  // Long enough for the timer to have come due before the count is compared again.
  std::this_thread::sleep_for(EventOutbox::kEventDelay * 3);
  main.run_until([] { return true; });
  EXPECT_EQ(shell.emitted.size(), emitted);
}

// A large message is parsed away from the main thread, and the messages that arrive meanwhile
// (small ones, operations, a large malformed one) wait behind it: every call runs on the main
// thread and answers in the order of arrival. Once the line is empty a small message runs at once.
TEST(ShellIntake, LargeMessagesKeepTheOrderOfArrival) {
  cli::MainLoop main;
  Runtime runtime([&](Task t) { main.post(std::move(t)); }, 1, 2);
  CommandTable table(runtime);
  RecordingShell shell(app_config(), table);
  const auto main_id = std::this_thread::get_id();
  // Notes the thread of each echo call, to be compared with the main thread at the end.
  std::vector<std::thread::id> ran_on;
  table.add_sync("echo", [&](const Json& args) -> Result<Json> {
    ran_on.push_back(std::this_thread::get_id());
    return Json(args["tag"]);
  });
  std::vector<std::string> answered;
  auto send = [&](const std::string& text) {
    shell.handle_page_message(text, [&](Result<Json> r) {
      // Failures are kept as text in the same list, so the list shows the order of answers and
      // errors together.
      answered.push_back(r ? r.value().get<std::string>() : "error: " + r.error());
    });
  };
  // The tag tells the answers apart; the padding only makes the message large and is not returned.
  auto echo = [](const std::string& tag, std::size_t padding) {
    return to_json_text(Json{{"kind", "command"},
                             {"name", "echo"},
                             {"args", {{"tag", tag}, {"pad", std::string(padding, 'x')}}}});
  };
  // Four mebibytes of padding, while the messages after it are partly tiny. Without the waiting
  // line the small ones would overtake it.
  send(echo("large", 4 << 20));
  send(R"({"kind":"op","name":"app:version","args":{}})");
  send(echo("small", 0));
  // The parser must pass a mebibyte of blanks before it meets the fault, so this malformed message
  // counts as a large one as well.
  send("{\"kind\":" + std::string(1 << 20, ' ') + "nothing}");
  send(echo("second large", 1 << 20));
  send(echo("last", 0));
  EXPECT_TRUE(answered.empty());  // nothing ran before the large message, nor with it, in here
  main.run_until([&] { return answered.size() == 6; });
  ASSERT_EQ(answered.size(), 6u);
  // The middle entry is the answer to the app:version operation, which kept its place between two
  // commands.
  EXPECT_EQ(std::vector<std::string>(answered.begin(), answered.begin() + 3),
            (std::vector<std::string>{"large", "0.1.3", "small"}));
  // A message that fails to parse takes its turn like the others and does not hold up the two
  // behind it.
  EXPECT_TRUE(answered[3].starts_with("error: malformed host message: ")) << answered[3];
  EXPECT_EQ(std::vector<std::string>(answered.begin() + 4, answered.end()),
            (std::vector<std::string>{"second large", "last"}));
  for (auto id : ran_on) EXPECT_EQ(id, main_id);

  // Answered before this line ends, without running the loop: the line is empty again, so nothing
  // has to wait.
  send(echo("at once", 0));
  EXPECT_EQ(answered.back(), "at once");
}

TEST(UrlRules, AppOriginAndNavigation) {
  struct Case {
    const char* uri;
    bool app;
    bool navigable;
  };
  // The slash after `app` is required. Without it, a longer host that begins with the same letters
  // would pass, and so would the bare origin. A blank page may be navigated to although it is not
  // the program's own; about:srcdoc may not.
  for (const Case& c : std::initializer_list<Case>{
           {"tolva://app/", true, true},
           {"tolva://app/index.html", true, true},
           {"tolva://app/locales/i18n-data.js?x=1", true, true},
           {"tolva://app", false, false},
           {"tolva://app.evil.example/", false, false},
           {"tolva://appx/", false, false},
           {"tolva://other/index.html", false, false},
           {"http://127.0.0.1:8000/", false, false},
           {"file:///tmp/a.html", false, false},
           {"about:blank", false, true},
           {"about:srcdoc", false, false},
           {"data:text/html,x", false, false},
           {"", false, false},
       }) {
    EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
    EXPECT_EQ(is_navigable_uri(c.uri), c.navigable) << c.uri;
  }
  // The scheme comes back in lower case. It may contain a plus sign but not begin with a digit,
  // and a slash before the colon means that there is no scheme, which gives an empty string.
  EXPECT_EQ(scheme_of("HTTPS://x"), "https");
  EXPECT_EQ(scheme_of("c++:x"), "c++");
  EXPECT_EQ(scheme_of("1http://x"), "");
  EXPECT_EQ(scheme_of("/path:x"), "");
  auto refused = check_openable_url("ftp://example.com/file");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "URL scheme `ftp` is not permitted: only http, https, mailto and tel URLs are opened");
}

TEST(LanguageTags, FromGLibLocaleNames) {
  using List = std::vector<std::string>;
  // The encoding is dropped and the underscore becomes a hyphen, so the first two names both give
  // de-DE and the next two both give de. Repeats are left out, and C is no language.
  EXPECT_EQ(language_tags({"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}), (List{"de-DE", "de"}));
  // The part after @ is dropped too, so the latin variants fall together with the plain ones.
  EXPECT_EQ(language_tags({"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}),
            (List{"sr-RS", "sr"}));
  EXPECT_EQ(language_tags({"pt_BR", "pt", "fr_FR", "fr", "POSIX"}),
            (List{"pt-BR", "pt", "fr-FR", "fr"}));
  EXPECT_EQ(language_tags({"C.UTF-8", "C"}), List{});
  // An empty name, or one with nothing on one side of the underscore, gives no tag at all.
  EXPECT_EQ(language_tags({"", "_x", "en_"}), List{});
}

TEST(ExtensionGlob, MatchesEveryCaseOfTheExtensionOnly) {
  // Each letter becomes a pair of both cases, because a glob has no switch for ignoring case. A
  // leading dot in the extension is not doubled.
  EXPECT_EQ(extension_glob("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_glob(".JPG"), "*.[jJ][pP][gG]");
  struct Case {
    const char* extension;
    const char* name;
    bool matches;
  };
  // A digit has no second case and stands for itself. A star in the extension must match only a
  // star, so x.axxb is refused.
  for (const Case& c : std::initializer_list<Case>{
           {"png", "a.png", true},
           {"png", "a.PNG", true},
           {"png", "dir.x.PnG", true},
           {"png", "a.png.txt", false},
           {"png", "apng", false},
           {"jpeg", "b.JPEG", true},
           {"jpeg", "b.jpg", false},
           {"webp2", "c.WEBP2", true},
           {"a*b", "x.a*b", true},
           {"a*b", "x.axxb", false},
       }) {
    std::string glob = extension_glob(c.extension);
    // fnmatch returns 0 for a match.
    EXPECT_EQ(fnmatch(glob.c_str(), c.name, 0) == 0, c.matches) << glob << " vs " << c.name;
  }
}

// Read in binary so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of `folder` is embedded under `prefix` with its exact bytes; returns how many.
std::size_t check_embedded(const std::filesystem::path& folder, const std::string& prefix) {
  std::size_t files = 0;
  // A folder that is absent counts as no files and is not a failure.
  if (!std::filesystem::is_directory(folder)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(entry.path(), folder).generic_string();
    // Skips hidden files and whatever lies in hidden folders, at the top or further down. They
    // must not be counted, as the total is compared with the number of assets.
    if (rel.find("/.") != std::string::npos || rel.starts_with(".")) continue;
    ++files;
    const Asset* asset = find_asset(prefix + rel);
    EXPECT_NE(asset, nullptr) << prefix << rel;
    // The expectation above does not end the function, so the pointer has to be tested before it
    // is used.
    if (asset != nullptr) {
      EXPECT_EQ(asset->bytes, read_file(entry.path())) << rel;
    }
  }
  return files;
}

TEST(EmbeddedPage, EveryFileUnderSrcWithItsBytesAndType) {
  std::size_t page_files = check_embedded(TOLVA_SOURCE_DIR "/src", "");
  std::size_t icon_files = check_embedded(TOLVA_SOURCE_DIR "/icons", "icons/");
  // Without at least one page file the comparisons in this test would hold for an empty page.
  EXPECT_GT(page_files, 0u);
  // check_embedded shows that each file is embedded; the exact total shows that nothing else is,
  // apart from the one script built from the configuration.
  EXPECT_EQ(assets().size(), page_files + icon_files + 1);  // plus the generated service script
  // The table has to be in ascending order of path.
  EXPECT_TRUE(std::is_sorted(assets().begin(), assets().end(),
                             [](const Asset& a, const Asset& b) { return a.path < b.path; }));

  const std::map<std::string, std::string> types = {
      {"index.html", "text/html; charset=utf-8"},
      {"page/base.js", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"assets/tolva_logo.svg", "image/svg+xml"},
      {"icons/icon.png", "image/png"},
  };
  for (const auto& [path, type] : types) {
    const Asset* asset = find_asset(path);
    if (asset == nullptr) continue;  // not every page has every kind of file
    EXPECT_EQ(asset->mime_type, type) << path;
  }
  EXPECT_NE(find_asset("index.html"), nullptr);
  // Paths are looked up exactly as embedded: no leading slash, no other case, no way up to a
  // parent folder, and no default for an empty path.
  EXPECT_EQ(find_asset("/index.html"), nullptr);
  EXPECT_EQ(find_asset("INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset("../CMakeLists.txt"), nullptr);
  EXPECT_EQ(find_asset(""), nullptr);
}

TEST(EmbeddedPage, ServiceScriptFromServiceJson) {
  // The expected script is built anew from the same JSON file, so changing a host there needs no
  // change here.
  auto service = parse_json_strict(read_file(TOLVA_SOURCE_DIR "/config/service.json"));
  ASSERT_TRUE(service.ok());
  std::string hosts;
  for (const Json& host : service.value()["allowedHosts"]) {
    // Puts a comma and a blank between hosts but none before the first: hosts a and b give "a",
    // "b", each quoted as JSON text.
    if (!hosts.empty()) hosts += ", ";
    hosts += to_json_text(host);
  }
  // The bytes must agree in full, so spacing, order and the final newline of the generated script
  // are fixed by this text.
  std::string expected = "const TOLVA_SERVICE = Object.freeze({mainHost: " +
                         to_json_text(service.value()["mainHost"]) +
                         ", allowedHosts: Object.freeze([" + hosts + "])});\n";
  const Asset* script = find_asset("config/service.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->bytes, expected);
  EXPECT_EQ(script->mime_type, "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace tolva::shell
