#pragma once

namespace tolva::shell::gtk {

// Keeps this process, and the processes it starts (WebKit's web and network processes), from
// putting threads under a real-time scheduling policy; see thread_priority.cpp. Call before
// GTK and WebKit start any thread. Best effort: whatever cannot be dropped is left as it is.
void keep_threads_off_real_time();

}  // namespace tolva::shell::gtk
