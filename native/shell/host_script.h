// The script that defines window.tolvaHost, injected at document start into the application's own
// pages (main frame only).
#pragma once

#include <string>
#include <string_view>

namespace tolva::shell {

// `transport` is a JavaScript expression, evaluated once at document start, that yields a function
// taking the message text and returning a promise of the answer's JSON text (parsed by the page's
// own JSON.parse: an answer of a hundred thousand paths crosses as one string, not as that many
// values to copy between processes) that rejects with the failure text.
std::string host_script(std::string_view transport);

// host_script.js as it stands, compiled in at build time: the body that host_script() wraps.
std::string_view host_script_body();

}  // namespace tolva::shell
