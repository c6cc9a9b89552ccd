#include <jsc/jsc.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "glib_ptr.h"
#include "gtk_parts.h"
#include "shell/host_script.h"
#include "shell/url_rules.h"

namespace tolva::shell::gtk {
namespace {

constexpr const char* kHandlerName = "tolva";
constexpr const char* kNotOurPage = "the host bridge only answers the application's own pages";

// WebKitGTK tells a script message handler nothing about the frame that posted: every frame of
// the view, whatever its origin, sandboxed or not, has window.webkit.messageHandlers.tolva. So
// the sender proves itself with a key. The key is made afresh for every run, and only the host
// script knows it: WebKit injects that script into the main frame of the app's own pages and
// nowhere else, and it keeps the key in a closure no page script can read. A message that does
// not start with the key comes from some other frame and is refused.
struct Bridge {
  WebKitWebView* view;
  Shell& shell;
  std::string key;
};

constexpr std::size_t kKeyBytes = 16;

}  // namespace

Result<std::string> make_bridge_key() {
  std::array<unsigned char, kKeyBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(std::string("cannot make the host bridge's key: ") + g_strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0x0f]);
  }
  return key;
}

namespace {

// The page's transport: the handler, its postMessage and Reflect.apply are taken at document
// start, so later page scripts cannot watch the key go by; every post is the key, then the
// message.
std::string transport(const std::string& key) {
  std::string text =
      "((handler, post, apply, key) => (text) => apply(post, handler, [key + text]))("
      "window.webkit.messageHandlers.tolva, window.webkit.messageHandlers.tolva.postMessage, "
      "Reflect.apply, ";
  text.append(to_json_text(Json(key))).append(")");
  return text;
}

// Compares every byte, so how long a refusal takes says nothing about how much of a guess was
// right.
bool starts_with_key(std::string_view message, std::string_view key) {
  if (message.size() < key.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    differ |= static_cast<unsigned char>(message[i] ^ key[i]);
  return differ == 0;
}

// Lets go of a script context of the UI process that a call held while it waited. WebKit hands
// messages over in a shared context that it finalises once it has gone unused for a few seconds;
// a call that waited longer than that (an upload of more than about ten seconds with no other
// call meanwhile) holds the last reference. Finalising such a context, by us or by WebKit while
// the call's reply was still open, crashed the UI process in JavaScriptCore's VM teardown
// (WebKitGTK 2.50), so one that only this call still holds is kept for the life of the process:
// at most one per such wait. Main thread only.
void let_go_of_context(GObjectPtr<JSCContext> context) {
  if (!context) return;
  if (G_OBJECT(context.get())->ref_count > 1) return;  // WebKit still holds it: ours goes
  static std::vector<GObjectPtr<JSCContext>> outlived;
  outlived.push_back(std::move(context));
}

// One page call waiting for its answer; the call's promise settles when this is answered.
//
// Copies of the call's reply, and with them the last reference to this object, may be dropped on
// a worker thread after the answer has run on the main thread. So the answer lets go of WebKit's
// objects at once, on the main thread (see let_go_of_context).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  ~PendingReply() { release(); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers the call once, on the main thread, with the answer's text (see
  // Shell::answer_page_message), which the host script parses in the page; a later answer is
  // ignored (WebKit's reply must not be answered twice).
  void settle(Result<std::string> outcome) {
    if (reply_ == nullptr) return;
    if (!outcome.ok()) {
      // Answered as a value, so that the failure's code reaches the page (the host script
      // rejects the call with it).
      std::string text = Shell::failure_envelope(outcome.failure());
      auto value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      auto value = adopt(jsc_value_new_string(context_.get(), outcome.value().c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    }
    release();
  }

 private:
  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
    let_go_of_context(std::move(context_));
  }

  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

gboolean on_message(WebKitUserContentManager* /*content*/, JSCValue* value,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // Only the host script's messages carry the key (see Bridge); and the view must still show one
  // of our pages, so that a message posted just before the view left them is not run after.
  const char* uri = webkit_web_view_get_uri(bridge->view);
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  std::string_view message = text ? std::string_view(text.get()) : std::string_view();
  if (uri == nullptr || !is_app_uri(uri) || !starts_with_key(message, bridge->key)) {
    webkit_script_message_reply_return_error_message(reply, kNotOurPage);
    return TRUE;
  }
  message.remove_prefix(bridge->key.size());
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  bridge->shell.answer_page_message(
      message, [pending](Result<std::string> outcome) { pending->settle(std::move(outcome)); });
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* content, WebKitWebView* view, Shell& shell,
                         std::string key) {
  std::string script_text = host_script(transport(key));
  std::string allowed = std::string(kAppOrigin) + "*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* bridge = new Bridge{view, shell, std::move(key)};
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::tolva", G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
}

}  // namespace tolva::shell::gtk
