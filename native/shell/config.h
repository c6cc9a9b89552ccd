// The shell configuration compiled into the program: identity and the single main window.
#pragma once

#include <string>
#include <vector>

namespace tolva::shell {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> icons;  // asset paths, largest last
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string content;  // asset path of the page the window opens
  int width = 0;        // device-independent pixels
  int height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool centered = false;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool file_drop = true;  // report file drags and drops to the page
};

struct ShellConfig {
  AppIdentity app;
  WindowConfig window;
};

// The program's own configuration; constant for the life of the process.
const ShellConfig& app_config();

}  // namespace tolva::shell
