#include "host_script.h"

namespace tolva::shell {

std::string host_script(std::string_view transport) {
  // WebKit injects the script into the main frame only; should it ever run in a frame, it leaves
  // that frame without the object and never evaluates the transport there.
  std::string script = "(() => {\n  if (window !== window.top) return;\n  const transport = ";
  script.append(transport).append(";");
  script.append(host_script_body());
  script.append("})();\n");
  return script;
}

}  // namespace tolva::shell
