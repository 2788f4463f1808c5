#include "report/tour_construction.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

// The leaper direction (0 ... 7) of the move from a to b, or -1.
int direction_of(int32_t nrow, int32_t ncolumn, int32_t a, int32_t b) {
  for (int d = 0; d < 8; ++d) {
    if (leaper_target(nrow, ncolumn, a, d) == b) return d;
  }
  return -1;
}

uint8_t bit(int direction) { return static_cast<uint8_t>(1u << direction); }

// ---- 3 squares across: the dynamic program ---------------------------------

// The squares in the program's order along the board: index i = v * 3 + u
// is the square u across (0 ... 2) on line v along (0 ... length - 1).
// From each square four steps go forward, to squares later in the order.
struct ThinBoard {
  static constexpr int kAcross = 3;
  static constexpr int kSteps = 4;
  // The state's entries: the square being decided and the 2 * 3 + 1 after
  // it, as far as the farthest forward step reaches.
  static constexpr int kEntries = 2 * kAcross + 2;
  static constexpr int kDu[kSteps] = {1, -1, 2, -2};
  static constexpr int kDv[kSteps] = {2, 2, 1, 1};

  int32_t nrow = 0;
  int32_t ncolumn = 0;
  int64_t length = 0;  // lines along the board
  int64_t n = 0;
  int direction[kSteps] = {};  // each step's leaper direction ...
  int back[kSteps] = {};       // ... and the opposite one

  ThinBoard(int32_t rows, int32_t columns) : nrow(rows), ncolumn(columns) {
    length = nrow == kAcross ? ncolumn : nrow;
    n = static_cast<int64_t>(nrow) * ncolumn;
    for (int k = 0; k < kSteps; ++k) {
      const int64_t from = kDu[k] > 0 ? 0 : kAcross - 1;  // a square where the step stays on the board
      const int32_t a = square(from);
      const int32_t b = square(from + offset(k));
      direction[k] = direction_of(nrow, ncolumn, a, b);
      back[k] = direction_of(nrow, ncolumn, b, a);
    }
  }

  static int64_t offset(int k) { return kDv[k] * kAcross + kDu[k]; }

  int32_t square(int64_t i) const {
    const int64_t u = i % kAcross;
    const int64_t v = i / kAcross;
    return static_cast<int32_t>(nrow == kAcross ? v * nrow + u + 1 : u * nrow + v + 1);
  }

  // Whether step k from index i stays on the board.
  bool fits(int64_t i, int k) const {
    const int64_t u = i % kAcross + kDu[k];
    return u >= 0 && u < kAcross && i / kAcross + kDv[k] < length;
  }
};

// A state of the program: 4 bits per entry (kNone, kFull or a path's
// label), entry 0 lowest, and kClosed once the tour has closed.
constexpr uint64_t kNone = 0;   // the square has no move yet
constexpr uint64_t kFull = 1;   // it has its two
                                // 2 and up: it has one and ends the path of that label
constexpr uint64_t kFresh = 15;  // a label while a step is worked out
constexpr uint64_t kClosed = uint64_t{1} << 63;

uint64_t entry(uint64_t state, int k) { return (state >> (4 * k)) & 15; }

uint64_t with_entry(uint64_t state, int k, uint64_t value) {
  return (state & ~(uint64_t{15} << (4 * k))) | (value << (4 * k));
}

// The state moved on by one square, its labels renumbered 2, 3, ... in the
// order they first occur, so that equal states have equal codes.
uint64_t shifted(uint64_t state) {
  uint64_t next = state & kClosed;
  uint64_t names[16] = {};
  uint64_t fresh = 2;
  for (int k = 1; k < ThinBoard::kEntries; ++k) {
    uint64_t value = entry(state, k);
    if (value >= 2) {
      if (names[value] == 0) names[value] = fresh++;
      value = names[value];
    }
    next = with_entry(next, k - 1, value);
  }
  return next;
}

// The steps among 4 bits, by a table: a build without a popcount
// instruction would call a function here, in the program's inner loop.
constexpr int32_t kTaken[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct Successor {
  int32_t state;  // its number
  uint8_t steps;  // bit k: the square takes step k
};

struct Entry {
  int32_t state;
  int32_t cost;  // moves taken that were not given
};

struct Origin {
  int32_t from;   // the entry of the list before
  uint8_t steps;
};

class ThinProgram {
 public:
  ThinProgram(const ThinBoard& board, const std::vector<uint8_t>& given, const std::vector<uint8_t>& held)
      : board_(board), given_(given), held_(held) {}

  // The steps every square takes in a tour that takes the fewest steps not
  // given; false when no tour keeps the held squares' steps.
  bool solve(std::vector<uint8_t>* steps) {
    constexpr int64_t kSegment = 1024;
    std::vector<std::vector<Entry>> checkpoints;
    std::vector<Entry> list = {{number(0), 0}}, next;
    for (int64_t i = 0; i < board_.n; ++i) {
      if (i % kSegment == 0) checkpoints.push_back(list);
      advance(i, list, &next, nullptr);
      if (next.empty()) return false;
      list.swap(next);
    }
    int32_t target = -1;
    int32_t best = 0;
    for (const Entry& e : list) {
      if ((codes_[static_cast<size_t>(e.state)] & kClosed) != 0 && (target < 0 || e.cost < best)) {
        target = e.state;
        best = e.cost;
      }
    }
    if (target < 0) return false;

    // Back from the end, a segment at a time: its lists again from its
    // checkpoint, with each entry's origin, then the way back through them.
    steps->assign(static_cast<size_t>(board_.n), 0);
    std::vector<std::vector<Entry>> lists;
    std::vector<std::vector<Origin>> origins;
    for (int64_t segment = static_cast<int64_t>(checkpoints.size()) - 1; segment >= 0; --segment) {
      const int64_t begin = segment * kSegment;
      const int64_t end = std::min(board_.n, begin + kSegment);
      const auto count = static_cast<size_t>(end - begin);
      lists.resize(count + 1);
      origins.resize(count);
      lists[0] = checkpoints[static_cast<size_t>(segment)];
      for (size_t k = 0; k < count; ++k) advance(begin + static_cast<int64_t>(k), lists[k], &lists[k + 1], &origins[k]);
      size_t at = 0;
      while (lists[count][at].state != target) ++at;
      for (size_t k = count; k-- > 0;) {
        const Origin& o = origins[k][at];
        (*steps)[static_cast<size_t>(begin) + k] = o.steps;
        at = static_cast<size_t>(o.from);
      }
      target = lists[0][at].state;
    }
    return true;
  }

 private:
  int32_t number(uint64_t code) {
    const auto [it, fresh] = numbers_.try_emplace(code, static_cast<int32_t>(codes_.size()));
    if (fresh) {
      codes_.push_back(code);
      slot_.push_back(-1);
      cached_.resize(codes_.size() * ThinBoard::kAcross);
      filled_.resize(codes_.size() * ThinBoard::kAcross, 0);
    }
    return it->second;
  }

  // The states after square i takes its forward steps from `state`.
  void successors(int64_t i, uint64_t state, std::vector<Successor>* out) {
    out->clear();
    const uint64_t own = entry(state, 0);
    if ((state & kClosed) != 0) {
      // Closed: every square left has its two moves already.
      if (own == kFull) out->push_back({number(shifted(state)), 0});
      return;
    }
    int open[ThinBoard::kSteps];
    int count = 0;
    for (int k = 0; k < ThinBoard::kSteps; ++k) {
      if (board_.fits(i, k) && entry(state, static_cast<int>(ThinBoard::offset(k))) != kFull) open[count++] = k;
    }
    const int need = own == kNone ? 2 : own == kFull ? 0 : 1;
    if (need == 0) take(i, state, 0, out);
    for (int x = 0; x < count && need > 0; ++x) {
      if (need == 1) {
        take(i, state, bit(open[x]), out);
        continue;
      }
      for (int y = x + 1; y < count; ++y) take(i, state, static_cast<uint8_t>(bit(open[x]) | bit(open[y])), out);
    }
  }

  // Square i takes the steps of `steps`: each move joins two open ends,
  // starts a path, or closes the one path into the tour, which must then
  // have every square.
  void take(int64_t i, uint64_t state, uint8_t steps, std::vector<Successor>* out) {
    bool closed = false;
    for (int k = 0; k < ThinBoard::kSteps; ++k) {
      if ((steps & bit(k)) == 0) continue;
      if (closed) return;  // a move after the tour closed
      const int far = static_cast<int>(ThinBoard::offset(k));
      const uint64_t a = entry(state, 0);
      const uint64_t b = entry(state, far);
      if (a == kNone && b == kNone) {
        state = with_entry(with_entry(state, 0, kFresh), far, kFresh);
      } else if (a == kNone) {
        state = with_entry(with_entry(state, 0, b), far, kFull);
      } else if (b == kNone) {
        state = with_entry(with_entry(state, 0, kFull), far, a);
      } else {
        state = with_entry(with_entry(state, 0, kFull), far, kFull);
        if (a == b) {
          closed = true;
        } else {
          for (int e = 1; e < ThinBoard::kEntries; ++e) {
            if (entry(state, e) == b) state = with_entry(state, e, a);  // the other end of b's path
          }
        }
      }
    }
    if (entry(state, 0) != kFull) return;
    if (closed) {
      if (i + ThinBoard::kEntries < board_.n) return;  // squares beyond would be left out
      for (int e = 1; e < ThinBoard::kEntries && i + e < board_.n; ++e) {
        if (entry(state, e) != kFull) return;
      }
      state |= kClosed;
    }
    out->push_back({number(shifted(state)), steps});
  }

  // The successors of a numbered state at square i; away from the board's
  // end they depend on the square's place across only, and are kept.
  const std::vector<Successor>& successors_of(int64_t i, int32_t state) {
    if (i + ThinBoard::kEntries >= board_.n) {
      successors(i, codes_[static_cast<size_t>(state)], &scratch_);
      return scratch_;
    }
    const size_t key = static_cast<size_t>(state) * ThinBoard::kAcross + static_cast<size_t>(i % ThinBoard::kAcross);
    if (filled_[key] == 0) {
      std::vector<Successor> list;
      successors(i, codes_[static_cast<size_t>(state)], &list);
      cached_[key] = std::move(list);  // numbering may have grown the tables
      filled_[key] = 1;
    }
    return cached_[key];
  }

  // The list after square i from the list before it: each state at its
  // lowest cost, the first found on a tie.
  void advance(int64_t i, const std::vector<Entry>& from, std::vector<Entry>* to, std::vector<Origin>* origin) {
    to->clear();
    if (origin != nullptr) origin->clear();
    const uint8_t given = given_[static_cast<size_t>(i)];
    const bool held = held_[static_cast<size_t>(i)] != 0;
    for (size_t p = 0; p < from.size(); ++p) {
      const std::vector<Successor>& list = successors_of(i, from[p].state);
      for (const Successor& s : list) {
        if (held && s.steps != given) continue;
        const int32_t cost = from[p].cost + kTaken[s.steps & ~given & 15];
        int32_t& slot = slot_[static_cast<size_t>(s.state)];
        if (slot < 0) {
          slot = static_cast<int32_t>(to->size());
          to->push_back({s.state, cost});
          if (origin != nullptr) origin->push_back({static_cast<int32_t>(p), s.steps});
        } else if (cost < (*to)[static_cast<size_t>(slot)].cost) {
          (*to)[static_cast<size_t>(slot)].cost = cost;
          if (origin != nullptr) (*origin)[static_cast<size_t>(slot)] = {static_cast<int32_t>(p), s.steps};
        }
      }
    }
    for (const Entry& e : *to) slot_[static_cast<size_t>(e.state)] = -1;
  }

  const ThinBoard& board_;
  const std::vector<uint8_t>& given_;  // by index: bit k when the given moves take step k
  const std::vector<uint8_t>& held_;   // by index
  std::unordered_map<uint64_t, int32_t> numbers_;
  std::vector<uint64_t> codes_;                  // by number
  std::vector<int32_t> slot_;                    // by number: its entry in the list being made, or -1
  std::vector<std::vector<Successor>> cached_;   // by number * 3 + place across
  std::vector<uint8_t> filled_;
  std::vector<Successor> scratch_;
};

// ---- Blocks ---------------------------------------------------------------

// A closed tour of the width x height board by a search along paths from
// the corner: the square with the fewest ways on first, and no square left
// with fewer than two ways to be passed through. As (x, y) from 0, in order.
// The blocks' sizes are fixed, so is each search; the tests run them all.
class BlockSearch {
 public:
  BlockSearch(int width, int height)
      : width_(width), height_(height), n_(width * height), ways_(static_cast<size_t>(n_)), seen_(static_cast<size_t>(n_), 0),
        next_(static_cast<size_t>(n_)) {
    for (int s = 0; s < n_; ++s) {
      for (int d = 0; d < 8; ++d) {
        const int32_t t = leaper_target(width_, height_, s + 1, d);
        if (t != 0) next_[s].push_back(t - 1);
      }
      std::sort(next_[s].begin(), next_[s].end());
      ways_[s] = static_cast<int>(next_[s].size());
    }
  }

  std::vector<std::pair<int, int>> tour() {
    path_.assign(1, 0);
    visit(0);
    std::vector<std::pair<int, int>> squares;
    if (extend()) {
      for (int s : path_) squares.push_back({s % width_, s / width_});
    }
    return squares;
  }

 private:
  void visit(int s) {
    seen_[s] = 1;
    for (int t : next_[s]) --ways_[t];
  }
  void leave(int s) {
    seen_[s] = 0;
    for (int t : next_[s]) ++ways_[t];
  }

  bool extend() {
    const int at = path_.back();
    if (static_cast<int>(path_.size()) == n_) {
      return std::find(next_[at].begin(), next_[at].end(), path_.front()) != next_[at].end();
    }
    // The fewest ways first, then the lower square (next_ is ascending).
    int order[8];
    int count = 0;
    for (int t : next_[at]) {
      if (seen_[t] != 0) continue;
      int k = count++;
      for (; k > 0 && ways_[order[k - 1]] > ways_[t]; --k) order[k] = order[k - 1];
      order[k] = t;
    }
    for (int k = 0; k < count; ++k) {
      const int t = order[k];
      visit(t);
      path_.push_back(t);
      if (passable(t) && extend()) return true;
      path_.pop_back();
      leave(t);
    }
    return false;
  }

  // Whether the squares around the new end t can still be passed through:
  // each needs two ways in, counting t and the start, and the start needs
  // an unvisited square to come back from.
  bool passable(int t) const {
    const int left = n_ - static_cast<int>(path_.size());
    for (int q : next_[t]) {
      if (seen_[q] != 0 || left <= 1) continue;
      const bool by_start = std::find(next_[q].begin(), next_[q].end(), path_.front()) != next_[q].end();
      if (ways_[q] + 1 + (by_start ? 1 : 0) < 2) return false;
    }
    if (left == 0) return true;
    for (int q : next_[path_.front()]) {
      if (seen_[q] == 0) return true;
    }
    return false;
  }

  int width_, height_, n_;
  std::vector<int> ways_;  // unvisited squares one move away
  std::vector<uint8_t> seen_;
  std::vector<std::vector<int>> next_;  // by square: the squares one move away
  std::vector<int> path_;
};

// A side cut into parts of 5 to 9 squares (fives, then the rest).
std::vector<int32_t> free_parts(int32_t length) {
  std::vector<int32_t> parts;
  for (; length > 9; length -= 5) parts.push_back(5);
  parts.push_back(length);
  return parts;
}

// An even side of at least 6 cut into parts of 6 and 8, or 10 alone.
std::vector<int32_t> even_parts(int32_t length) {
  std::vector<int32_t> parts;
  while (length > 10) {
    const int32_t part = length - 8 >= 6 && length - 8 != 10 ? 8 : 6;
    parts.push_back(part);
    length -= part;
  }
  parts.push_back(length);
  return parts;
}

struct Region {
  int32_t x0, x1, y0, y1;  // from 1, both included
  bool has(int32_t nrow, int32_t square) const {
    const int32_t x = (square - 1) % nrow + 1;
    const int32_t y = (square - 1) / nrow + 1;
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
  }
};

void add_move(int32_t nrow, int32_t ncolumn, MoveMask& moves, int32_t a, int32_t b) {
  moves[a - 1] = static_cast<uint8_t>(moves[a - 1] | bit(direction_of(nrow, ncolumn, a, b)));
  moves[b - 1] = static_cast<uint8_t>(moves[b - 1] | bit(direction_of(nrow, ncolumn, b, a)));
}

void drop_move(int32_t nrow, int32_t ncolumn, MoveMask& moves, int32_t a, int32_t b) {
  moves[a - 1] = static_cast<uint8_t>(moves[a - 1] & ~bit(direction_of(nrow, ncolumn, a, b)));
  moves[b - 1] = static_cast<uint8_t>(moves[b - 1] & ~bit(direction_of(nrow, ncolumn, b, a)));
}

// Joins the cycle through `first` with the one through `second` (two
// regions side by side): a chosen move a-b within the first, c-d within the
// second, with a-c and b-d leaper moves, are exchanged for those two.
bool merge(int32_t nrow, int32_t ncolumn, MoveMask& moves, const Region& first, const Region& second) {
  for (int32_t y = first.y0; y <= first.y1; ++y) {
    for (int32_t x = first.x0; x <= first.x1; ++x) {
      const int32_t a = (y - 1) * nrow + x;
      for (int da = 0; da < 8; ++da) {
        if ((moves[a - 1] & bit(da)) == 0) continue;
        const int32_t b = leaper_target(nrow, ncolumn, a, da);
        if (!first.has(nrow, b)) continue;
        for (int dc = 0; dc < 8; ++dc) {
          const int32_t c = leaper_target(nrow, ncolumn, a, dc);
          if (c == 0 || !second.has(nrow, c)) continue;
          for (int dd = 0; dd < 8; ++dd) {
            if ((moves[c - 1] & bit(dd)) == 0) continue;
            const int32_t d = leaper_target(nrow, ncolumn, c, dd);
            if (!second.has(nrow, d) || direction_of(nrow, ncolumn, b, d) < 0) continue;
            drop_move(nrow, ncolumn, moves, a, b);
            drop_move(nrow, ncolumn, moves, c, d);
            add_move(nrow, ncolumn, moves, a, c);
            add_move(nrow, ncolumn, moves, b, d);
            return true;
          }
        }
      }
    }
  }
  return false;
}

}  // namespace

bool closest_thin_tour(int32_t nrow, int32_t ncolumn, const std::vector<uint8_t>& held, MoveMask* moves) {
  const ThinBoard board(nrow, ncolumn);
  if (board.length < 3) return false;
  std::vector<uint8_t> given(static_cast<size_t>(board.n), 0);
  std::vector<uint8_t> held_at(static_cast<size_t>(board.n), 0);
  for (int64_t i = 0; i < board.n; ++i) {
    const int32_t s = board.square(i);
    held_at[static_cast<size_t>(i)] = held[static_cast<size_t>(s - 1)];
    for (int k = 0; k < ThinBoard::kSteps; ++k) {
      if (board.fits(i, k) && ((*moves)[static_cast<size_t>(s - 1)] & bit(board.direction[k])) != 0) {
        given[static_cast<size_t>(i)] = static_cast<uint8_t>(given[static_cast<size_t>(i)] | bit(k));
      }
    }
  }
  std::vector<uint8_t> steps;
  if (!ThinProgram(board, given, held_at).solve(&steps)) return false;
  moves->assign(static_cast<size_t>(board.n), 0);
  for (int64_t i = 0; i < board.n; ++i) {
    const int32_t a = board.square(i);
    for (int k = 0; k < ThinBoard::kSteps; ++k) {
      if ((steps[static_cast<size_t>(i)] & bit(k)) == 0) continue;
      const int32_t b = board.square(i + ThinBoard::offset(k));
      (*moves)[static_cast<size_t>(a - 1)] = static_cast<uint8_t>((*moves)[static_cast<size_t>(a - 1)] | bit(board.direction[k]));
      (*moves)[static_cast<size_t>(b - 1)] = static_cast<uint8_t>((*moves)[static_cast<size_t>(b - 1)] | bit(board.back[k]));
    }
  }
  return true;
}

MoveMask constructed_tour(int32_t nrow, int32_t ncolumn) {
  if (nrow < 5 || ncolumn < 5 || (nrow % 2 == 1 && ncolumn % 2 == 1)) return {};
  // The blocks' tours are searched 5 to 9 wide and 6, 8 or 10 high, the
  // way round in which each search is short; an odd side takes the former.
  const bool across_free = nrow % 2 == 1 || ncolumn % 2 == 0;
  const std::vector<int32_t> xs = across_free ? free_parts(nrow) : even_parts(nrow);
  const std::vector<int32_t> ys = across_free ? even_parts(ncolumn) : free_parts(ncolumn);
  std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<int, int>>> tours;
  MoveMask moves(static_cast<size_t>(nrow) * static_cast<size_t>(ncolumn), 0);
  int32_t y0 = 1;
  for (int32_t height : ys) {
    int32_t x0 = 1;
    for (int32_t width : xs) {
      const std::pair<int32_t, int32_t> size = across_free ? std::pair{width, height} : std::pair{height, width};
      auto found = tours.find(size);
      if (found == tours.end()) found = tours.emplace(size, BlockSearch(size.first, size.second).tour()).first;
      const std::vector<std::pair<int, int>>& tour = found->second;
      if (tour.empty()) return {};
      auto square = [&](std::pair<int, int> at) {
        const int32_t x = across_free ? at.first : at.second;
        const int32_t y = across_free ? at.second : at.first;
        return (y0 + y - 1) * nrow + x0 + x;
      };
      for (size_t k = 0; k < tour.size(); ++k) {
        add_move(nrow, ncolumn, moves, square(tour[k]), square(tour[(k + 1) % tour.size()]));
      }
      x0 += width;
    }
    y0 += height;
  }
  // Along each row of blocks, then down the first column, each seam by
  // moves of the two lines each side of it. A seam down the first column
  // comes after its blocks' seams to the right, which changed moves of their
  // last two columns only; the moves it finds are those still chosen.
  y0 = 1;
  for (int32_t height : ys) {
    int32_t x0 = 1;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      x0 += xs[k];
      const Region left{x0 - 2, x0 - 1, y0, y0 + height - 1};
      const Region right{x0, x0 + 1, y0, y0 + height - 1};
      if (!merge(nrow, ncolumn, moves, left, right)) return {};
    }
    y0 += height;
  }
  y0 = 1;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    y0 += ys[k];
    const Region above{1, xs[0], y0 - 2, y0 - 1};
    const Region below{1, xs[0], y0, y0 + 1};
    if (!merge(nrow, ncolumn, moves, above, below)) return {};
  }
  return moves;
}
