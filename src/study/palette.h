// The colours of the board pictures, shared by the lab's SVG pictures, the
// replay page and the live page. They are written once, as the JSON object
// quavelPalette at the top of page/board.js (the pages' drawing script,
// built into the study library), and read from there when the library is
// built (palette.cmake): a colour changed in that file changes every
// picture alike.
#ifndef QUAVEL_STUDY_PALETTE_H_
#define QUAVEL_STUDY_PALETTE_H_

#include <cstdint>
#include <string>
#include <vector>

struct Palette {
  std::string light_square;
  std::string dark_square;
  std::string frame;          // the board's outline
  std::string text;
  std::string move;           // a chosen move, drawn alone
  std::string tour;
  std::vector<std::string> cycles;  // a local minimum's length groups, the longest first
  std::string mark;           // squares not on two chosen moves; the first step's arrow
  std::string start;          // the disc on square 1
  std::string switched_on;    // moves the shown sweep switched on
  std::string switched_off;   // ... and off (dashed)
  std::vector<std::string> lab;     // moves the lab's repair and joins chose, group by group
  std::string below_ltp;      // the potentials layer, against the trip points
  std::string between_trips;
  std::string above_utp;
};

// The palette of board.js. Every entry is a colour "#rrggbb"; a board.js
// without one does not build.
const Palette& palette();

// The groups of cycle lengths that share a colour in a local minimum's
// picture, shortest first. While there are colours enough each length has
// its own; else the longest lengths, the cycles that cover most of the
// board, keep one each and the shortest share the last colour. The SVG
// pictures and the live page group by this, and the replay page's record
// carries the groups of its cycles (replay_html.h).
struct CycleGroup {
  int32_t shortest = 0;
  int32_t longest = 0;
  int64_t cycles = 0;   // cycles of these lengths
  std::string colour;   // the longest cycles take the first colours of palette().cycles
};
std::vector<CycleGroup> cycle_groups(const std::vector<int32_t>& lengths);

// The index in `groups` of the group a cycle of `length` moves is in.
size_t cycle_group_of(const std::vector<CycleGroup>& groups, int64_t length);

#endif  // QUAVEL_STUDY_PALETTE_H_
