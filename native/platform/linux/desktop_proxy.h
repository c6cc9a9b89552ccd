// The desktop's proxy settings on Linux: GIO's default proxy resolver, which follows GNOME's
// settings (org.gnome.system.proxy: the mode, the proxies, the ignore list, a PAC file) in a GNOME
// session and libproxy's reading of the desktop elsewhere, through glib-networking's modules.
#pragma once

#include <memory>

#include "core/proxy_source.h"

namespace tolva {

// Loads GIO's proxy modules on the first lookup, not here.
std::unique_ptr<ProxySource> make_platform_proxy_source();

}  // namespace tolva
