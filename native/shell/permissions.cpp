#include "permissions.h"

#include <array>

namespace tolva::shell {
namespace {

constexpr Operation kApp[] = {
    {"app:name"},
    {"app:version"},
    {"app:identifier"},
    {"app:bundleType"},
    {"app:shellVersion"},
    {"app:dataFolders"},
    {"app:supportsMultipleWindows"},
    {"app:registerListener"},
    {"app:removeListener"},
    // The desktop's part: the paths the program was asked to open, the guarded close (the page
    // may end the program only in answer to the user's own close request), and a notification
    // while the window is not the active one.
    {"app:openedPaths"},
    {"app:guardClose"},
    {"app:answerClose", /*changes_window=*/true},
    {"app:notify"},
};

constexpr Operation kEvent[] = {
    {"event:emit"},
    {"event:emitTo"},
    {"event:listen"},
    {"event:unlisten"},
};

constexpr Operation kImage[] = {
    {"image:new"}, {"image:fromBytes"}, {"image:fromPath"}, {"image:rgba"}, {"image:size"},
};

// Neither provided_ops nor WindowOps in shell.cpp has these names. Unless test_op_impl takes it
// first, a call of menu:new passes the permission check and then gets the not-available answer.
constexpr Operation kMenu[] = {
    {"menu:new"},
    {"menu:default"},
    {"menu:get"},
    {"menu:items"},
    {"menu:append"},
    {"menu:prepend"},
    {"menu:insert"},
    {"menu:remove"},
    {"menu:removeAt"},
    {"menu:popup"},
    {"menu:text"},
    {"menu:setText"},
    {"menu:isEnabled"},
    {"menu:setEnabled"},
    {"menu:isChecked"},
    {"menu:setChecked"},
    {"menu:setIcon"},
    {"menu:setAccelerator"},
    {"menu:setAsAppMenu"},
    {"menu:setAsWindowMenu"},
    // Only acted upon on macOS.
    {"menu:setAsHelpMenuForMac"},
    {"menu:setAsWindowsMenuForMac"},
};

constexpr Operation kPath[] = {
    {"path:resolveDirectory"}, {"path:resolve"}, {"path:normalize"}, {"path:join"},
    {"path:basename"},         {"path:dirname"}, {"path:extname"},   {"path:isAbsolute"},
};

constexpr Operation kResources[] = {
    {"resources:close"},
};

constexpr Operation kTray[] = {
    {"tray:new"},
    {"tray:getById"},
    {"tray:removeById"},
    {"tray:setIcon"},
    {"tray:setTemplateIcon"},
    {"tray:setIconAsTemplate"},
    {"tray:setMenu"},
    {"tray:setTooltip"},
    {"tray:setTitle"},
    {"tray:setVisible"},
    {"tray:setShowMenuOnLeftClick"},
    {"tray:setTempDirPath"},
};

constexpr Operation kWebview[] = {
    {"webview:list"},
    {"webview:position"},
    {"webview:size"},
    {"webview:toggleDevtools"},
};

constexpr Operation kWindow[] = {
    {"window:list"},
    {"window:title"},
    {"window:theme"},
    {"window:innerSize"},
    {"window:outerSize"},
    {"window:innerPosition"},
    {"window:outerPosition"},
    {"window:scaleFactor"},
    {"window:isAlwaysOnTop"},
    {"window:isClosable"},
    {"window:isDecorated"},
    {"window:isEnabled"},
    {"window:isFocused"},
    {"window:isFullscreen"},
    {"window:isMaximizable"},
    {"window:isMaximized"},
    {"window:isMinimizable"},
    {"window:isMinimized"},
    {"window:isResizable"},
    {"window:isVisible"},
    {"window:currentMonitor"},
    {"window:primaryMonitor"},
    {"window:availableMonitors"},
    {"window:monitorFromPoint"},
    {"window:cursorPosition"},
    // Identifiers that only other operating systems provide.
    {"window:activityName"},
    {"window:sceneIdentifier"},
    // Used for double clicks on a drag region; the only operation that alters a window.
    {"window:toggleMaximize", /*changes_window=*/true},
};

constexpr Operation kDialog[] = {
    {"dialog:message"},  // plain message, ask and confirm
    {"dialog:open"},
    {"dialog:save"},
};

// Permission covers only the operation's name; the address given to opener:openUrl is checked
// later, in Shell::open_url.
constexpr Operation kOpener[] = {
    {"opener:openUrl"},  // mailto, tel, http and https only
    {"opener:revealItemInDir"},
};

// The page's paste: reading the clipboard, and removing the images saved from it.
constexpr Operation kClipboard[] = {
    {"clipboard:read"},
    {"clipboard:removePasted"},
};

// A group's name must equal the text before the colon in its entries, since find_permitted
// searches only the group that matches. An entry filed in another group's table would be refused.
// The spans point at the static arrays above and stay valid for the whole run.
constexpr std::array kGroups = {
    PermissionGroup{"app", kApp},       PermissionGroup{"event", kEvent},
    PermissionGroup{"image", kImage},   PermissionGroup{"menu", kMenu},
    PermissionGroup{"path", kPath},     PermissionGroup{"resources", kResources},
    PermissionGroup{"tray", kTray},     PermissionGroup{"webview", kWebview},
    PermissionGroup{"window", kWindow}, PermissionGroup{"dialog", kDialog},
    PermissionGroup{"opener", kOpener}, PermissionGroup{"clipboard", kClipboard},
};

}  // namespace

std::span<const PermissionGroup> permission_groups() {
  return kGroups;
}

// For "window:title" the colon is at 6, the group is "window", and kWindow is scanned for the full
// name. The pointer returned refers to a static entry, so callers may keep it.
const Operation* find_permitted(std::string_view name) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return nullptr;
  std::string_view group = name.substr(0, colon);
  for (const PermissionGroup& g : kGroups) {
    if (g.name != group) continue;
    for (const Operation& op : g.operations)
      if (op.name == name) return &op;
    // Group names are distinct, so no later group can hold the name.
    return nullptr;
  }
  return nullptr;
}

}  // namespace tolva::shell
