#include <jsc/jsc.h>

#include <memory>

#include "core/json.h"
#include "glib_ptr.h"
#include "gtk_parts.h"
#include "shell/url_rules.h"

namespace tolva::shell::gtk {
namespace {

constexpr const char* kHandlerName = "tolva";
constexpr const char* kNotOurPage = "the host bridge only answers the application's own pages";

struct Bridge {
  WebKitWebView* view;
  Shell& shell;
};

// One page call waiting for its answer; the call's promise settles when this is answered.
//
// Copies of the call's Reply, and with them the last reference to this object, may be dropped on
// a worker thread after the answer has run on the main thread. So the answer lets go of WebKit's
// objects at once, on the main thread: the script context may be the last reference to a context
// WebKit has since replaced, and must not be finalised anywhere else.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  ~PendingReply() { release(); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers the call once, on the main thread; a later answer is ignored (WebKit's reply must not
  // be answered twice).
  void settle(const Result<Json>& outcome) {
    if (reply_ == nullptr) return;
    answer(outcome);
    release();
  }

 private:
  void answer(const Result<Json>& outcome) {
    if (!outcome.ok()) {
      webkit_script_message_reply_return_error_message(reply_, outcome.error().c_str());
      return;
    }
    std::string text = to_json_text(outcome.value());
    auto value = adopt(jsc_value_new_from_json(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
    context_.reset();
  }

  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

gboolean on_message(WebKitUserContentManager* /*content*/, JSCValue* value,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // WebKit does not say which frame posted; the injected object lives only in the main frame of
  // our pages, and navigation never leaves our origin, so the view's address decides.
  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, kNotOurPage);
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed host message: not a string");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  bridge->shell.handle_page_message(text.get(),
                                    [pending](Result<Json> outcome) { pending->settle(outcome); });
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* content, WebKitWebView* view, Shell& shell) {
  auto* bridge = new Bridge{view, shell};
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::tolva", G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
}

}  // namespace tolva::shell::gtk
