// WebKitWebDriver support. Compiled into test builds only.
#include "gtk_parts.h"

namespace tolva::shell::gtk {
namespace {

// The data pointer shared by the signal handlers below. The identity is a copy, so the caller's
// may go away, but the view is a plain pointer on which no reference is taken.
struct Automation {
  WebKitWebView* view;
  AppIdentity app;
};

WebKitWebView* hand_over_view(WebKitAutomationSession* /*session*/, gpointer data) {
  return static_cast<Automation*>(data)->view;
}

void on_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->app.product_name.c_str());
  guint64 part[3] = {0, 0, 0};
  int index = 0;
  // Splits the version into three numbers: "0.1.3" gives 0, 1 and 3. A dot moves to the next part,
  // a third dot ends the loop before part is indexed out of range, and missing parts stay 0.
  for (const char* p = automation->app.version.c_str(); *p && index < 3; ++p) {
    if (*p == '.') {
      ++index;
    } else if (*p >= '0' && *p <= '9') {
      part[index] = part[index] * 10 + static_cast<guint64>(*p - '0');
    }
  }
  webkit_application_info_set_version(info, part[0], part[1], part[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver works on the program's one window instead of opening windows of its own.
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& app) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* automation = new Automation{view, app};
  // GLib calls the lambda when the handler is disconnected or the context goes away, which frees
  // the Automation.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_started), automation,
      [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

}  // namespace tolva::shell::gtk
