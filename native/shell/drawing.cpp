#include "drawing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tolva::shell {
namespace {

// The GL stack reads the variable as a yes unless it is one of its words for no.
bool set_to_yes(const std::string& value) {
  std::string lower;
  for (char c : value)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  static constexpr std::array<std::string_view, 5> kNo = {"0", "n", "no", "f", "false"};
  return std::find(kNo.begin(), kNo.end(), lower) == kNo.end();
}

}  // namespace

bool paint_on_cpu(const GpuFacts& facts) {
  if (facts.gl_always_software && set_to_yes(*facts.gl_always_software)) return true;
  if (!facts.dri_entries) return true;
  return std::none_of(facts.dri_entries->begin(), facts.dri_entries->end(),
                      [](const std::string& name) { return name.rfind("renderD", 0) == 0; });
}

}  // namespace tolva::shell
