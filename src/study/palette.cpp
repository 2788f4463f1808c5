#include "study/palette.h"

#include <map>

#include "palette_data.h"

const Palette& palette() {
  static const Palette palette = board_palette();
  return palette;
}

std::vector<CycleGroup> cycle_groups(const std::vector<int32_t>& lengths) {
  std::map<int32_t, int64_t> count;
  for (int32_t length : lengths) ++count[length];
  const std::vector<std::string>& colours = palette().cycles;
  const size_t shared = count.size() > colours.size() ? count.size() - colours.size() + 1 : 1;
  std::vector<CycleGroup> groups;
  size_t index = 0;
  for (const auto& [length, cycles] : count) {
    if (index == 0 || index >= shared) groups.push_back(CycleGroup{length, length, 0, ""});
    groups.back().longest = length;
    groups.back().cycles += cycles;
    ++index;
  }
  for (size_t g = 0; g < groups.size(); ++g) groups[g].colour = colours[groups.size() - 1 - g];
  return groups;
}

size_t cycle_group_of(const std::vector<CycleGroup>& groups, int64_t length) {
  for (size_t g = 0; g < groups.size(); ++g) {
    if (length <= groups[g].longest) return g;
  }
  return groups.empty() ? 0 : groups.size() - 1;
}
