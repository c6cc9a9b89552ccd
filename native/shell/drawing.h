// How the web view paints: through the GPU, or on the CPU when the machine has no GPU to give it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolva::shell {

// What the machine says of its GPU: the GL stack's LIBGL_ALWAYS_SOFTWARE (absent when not set),
// and the entries of /dev/dri (nothing when it cannot be listed).
struct GpuFacts {
  std::optional<std::string> gl_always_software;
  std::optional<std::vector<std::string>> dri_entries;
};

// True when the web view should paint on the CPU: there is no DRM render node (no GPU the GL stack
// can use, so its "GPU" is Mesa's software rasterizer), or the GL stack is told to render in
// software. Painting through the software rasterizer costs more CPU than painting on the CPU
// directly, and its painting threads have crashed the web process here (a segfault in
// swrast_dri.so on WebKit's GPU painting worker), which loses the page.
bool paint_on_cpu(const GpuFacts& facts);

}  // namespace tolva::shell
