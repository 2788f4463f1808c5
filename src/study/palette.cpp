#include "study/palette.h"

#include <map>

#include <nlohmann/json.hpp>

#include "replay_page.h"

namespace {

// The object after "const quavelPalette = " up to its closing "};" at the
// start of a line: plain JSON.
Palette read_palette() {
  const std::string script = kBoardScript;
  const std::string mark = "const quavelPalette = ";
  const size_t begin = script.find(mark);
  const size_t end = script.find("\n};", begin);
  const nlohmann::json p = nlohmann::json::parse(script.substr(begin + mark.size(), end + 2 - begin - mark.size()));
  Palette palette;
  palette.light_square = p.at("lightSquare");
  palette.dark_square = p.at("darkSquare");
  palette.frame = p.at("frame");
  palette.text = p.at("text");
  palette.move = p.at("move");
  palette.tour = p.at("tour");
  palette.cycles = p.at("cycles").get<std::vector<std::string>>();
  palette.mark = p.at("mark");
  palette.start = p.at("start");
  palette.switched_on = p.at("switchedOn");
  palette.switched_off = p.at("switchedOff");
  palette.lab = p.at("lab").get<std::vector<std::string>>();
  palette.below_ltp = p.at("belowLtp");
  palette.between_trips = p.at("betweenTrips");
  palette.above_utp = p.at("aboveUtp");
  return palette;
}

}  // namespace

const Palette& palette() {
  static const Palette palette = read_palette();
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
