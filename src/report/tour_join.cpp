#include "report/tour_join.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <functional>
#include <queue>

#include "report/tour_construction.h"
#include "report/tour_verify.h"

namespace {

// Direction d + 4 (mod 8) is d's opposite (kLeaperSteps, board/move_graph.h).
int opposite(int direction) { return (direction + 4) & 7; }

uint8_t bit(int direction) { return static_cast<uint8_t>(1u << direction); }

int degree(uint8_t moves) { return std::popcount(moves); }

struct Board {
  int32_t nrow;
  int32_t ncolumn;
  int64_t n;
};

// The direction of the move from `from` to `to`, or -1 when they are not
// one leaper move apart.
int direction_between(const Board& board, int32_t from, int32_t to) {
  const int64_t dx = (to - 1) % board.nrow - (from - 1) % board.nrow;
  const int64_t dy = (to - 1) / board.nrow - (from - 1) / board.nrow;
  return leaper_direction(dx, dy);
}

int32_t target(const Board& board, int32_t square, int direction) {
  return leaper_target(board.nrow, board.ncolumn, square, direction);
}

void add_move(const Board& board, MoveMask& moves, int32_t a, int32_t b) {
  const int d = direction_between(board, a, b);
  moves[a - 1] = static_cast<uint8_t>(moves[a - 1] | bit(d));
  moves[b - 1] = static_cast<uint8_t>(moves[b - 1] | bit(opposite(d)));
}

void drop_move(const Board& board, MoveMask& moves, int32_t a, int32_t b) {
  const int d = direction_between(board, a, b);
  moves[a - 1] = static_cast<uint8_t>(moves[a - 1] & ~bit(d));
  moves[b - 1] = static_cast<uint8_t>(moves[b - 1] & ~bit(opposite(d)));
}

bool has_move(const Board& board, const MoveMask& moves, int32_t a, int32_t b) {
  const int d = direction_between(board, a, b);
  return d >= 0 && (moves[a - 1] & bit(d)) != 0;
}

// The two squares a square of a 2-factor is joined to, lower direction first.
// A square on one move (an end of a path) gets 0 for the second.
void partners(const Board& board, const MoveMask& moves, int32_t square, int32_t out[2]) {
  out[0] = out[1] = 0;
  int k = 0;
  for (int d = 0; d < 8 && k < 2; ++d) {
    if (moves[square - 1] & bit(d)) out[k++] = target(board, square, d);
  }
}

// The moves in `now` that are not in `before`, each once.
std::vector<SquarePair> moves_not_in(const Board& board, const MoveMask& now, const MoveMask& before) {
  std::vector<SquarePair> moves;
  for (int64_t i = 0; i < board.n; ++i) {
    const auto at = static_cast<size_t>(i);
    const uint8_t fresh = static_cast<uint8_t>(now[at] & ~before[at]);
    for (int d = 0; d < 8; ++d) {
      if ((fresh & bit(d)) == 0) continue;
      const int32_t s = static_cast<int32_t>(i + 1);
      const int32_t t = target(board, s, d);
      if (t > s) moves.push_back(SquarePair{s, t});
    }
  }
  return moves;
}

// Union-find over cycle numbers, by size, with path halving.
struct CycleSets {
  std::vector<int32_t> parent;
  std::vector<int64_t> size;  // squares, valid at roots

  int32_t find(int32_t c) {
    while (parent[c] != c) {
      parent[c] = parent[parent[c]];
      c = parent[c];
    }
    return c;
  }
  // Merges the sets of roots x and y; returns the new root.
  int32_t unite(int32_t x, int32_t y) {
    if (size[x] < size[y]) std::swap(x, y);
    parent[y] = x;
    size[x] += size[y];
    return x;
  }
};

// The search's work in square visits of a walk: a pass's visit of a
// square (its basic exchanges) costs as much as kVisitWork of them, a
// scan's visit (its longer exchanges) as kScanWork.
constexpr int64_t kVisitWork = 8;
constexpr int64_t kScanWork = 32;

// The search's passes and scans go over "the squares off the main cycle"
// in ascending order, as join_cycles describes them. Three records make
// them cost what changed rather than the board, without changing what they
// find:
// - A pass's basic exchange at a square fails again as long as neither the
//   square's moves nor those of a square one move away changed (the cycles
//   only merge, so "another cycle" stays false). A pass visits only the
//   squares marked since their last failure, in order; a square marked
//   ahead of the pass is visited in it, one behind in the next pass.
// - A square leaves the list of squares off the main cycle when its cycle
//   joined the main one: each cycle knows after which pass.
// - The longer exchanges and the rotations need a square one move away on
//   another cycle; the scans keep the squares that may still have one.
struct Joiner {
  Board board{};
  MoveMask moves;
  std::vector<int32_t> cycle;  // by square - 1: the cycle it was on in the 2-factor given
  CycleSets sets;
  int64_t components = 0;
  int64_t joins = 0;
  int64_t long_exchanges = 0;
  int64_t work_left = 0;  // the work the search may still do (exchange_work_limit)

  // By square - 1: 1 while a pass must visit it. The marked squares ahead
  // of the pass's square `pass_at` wait in `ahead`, the others in `behind`.
  std::vector<uint8_t> marked;
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> ahead;
  std::vector<int32_t> behind;
  int32_t pass_at = INT32_MAX;  // outside a pass every mark waits for the next
  // By cycle given: after which pass its squares leave the list (INT_MAX:
  // not yet), and the cycles of each set in a chain from first_member at
  // its root to last_member.
  std::vector<int32_t> leaves_after;
  std::vector<int32_t> next_member, first_member, last_member;
  int32_t main_root = -1;  // the main cycle's set, once chosen
  int32_t passes = 0;      // passes done, each followed by the list's update
  std::vector<int32_t> candidates;  // ascending: squares that may have a square one move away on another cycle
  // By square: the next and the previous square of its cycle, each cycle
  // read one way round, so that the order of squares along a cycle is
  // known without a walk.
  std::vector<int32_t> succ, pred;

  bool spent() const { return work_left <= 0; }

  int32_t root_of(int32_t square) { return sets.find(cycle[square - 1]); }

  // Whether the square is off the main cycle as the list last stood.
  bool off_main(int32_t square) const { return leaves_after[static_cast<size_t>(cycle[square - 1])] > passes; }

  // The moves of `square` changed: it and the squares one move away must be
  // visited again.
  void touch(int32_t square) {
    mark(square);
    for (int d = 0; d < 8; ++d) {
      const int32_t t = target(board, square, d);
      if (t != 0) mark(t);
    }
  }
  void mark(int32_t square) {
    if (marked[square - 1] != 0) return;
    marked[square - 1] = 1;
    if (square > pass_at) {
      ahead.push(square);
    } else {
      behind.push_back(square);
    }
  }

  // Merges the sets of roots x and y. A set joining the main one leaves
  // the list after the pass under way, or the next one.
  int32_t merge_sets(int32_t x, int32_t y) {
    if (main_root >= 0 && (x == main_root || y == main_root)) {
      const int32_t other = x == main_root ? y : x;
      for (int32_t c = first_member[other]; c >= 0; c = next_member[c]) leaves_after[c] = passes + 1;
    }
    const int32_t root = sets.unite(x, y);
    const int32_t other = root == x ? y : x;
    next_member[last_member[root]] = first_member[other];
    last_member[root] = last_member[other];
    if (main_root >= 0 && (x == main_root || y == main_root)) main_root = root;
    return root;
  }

  // Whether a square one move away lies on another cycle.
  bool at_border(int32_t square) {
    const int32_t own = root_of(square);
    for (int d = 0; d < 8; ++d) {
      const int32_t t = target(board, square, d);
      if (t != 0 && root_of(t) != own) return true;
    }
    return false;
  }

  // A run of squares of one cycle read from `first` to `last`: along the
  // cycle's reading when `forward`, against it otherwise.
  struct Arc {
    int32_t first, last;
    bool forward;
    int64_t length;  // its squares
  };

  int32_t step_from(int32_t square, bool forward) const { return forward ? succ[square] : pred[square]; }

  // The lengths of the two arcs a cycle of `length` squares splits into,
  // one from `x` on and one from `y` on, each in its direction until its
  // last square: both walked a step at a time, so the shorter decides.
  std::pair<int64_t, int64_t> split(int32_t x, bool x_forward, int32_t x_last, int32_t y, bool y_forward,
                                    int32_t y_last, int64_t length) {
    for (int64_t walked = 1;; ++walked) {
      work_left -= 2;
      if (x == x_last) return {walked, length - walked};
      if (y == y_last) return {length - walked, walked};
      x = step_from(x, x_forward);
      y = step_from(y, y_forward);
    }
  }

  // Makes the joined cycle made of `arcs`, each followed by a new move to
  // the next, one reading: the arcs read against the others are turned
  // round, the shorter of the two ways.
  void relink(Arc* arcs, int count) {
    int64_t forward_length = 0;
    int64_t backward_length = 0;
    for (int k = 0; k < count; ++k) (arcs[k].forward ? forward_length : backward_length) += arcs[k].length;
    const bool forward = forward_length >= backward_length;
    for (int k = 0; k < count; ++k) {
      if (arcs[k].forward == forward) continue;
      int32_t s = arcs[k].first;
      for (int64_t i = 0; i < arcs[k].length; ++i) {
        const int32_t next = step_from(s, arcs[k].forward);
        std::swap(succ[s], pred[s]);
        s = next;
        --work_left;
      }
    }
    for (int k = 0; k < count; ++k) {
      const int32_t from = arcs[k].last;
      const int32_t to = arcs[(k + 1) % count].first;
      (forward ? succ[from] : pred[from]) = to;
      (forward ? pred[to] : succ[to]) = from;
    }
  }

  bool is_move(int32_t a, int32_t b) const { return direction_between(board, a, b) >= 0; }

  // The basic exchange at the chosen move a-b: a move a-c into another
  // cycle whose partner d of c is a move from b.
  bool exchange_at(int32_t a, int32_t b) {
    const int32_t ra = root_of(a);
    for (int d = 0; d < 8; ++d) {
      const int32_t c = target(board, a, d);
      if (c == 0) continue;
      const int32_t rc = root_of(c);
      if (rc == ra) continue;
      int32_t c_partners[2];
      partners(board, moves, c, c_partners);
      for (int32_t cd : c_partners) {
        if (!is_move(b, cd)) continue;
        drop_move(board, moves, a, b);
        drop_move(board, moves, c, cd);
        add_move(board, moves, a, c);
        add_move(board, moves, b, cd);
        for (int32_t square : {a, b, c, cd}) touch(square);
        // The joined cycle: b ... a, then c ... cd.
        Arc arcs[2] = {{b, a, succ[a] == b, sets.size[ra]}, {c, cd, succ[cd] == c, sets.size[rc]}};
        relink(arcs, 2);
        merge_sets(ra, rc);
        --components;
        ++joins;
        return true;
      }
    }
    return false;
  }

  // After a-c replaced a-b and c-cd, and b-e and f-cd a move e-f of the
  // path b ... a c ... cd, whether one cycle came out: iff f comes before e
  // on the path, which the two cycles' reading tells (e-f on the first of
  // them when `on_first`).
  bool one_cycle_after(int32_t a, int32_t b, int32_t c, int32_t cd, int32_t e, int32_t f, bool on_first) const {
    if (e == a && f == c) return false;  // the move a-c itself: the two cycles again
    if (e == c && f == a) return true;
    const bool along = on_first ? succ[a] == b : succ[cd] == c;  // the path reads its cycle the way round it is read
    return along == (succ[f] == e);
  }

  // Reads the cycle made by a longer exchange one way round: a-c for a-b
  // and c-cd, then b-e and f-cd for e-f, where e-f lies on the cycle `re`
  // (third >= 0) or on one of the two.
  void read_joined(int32_t a, int32_t b, int32_t c, int32_t cd, int32_t e, int32_t f, int32_t ra, int32_t rc,
                   int32_t re) {
    const bool along_a = succ[a] == b;  // the path b ... a reads its cycle forward
    const bool along_c = succ[cd] == c;  // and c ... cd
    if (re >= 0) {
      // b ... a, c ... cd, f ... e: three whole cycles.
      Arc arcs[3] = {{b, a, along_a, sets.size[ra]}, {c, cd, along_c, sets.size[rc]}, {f, e, succ[e] == f, sets.size[re]}};
      relink(arcs, 3);
    } else if (e == c && f == a) {
      // The move a-c itself: b ... a, then cd ... c.
      Arc arcs[2] = {{b, a, along_a, sets.size[ra]}, {cd, c, !along_c, sets.size[rc]}};
      relink(arcs, 2);
    } else if (root_of(e) == ra) {
      // The path b ... f e ... a c ... cd becomes b ... f, cd ... c, a ... e.
      const auto [first, last] = split(b, along_a, f, a, !along_a, e, sets.size[ra]);
      Arc arcs[3] = {{b, f, along_a, first}, {cd, c, !along_c, sets.size[rc]}, {a, e, !along_a, last}};
      relink(arcs, 3);
    } else {
      // The path b ... a c ... f e ... cd becomes b ... a, c ... f, cd ... e.
      const auto [first, last] = split(c, along_c, f, cd, !along_c, e, sets.size[rc]);
      Arc arcs[3] = {{b, a, along_a, sets.size[ra]}, {c, f, along_c, first}, {cd, e, !along_c, last}};
      relink(arcs, 3);
    }
  }

  // The three-move exchange for the cycle through `a`: a-c replaces a-b and
  // c-d, leaving one path from b to d over both cycles; then b-e and f-d
  // replace a move e-f. When e-f lies on a third cycle the result is one
  // cycle by construction; on one of the two it is one cycle for one of
  // e's two partners, which a walk tells. Third cycles are tried first, so
  // that a walk is the last resort.
  bool long_exchange_at(int32_t a, bool through_own) {
    const int32_t ra = root_of(a);
    int32_t a_partners[2];
    partners(board, moves, a, a_partners);
    for (int32_t b : a_partners) {
      for (int d = 0; d < 8; ++d) {
        const int32_t c = target(board, a, d);
        if (c == 0 || c == b) continue;
        const int32_t rc = root_of(c);
        if (rc == ra) continue;
        int32_t c_partners[2];
        partners(board, moves, c, c_partners);
        for (int32_t cd : c_partners) {
          drop_move(board, moves, a, b);
          drop_move(board, moves, c, cd);
          add_move(board, moves, a, c);
          if (close_path(a, b, c, cd, ra, rc, through_own)) {
            touch(a);
            touch(c);
            return true;
          }
          drop_move(board, moves, a, c);
          add_move(board, moves, c, cd);
          add_move(board, moves, a, b);
        }
      }
    }
    return false;
  }

  // The last resort, for two cycles that no exchange of two or three moves
  // joins (small boards): after a-c replaces a-b and c-d, the path from b
  // to d over both is rotated (Posa) until its ends are one move apart:
  // with x its last square and e = path[i] a move from x, the path
  // path[0..i], x, ..., path[i + 1] ends at path[i + 1] instead. A
  // depth-first search over the rotations at either end, to `depth`
  // rotations; each costs the path's length.
  bool rotation_join_at(int32_t a, int depth) {
    const int32_t ra = root_of(a);
    int32_t a_partners[2];
    partners(board, moves, a, a_partners);
    for (int32_t b : a_partners) {
      for (int d = 0; d < 8; ++d) {
        const int32_t c = target(board, a, d);
        if (c == 0) continue;
        const int32_t rc = root_of(c);
        if (rc == ra) continue;
        int32_t c_partners[2];
        partners(board, moves, c, c_partners);
        for (int32_t cd : c_partners) {
          drop_move(board, moves, a, b);
          drop_move(board, moves, c, cd);
          add_move(board, moves, a, c);
          path.clear();
          --work_left;
          for (int32_t previous = 0, current = b;;) {
            path.push_back(current);
            if (current == cd) break;
            int32_t next[2];
            partners(board, moves, current, next);
            const int32_t step = next[0] != previous ? next[0] : next[1];
            previous = current;
            current = step;
          }
          drop_move(board, moves, a, c);
          add_move(board, moves, c, cd);
          add_move(board, moves, a, b);
          work_left -= static_cast<int64_t>(path.size());
          if (place.empty()) place.assign(static_cast<size_t>(board.n) + 1, -1);
          for (size_t i = 0; i < path.size(); ++i) place[path[i]] = static_cast<int64_t>(i);
          const bool closed = rotate(depth);
          for (int32_t square : path) place[square] = -1;
          if (closed) {
            before.clear();
            for (int32_t square : path) before.push_back(moves[square - 1]);
            for (int32_t square : path) moves[square - 1] = 0;
            for (size_t i = 0; i < path.size(); ++i) add_move(board, moves, path[i], path[(i + 1) % path.size()]);
            for (size_t i = 0; i < path.size(); ++i) {
              if (moves[path[i] - 1] != before[i]) touch(path[i]);
              succ[path[i]] = path[(i + 1) % path.size()];
              pred[path[(i + 1) % path.size()]] = path[i];
            }
            merge_sets(ra, rc);
            --components;
            ++joins;
            ++long_exchanges;
            return true;
          }
        }
      }
    }
    return false;
  }

  std::vector<int32_t> path;  // of rotation_join_at
  std::vector<int64_t> place;  // by square: its index in path, or -1 (all -1 between searches)
  std::vector<uint8_t> before;  // the moves of path's squares before a rotation join

  // Squares the rotations may still move, so that a board with no tour
  // (4 x N) ends its search in seconds instead of exploring every path.
  int64_t rotation_budget = 20'000'000;

  void reverse_path(size_t from) {
    rotation_budget -= static_cast<int64_t>(path.size() - from);
    std::reverse(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
    for (size_t i = from; i < path.size(); ++i) place[path[i]] = static_cast<int64_t>(i);
  }

  // `at_front`: this node's rotations at the other end are being tried.
  bool rotate(int depth, bool at_front = false) {
    const int32_t x = path.back();
    if (is_move(path.front(), x)) return true;
    if (depth == 0 || rotation_budget < 0 || spent()) return false;
    for (int d = 0; d < 8; ++d) {
      const int32_t e = target(board, x, d);
      if (e == 0 || place[e] < 0 || place[e] + 2 >= static_cast<int64_t>(path.size())) continue;
      const size_t from = static_cast<size_t>(place[e]) + 1;
      reverse_path(from);
      if (rotate(depth - 1)) return true;
      reverse_path(from);
    }
    // The same at the other end, as the path read backwards.
    if (!at_front) {
      reverse_path(0);
      const bool closed = rotate(depth, true);
      reverse_path(0);
      if (closed) return true;
    }
    return false;
  }

  // Closes the path from b to cd (over the cycles ra and rc) through a
  // move e-f, as long_exchange_at says.
  bool close_path(int32_t a, int32_t b, int32_t c, int32_t cd, int32_t ra, int32_t rc, bool through_own) {
    for (int de = 0; de < 8; ++de) {
      const int32_t e = target(board, b, de);
      if (e == 0 || e == cd || (moves[b - 1] & bit(de)) != 0 || degree(moves[e - 1]) != 2) continue;
      const int32_t re = root_of(e);
      const bool third = re != ra && re != rc;
      if (third == through_own) continue;
      int32_t e_partners[2];
      partners(board, moves, e, e_partners);
      for (int32_t f : e_partners) {
        if (f == cd || f == b || !is_move(f, cd) || has_move(board, moves, f, cd)) continue;
        drop_move(board, moves, e, f);
        add_move(board, moves, b, e);
        add_move(board, moves, f, cd);
        if (third || one_cycle_after(a, b, c, cd, e, f, re == ra)) {
          for (int32_t square : {b, cd, e, f}) touch(square);
          read_joined(a, b, c, cd, e, f, ra, rc, third ? re : -1);
          merge_sets(ra, rc);
          if (third) merge_sets(sets.find(ra), re);
          components -= third ? 2 : 1;
          joins += third ? 2 : 1;
          ++long_exchanges;
          return true;
        }
        drop_move(board, moves, f, cd);
        drop_move(board, moves, b, e);
        add_move(board, moves, e, f);
      }
    }
    return false;
  }
};

// The cycles the search left on a board at least 5 across, each joined to
// another by an alternating exchange near it: chosen moves v0-v1, v2-v3,
// ... (up to kMostDropped of them) give way to v1-v2, v3-v4, ..., the last
// back to v0, all squares distinct. Which cycles come out follows from the
// places of the dropped moves along their cycles (a walk of each cycle
// numbers its squares, again for the cycle a join makes), so each exchange
// is judged without a walk. The work is limited as the search's is; false
// when it runs out or some cycle has no such exchange.
class AlternatingJoin {
 public:
  static constexpr int kMostDropped = 4;

  explicit AlternatingJoin(Joiner& j) : j_(j), place_(static_cast<size_t>(j.board.n) + 1, 0) {}

  bool run(int64_t work) {
    work_left_ = work;
    std::vector<uint8_t> done(static_cast<size_t>(j_.board.n) + 1, 0);
    for (int32_t s = 1; s <= j_.board.n; ++s) {
      if (done[s] != 0) continue;
      int64_t k = 0;
      int32_t t = s;
      do {
        place_[t] = k++;
        done[t] = 1;
        t = j_.succ[t];
      } while (t != s);
      work_left_ -= k;
    }
    int32_t largest = 0;
    for (int32_t s = 1; s <= j_.board.n; ++s) {
      const int32_t r = j_.root_of(s);
      if (largest == 0 || j_.sets.size[r] > j_.sets.size[j_.root_of(largest)]) largest = s;
    }
    std::vector<int32_t> left;  // the squares off the largest cycle, ascending
    for (int32_t s = 1; s <= j_.board.n; ++s) {
      if (j_.root_of(s) != j_.root_of(largest)) left.push_back(s);
    }
    while (j_.components > 1) {
      bool joined = false;
      for (size_t i = 0; i < left.size() && !joined && work_left_ > 0; ++i) {
        const int32_t a = left[i];
        if (j_.root_of(a) == j_.root_of(largest)) continue;
        int32_t a_partners[2];
        partners(j_.board, j_.moves, a, a_partners);
        for (int32_t b : a_partners) {
          squares_[0] = a;
          squares_[1] = b;
          if (extend(1)) {
            joined = true;
            break;
          }
        }
      }
      if (!joined) return false;
      work_left_ -= static_cast<int64_t>(left.size());
      std::erase_if(left, [&](int32_t s) { return j_.root_of(s) == j_.root_of(largest); });
    }
    return true;
  }

 private:
  bool chosen(int32_t a, int32_t b) const { return has_move(j_.board, j_.moves, a, b); }

  bool among(int32_t square, int count) const {
    for (int k = 0; k < count; ++k) {
      if (squares_[k] == square) return true;
    }
    return false;
  }

  // squares_[0 ... 2m - 1] hold m dropped moves and the m - 1 taken
  // between them: close the exchange back to squares_[0], or go on.
  bool extend(int m) {
    if (--work_left_ <= 0) return false;
    const int32_t end = squares_[2 * m - 1];
    if (m >= 2 && direction_between(j_.board, end, squares_[0]) >= 0 && !chosen(end, squares_[0]) && joins(m)) {
      apply(m);
      return true;
    }
    if (m == kMostDropped) return false;
    for (int d = 0; d < 8; ++d) {
      const int32_t x = target(j_.board, end, d);
      if (x == 0 || among(x, 2 * m) || (j_.moves[end - 1] & bit(d)) != 0) continue;
      int32_t x_partners[2];
      partners(j_.board, j_.moves, x, x_partners);
      for (int32_t y : x_partners) {
        if (among(y, 2 * m) || y == x) continue;
        squares_[2 * m] = x;
        squares_[2 * m + 1] = y;
        if (extend(m + 1)) return true;
      }
    }
    return false;
  }

  // Whether the exchange of m dropped moves makes its cycles one. Each
  // cycle is cut after the first square (in its reading) of each move
  // dropped from it; the arcs between the cuts and the moves taken make the
  // new cycles.
  bool joins(int m) {
    struct Cut {
      int32_t root;
      int64_t place;
      int after, before;  // the entries of squares_ cut after and before
    };
    Cut cuts[kMostDropped];
    int32_t roots[kMostDropped];
    int distinct = 0;
    for (int i = 0; i < m; ++i) {
      const int p = 2 * i, q = 2 * i + 1;
      const bool p_first = j_.succ[squares_[p]] == squares_[q];
      const int after = p_first ? p : q;
      cuts[i] = {j_.root_of(squares_[p]), place_[squares_[after]], after, p_first ? q : p};
      if (std::find(roots, roots + distinct, cuts[i].root) == roots + distinct) roots[distinct++] = cuts[i].root;
    }
    if (distinct < 2) return false;
    for (int i = 1; i < m; ++i) {  // by cycle, then along it
      const Cut cut = cuts[i];
      int k = i;
      for (; k > 0 && (cuts[k - 1].root > cut.root || (cuts[k - 1].root == cut.root && cuts[k - 1].place > cut.place)); --k) {
        cuts[k] = cuts[k - 1];
      }
      cuts[k] = cut;
    }
    // arc[k]: the entry at the other end of the arc that entry k ends.
    int arc[2 * kMostDropped];
    for (int i = 0; i < m; ++i) {
      int next = i + 1;
      if (next == m || cuts[next].root != cuts[i].root) {
        next = i;
        while (next > 0 && cuts[next - 1].root == cuts[i].root) --next;
      }
      // From the square after cut i along the reading to the square of the
      // next cut on the same cycle.
      arc[cuts[i].before] = cuts[next].after;
      arc[cuts[next].after] = cuts[i].before;
    }
    // Around: arc, then the move taken (entry 2i + 1 to 2i + 2).
    int seen = 0;
    int k = 0;
    do {
      k = arc[k];
      k = k % 2 == 1 ? (k + 1) % (2 * m) : (k + 2 * m - 1) % (2 * m);
      seen += 2;
    } while (k != 0);
    return seen == 2 * m;
  }

  void apply(int m) {
    int32_t roots[kMostDropped];
    int distinct = 0;
    for (int i = 0; i < m; ++i) {
      const int32_t r = j_.root_of(squares_[2 * i]);
      if (std::find(roots, roots + distinct, r) == roots + distinct) roots[distinct++] = r;
      drop_move(j_.board, j_.moves, squares_[2 * i], squares_[2 * i + 1]);
    }
    for (int i = 0; i < m; ++i) add_move(j_.board, j_.moves, squares_[2 * i + 1], squares_[(2 * i + 2) % (2 * m)]);
    int32_t root = roots[0];
    for (int k = 1; k < distinct; ++k) root = j_.merge_sets(root, roots[k]);
    j_.components -= distinct - 1;
    j_.joins += distinct - 1;
    ++j_.long_exchanges;
    // The joined cycle read and numbered anew.
    int32_t previous = 0;
    int32_t current = squares_[0];
    int64_t k = 0;
    do {
      int32_t next[2];
      partners(j_.board, j_.moves, current, next);
      const int32_t step = next[0] != previous ? next[0] : next[1];
      j_.succ[current] = step;
      j_.pred[step] = current;
      place_[current] = k++;
      previous = current;
      current = step;
    } while (current != squares_[0]);
    work_left_ -= k;
  }

  Joiner& j_;
  std::vector<int64_t> place_;  // by square: its place in its cycle's reading
  int32_t squares_[2 * kMostDropped] = {};
  int64_t work_left_ = 0;
};

// The rebuild of the cycles the exchanges left (tour_join.h). On a board 3
// across, the lines within `reach` of a line where two cycles meet are
// chosen anew, the others held, and the reach doubled until a tour comes
// out (at the latest when it spans the board, where the program is exact).
bool rebuild(Joiner& j) {
  const Board& board = j.board;
  if (board.nrow != 3 && board.ncolumn != 3) {
    MoveMask tour = constructed_tour(board.nrow, board.ncolumn);
    if (tour.empty()) return false;
    j.moves = std::move(tour);
    return true;
  }
  const bool lines_across_x = board.nrow == 3;  // a line is a row of 3 squares
  const int64_t length = lines_across_x ? board.ncolumn : board.nrow;
  auto line_of = [&](int32_t s) { return lines_across_x ? (s - 1) / board.nrow : (s - 1) % board.nrow; };
  std::vector<uint8_t> meets(static_cast<size_t>(length), 0);
  for (int32_t s = 1; s <= board.n; ++s) {
    for (int d = 0; d < 8; ++d) {
      const int32_t t = target(board, s, d);
      if (t != 0 && j.root_of(t) != j.root_of(s)) meets[static_cast<size_t>(line_of(s))] = 1;
    }
  }
  // Each line's distance to the nearest line where cycles meet.
  std::vector<int64_t> distance(static_cast<size_t>(length), length);
  for (int64_t v = 0, last = -length; v < length; ++v) {
    if (meets[static_cast<size_t>(v)] != 0) last = v;
    distance[static_cast<size_t>(v)] = v - last;
  }
  for (int64_t v = length - 1, next = 2 * length; v >= 0; --v) {
    if (meets[static_cast<size_t>(v)] != 0) next = v;
    distance[static_cast<size_t>(v)] = std::min(distance[static_cast<size_t>(v)], next - v);
  }
  std::vector<uint8_t> held(static_cast<size_t>(board.n));
  for (int64_t reach = 4;; reach *= 2) {
    for (int32_t s = 1; s <= board.n; ++s) {
      held[static_cast<size_t>(s - 1)] = distance[static_cast<size_t>(line_of(s))] > reach ? 1 : 0;
    }
    if (closest_thin_tour(board.nrow, board.ncolumn, held, &j.moves)) return true;
    if (reach >= length) return false;
  }
}

}  // namespace

Repair repair_to_two_factor(int32_t nrow, int32_t ncolumn, const std::vector<SquarePair>& moves) {
  Repair repair;
  const Board board{nrow, ncolumn, static_cast<int64_t>(nrow) * ncolumn};
  if (nrow < 1 || ncolumn < 1) {
    repair.problem = "the board has no squares";
    return repair;
  }
  MoveMask& mask = repair.two_factor;
  mask.assign(static_cast<size_t>(board.n), 0);
  for (const SquarePair& move : moves) {
    if (move.a < 1 || move.a > board.n || move.b < 1 || move.b > board.n || direction_between(board, move.a, move.b) < 0) {
      repair.problem = "the move from square " + std::to_string(move.a) + " to square " + std::to_string(move.b) +
                       " is not a leaper move on the board";
      return repair;
    }
    add_move(board, mask, move.a, move.b);
  }
  const MoveMask given = mask;
  for (uint8_t m : mask) repair.squares_repaired += degree(m) != 2;

  // Surplus first: a move between two squares that both have too many
  // mends two squares at once; only then are moves dropped that leave a
  // square short.
  for (bool both_surplus : {true, false}) {
    for (int32_t s = 1; s <= board.n; ++s) {
      for (int d = 0; d < 8 && degree(mask[s - 1]) > 2; ++d) {
        if ((mask[s - 1] & bit(d)) == 0) continue;
        const int32_t t = target(board, s, d);
        if (both_surplus && degree(mask[t - 1]) <= 2) continue;
        drop_move(board, mask, s, t);
      }
    }
  }

  // Then every square short of moves on one colour gets them by augmenting
  // paths; every move has one end of each colour, so the squares of the
  // other colour are served on the way, as the paths end there.
  std::vector<uint32_t> seen(static_cast<size_t>(board.n), 0);
  std::vector<int32_t> parent(static_cast<size_t>(board.n), 0);
  std::vector<int32_t> queue;
  uint32_t search = 0;
  for (int32_t u = 1; u <= board.n; ++u) {
    const bool light = ((u - 1) % nrow + (u - 1) / nrow) % 2 == 0;
    if (!light) continue;
    while (degree(mask[u - 1]) < 2) {
      ++search;
      queue.assign(1, u);
      seen[u - 1] = search;
      int32_t found = 0;
      for (size_t q = 0; q < queue.size() && found == 0; ++q) {
        const int32_t w = queue[q];
        for (int d = 0; d < 8 && found == 0; ++d) {
          const int32_t v = target(board, w, d);
          if (v == 0 || (mask[w - 1] & bit(d)) != 0 || seen[v - 1] == search) continue;
          seen[v - 1] = search;
          parent[v - 1] = w;
          if (degree(mask[v - 1]) < 2) {
            found = v;
            break;
          }
          for (int e = 0; e < 8; ++e) {
            if ((mask[v - 1] & bit(e)) == 0) continue;
            const int32_t next = target(board, v, e);
            if (seen[next - 1] == search) continue;
            seen[next - 1] = search;
            parent[next - 1] = v;
            queue.push_back(next);
          }
        }
      }
      if (found == 0) {
        repair.problem = "square " + std::to_string(u) +
                         " cannot be given two moves: the board has no set of moves with every square on two";
        return repair;
      }
      // Along the path, moves not chosen are chosen and chosen ones dropped.
      for (int32_t v = found;;) {
        const int32_t w = parent[v - 1];
        add_move(board, mask, w, v);
        if (w == u) break;
        const int32_t before = parent[w - 1];
        drop_move(board, mask, before, w);
        v = before;
      }
    }
  }
  for (int32_t s = 1; s <= board.n; ++s) {
    if (degree(mask[s - 1]) != 2) {
      repair.problem = "square " + std::to_string(s) + " is left with " + std::to_string(degree(mask[s - 1])) +
                       " moves: the board has no set of moves with every square on two";
      return repair;
    }
  }
  repair.added = moves_not_in(board, mask, given);
  repair.moves_added = static_cast<int64_t>(repair.added.size());
  repair.moves_dropped = static_cast<int64_t>(moves_not_in(board, given, mask).size());
  return repair;
}

int64_t exchange_work_limit(int64_t n) { return 10'000'000 + 20 * n; }

Join join_cycles(int32_t nrow, int32_t ncolumn, MoveMask two_factor, int64_t exchange_work) {
  Join join;
  Joiner j;
  j.board = Board{nrow, ncolumn, static_cast<int64_t>(nrow) * ncolumn};
  j.moves = std::move(two_factor);
  const Board& board = j.board;
  if (nrow < 1 || ncolumn < 1 || static_cast<int64_t>(j.moves.size()) != board.n) {
    join.problem = "the moves do not cover the board";
    return join;
  }
  for (int32_t s = 1; s <= board.n; ++s) {
    if (degree(j.moves[s - 1]) != 2) {
      join.problem = "square " + std::to_string(s) + " is on " + std::to_string(degree(j.moves[s - 1])) +
                     " moves, not two";
      return join;
    }
  }
  const MoveMask given = j.moves;

  // Number the cycles.
  j.cycle.assign(static_cast<size_t>(board.n), -1);
  j.succ.assign(static_cast<size_t>(board.n) + 1, 0);
  j.pred.assign(static_cast<size_t>(board.n) + 1, 0);
  for (int32_t s = 1; s <= board.n; ++s) {
    if (j.cycle[s - 1] >= 0) continue;
    const int32_t id = static_cast<int32_t>(j.sets.parent.size());
    int64_t length = 0;
    for (int32_t previous = 0, current = s; j.cycle[current - 1] < 0;) {
      j.cycle[current - 1] = id;
      ++length;
      int32_t next[2];
      partners(board, j.moves, current, next);
      const int32_t step = next[0] != previous ? next[0] : next[1];
      j.succ[current] = step;
      j.pred[step] = current;
      previous = current;
      current = step;
    }
    j.sets.parent.push_back(id);
    j.sets.size.push_back(length);
  }
  join.cycles_before = static_cast<int64_t>(j.sets.parent.size());
  j.components = join.cycles_before;
  const std::string no_tour = no_closed_tour_reason(nrow, ncolumn);
  if (!no_tour.empty()) {
    join.problem = "the board has no closed tour: " + no_tour;
    return join;
  }
  const int64_t work_limit = exchange_work >= 0 ? exchange_work : exchange_work_limit(board.n);
  j.work_left = work_limit;

  // The squares off the main cycle (the longest after the first pass, and
  // all it absorbs later): every pair of cycles has one of them off it, so
  // the exchanges are found from these squares alone, and the list shrinks
  // as cycles join it. Passes and scans go over it in ascending order, by
  // the records of Joiner.
  const auto cycles = static_cast<size_t>(join.cycles_before);
  j.leaves_after.assign(cycles, INT_MAX);
  j.next_member.assign(cycles, -1);
  j.first_member.resize(cycles);
  j.last_member.resize(cycles);
  for (size_t c = 0; c < cycles; ++c) j.first_member[c] = j.last_member[c] = static_cast<int32_t>(c);
  j.marked.assign(static_cast<size_t>(board.n), 1);
  j.candidates.resize(static_cast<size_t>(board.n));
  for (int32_t s = 1; s <= board.n; ++s) j.candidates[static_cast<size_t>(s - 1)] = s;
  auto visit = [&](int32_t a) {
    j.pass_at = a;
    j.marked[a - 1] = 0;
    if (!j.off_main(a)) return false;
    j.work_left -= kVisitWork;
    int32_t a_partners[2];
    partners(board, j.moves, a, a_partners);
    for (int32_t b : a_partners) {
      if (j.exchange_at(a, b)) return true;
    }
    return false;
  };
  while (j.components > 1 && !j.spent()) {
    int64_t merged = 0;
    if (j.passes == 0) {
      for (int32_t a = 1; a <= board.n; ++a) merged += visit(a);
    } else {
      for (int32_t a : j.behind) j.ahead.push(a);
      j.behind.clear();
      j.pass_at = 0;
      while (!j.ahead.empty()) {
        const int32_t a = j.ahead.top();
        j.ahead.pop();
        merged += visit(a);
      }
    }
    j.pass_at = INT32_MAX;
    if (j.components == 1) break;
    ++j.passes;
    if (j.main_root < 0) {
      int32_t main_cycle = -1;
      for (int32_t c = 0; c < static_cast<int32_t>(cycles); ++c) {
        const int32_t root = j.sets.find(c);
        if (main_cycle < 0 || j.sets.size[root] > j.sets.size[main_cycle]) main_cycle = root;
      }
      j.main_root = main_cycle;
      for (int32_t c = j.first_member[main_cycle]; c >= 0; c = j.next_member[c]) j.leaves_after[c] = j.passes;
    }
    if (merged > 0) continue;
    // A scan goes over the candidates in order, and drops those that are on
    // the main cycle or have no square one move away on another cycle: they
    // never will again.
    bool joined = false;
    auto scan = [&](auto&& attempt) {
      size_t kept = 0;
      size_t i = 0;
      for (; i < j.candidates.size() && !joined && !j.spent(); ++i) {
        const int32_t a = j.candidates[i];
        if (!j.off_main(a) || !j.at_border(a)) continue;
        j.candidates[kept++] = a;
        joined = attempt(a);
      }
      for (; i < j.candidates.size(); ++i) j.candidates[kept++] = j.candidates[i];
      j.candidates.resize(kept);
    };
    for (bool through_own : {false, true}) {
      scan([&](int32_t a) {
        j.work_left -= kScanWork;
        return j.long_exchange_at(a, through_own);
      });
      if (joined) break;
    }
    // Deeper rotations only while a walk of the path stays cheap against
    // the board: the small boards where they are needed.
    for (int depth = 1; depth <= 12 && !joined; ++depth) {
      scan([&](int32_t a) { return j.rotation_join_at(a, depth); });
    }
    if (!joined) break;
  }
  if (j.components > 1 && work_limit > 0 && board.nrow != 3 && board.ncolumn != 3) AlternatingJoin(j).run(work_limit);
  if (j.components > 1) {
    if (!rebuild(j)) {
      join.problem = std::to_string(j.components) + " cycles are left that neither an exchange of moves nor a rebuild joins";
      join.joins = j.joins;
      join.long_exchanges = j.long_exchanges;
      return join;
    }
    join.rebuilt_joins = j.components - 1;
    j.joins += j.components - 1;
    j.components = 1;
  }
  join.joins = j.joins;
  join.long_exchanges = j.long_exchanges;

  join.tour.reserve(static_cast<size_t>(board.n));
  join.tour.push_back(1);
  int32_t next[2];
  partners(board, j.moves, 1, next);
  for (int32_t previous = 1, current = std::min(next[0], next[1]);
       current != 1 && join.tour.size() < static_cast<size_t>(board.n);) {
    join.tour.push_back(current);
    partners(board, j.moves, current, next);
    const int32_t step = next[0] != previous ? next[0] : next[1];
    previous = current;
    current = step;
  }
  join.added = moves_not_in(board, j.moves, given);
  return join;
}

std::vector<SquarePair> moves_in_tour(int64_t squares, const std::vector<int32_t>& tour,
                                      const std::vector<SquarePair>& among) {
  std::vector<int64_t> place(static_cast<size_t>(squares) + 1, -1);
  for (size_t i = 0; i < tour.size(); ++i) place[tour[i]] = static_cast<int64_t>(i);
  const int64_t length = static_cast<int64_t>(tour.size());
  std::vector<SquarePair> steps;
  for (const SquarePair& move : among) {
    const int64_t pa = place[move.a], pb = place[move.b];
    if (pa < 0 || pb < 0) continue;
    const int64_t apart = std::llabs(pa - pb);
    if (apart == 1 || (length > 2 && apart == length - 1)) steps.push_back(move);
  }
  return steps;
}
