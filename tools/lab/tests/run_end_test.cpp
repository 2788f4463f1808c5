// How each run of a batch ended, as its CSV row tells (the last sweep that
// flipped an output, the end kind and period of an unsettled run, the
// longest cycle's share, the squares not on two chosen moves), against the
// same run done by hand on the core: every sweep run, every state kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "control/run.h"
#include "lab_process.h"
#include "network/engine.h"
#include "support/network_fixture.h"

namespace {

// The outputs and potentials of every neuron, as a 64-bit FNV-1a hash:
// 4000 states of a 60 x 60 network would take 450 MB whole, and two
// different states hash alike with a chance of about 2^-64 per pair.
uint64_t network_state() {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](uint32_t value) {
    for (int byte = 0; byte < 4; ++byte) {
      hash = (hash ^ ((value >> (8 * byte)) & 0xff)) * 1099511628211ull;
    }
  };
  for (int64_t k = 0; k < neuron_count(); ++k) {
    mix(static_cast<uint32_t>(neuron_output(k)));
    mix(static_cast<uint32_t>(neuron_potential(k)));
  }
  return hash;
}

struct ByHand {
  int64_t settled_at = -1;
  int64_t last_flip = 0;
  std::string end;     // "", "repeats", "drifting"
  int64_t period = 0;  // when "repeats"
  double longest_share = -1;  // -1: not cycles
  int64_t unsettled = 0;
};

// One run of `p` from `seed`, sweep by sweep; an unsettled one swept on
// for CHECK_MAX more sweeps to see which states come back.
ByHand run_by_hand(const Parameters& p, uint32_t seed) {
  Run run;
  const RunScope scope(&run);
  start_board(p, seed);
  ByHand result;
  std::vector<uint64_t> states = {network_state()};  // after sweep 0, 1, ...
  std::vector<bool> flipped = {false};                // in sweep 0, 1, ...
  const int64_t checker = p.CHECKER < 0 ? -static_cast<int64_t>(p.CHECKER) : p.CHECKER;
  for (int64_t i = 1; i <= p.CHECK_MAX; ++i) {
    sweep();
    if (!last_sweep_flips().empty()) result.last_flip = i;
    states.push_back(network_state());
    flipped.push_back(!last_sweep_flips().empty());
    if (checker != 0 && i % checker == 0 && is_unsettled() == 0) {
      result.settled_at = i;
      break;
    }
  }
  if (result.settled_at < 0 && is_unsettled() == 0) result.settled_at = std::max<int64_t>(p.CHECK_MAX, 0);
  // The chosen moves when the sweeps stopped.
  std::vector<std::vector<int32_t>> partners(static_cast<size_t>(p.N) + 1);
  for (int64_t k = 0; k < neuron_count(); ++k) {
    if (neuron_output(k) == 0) continue;
    partners[static_cast<size_t>(neuron_square_a(k))].push_back(neuron_square_b(k));
    partners[static_cast<size_t>(neuron_square_b(k))].push_back(neuron_square_a(k));
  }
  bool all_two = true;
  for (int32_t s = 1; s <= p.N; ++s) {
    const bool two = partners[static_cast<size_t>(s)].size() == 2;
    result.unsettled += !two;
    all_two = all_two && two;
  }
  if (result.settled_at >= 0 && all_two) {
    // The squares of each cycle, counted by walking it.
    std::vector<bool> seen(static_cast<size_t>(p.N) + 1, false);
    int64_t longest = 0;
    for (int32_t first = 1; first <= p.N; ++first) {
      int64_t length = 0;
      for (int32_t at = first, from = 0; !seen[static_cast<size_t>(at)];) {
        seen[static_cast<size_t>(at)] = true;
        ++length;
        const std::vector<int32_t>& two = partners[static_cast<size_t>(at)];
        const int32_t next = two[0] == from ? two[1] : two[0];
        from = at;
        at = next;
      }
      longest = std::max(longest, length);
    }
    result.longest_share = static_cast<double>(longest) / p.N;
  }
  if (result.settled_at >= 0) return result;
  // States after sweeps CHECK_MAX ... 2 CHECK_MAX.
  const size_t end = states.size() - 1;
  for (int64_t i = 1; i <= p.CHECK_MAX; ++i) {
    sweep();
    states.push_back(network_state());
    flipped.push_back(!last_sweep_flips().empty());
  }
  // The state at the end, or the first after it that a sweep which flipped
  // an output or changed nothing led to, back after the fewest sweeps.
  size_t from = end;
  while (from < states.size() && !flipped[from] && !(from > 0 && states[from] == states[from - 1])) ++from;
  for (size_t later = from + 1; later < states.size() && result.period == 0; ++later) {
    if (states[later] == states[from]) result.period = static_cast<int64_t>(later - from);
  }
  result.end = result.period != 0 ? "repeats" : "drifting";
  return result;
}

int64_t number(const std::string& text) {
  int64_t value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

TEST(RunEnd, CsvColumnsAreThoseOfTheRunDoneByHand) {
  struct Study {
    const char* name;
    int32_t nrow, ncolumn;
    int32_t utp, checker, check_max;
    const char* seeds;
  };
  // Runs that repeat (6x6, found while the run goes on and skipped ahead,
  // CHECK_MAX not a whole number of periods from there), runs stopped
  // while still moving (small CHECK_MAX), tests at every sweep, every
  // seventh and only at the end, and an odd board that never has a tour.
  const Study studies[] = {
      {"6x6, UTP 2, CHECKER 10", 6, 6, 2, 10, 2000, "55..70"},
      {"6x6, UTP 3, CHECKER 7, CHECK_MAX 1999", 6, 6, 3, 7, 1999, "85..95"},
      {"6x6, CHECKER 1, CHECK_MAX 25", 6, 6, 3, 1, 25, "0..19"},
      {"8x8, CHECKER 0, CHECK_MAX 60", 8, 8, 3, 0, 60, "0..14"},
      {"5x5, CHECK_MAX 300", 5, 5, 3, 10, 300, "0..14"},
      {"60x60, CHECK_MAX 600", 60, 60, 3, 10, 600, "0..2"},
  };
  std::map<std::string, int> ends;
  for (const Study& study : studies) {
    Parameters p = with_board(typical_parameters(), study.nrow, study.ncolumn);
    p.UTP = study.utp;
    p.CHECKER = study.checker;
    p.CHECK_MAX = study.check_max;
    const ProcessResult lab = run_lab({"batch", config_file(p), "--seeds", study.seeds, "--csv", "-"});
    ASSERT_EQ(lab.status, 0) << study.name << ": " << lab.err;
    const std::vector<std::vector<std::string>> rows = csv_fields(lab.out);
    ASSERT_GT(rows.size(), 1u) << study.name;
    std::map<std::string, size_t> column;
    for (size_t c = 0; c < rows[0].size(); ++c) column[rows[0][c]] = c;
    for (const char* name : {"last_flip", "end", "period", "longest_cycle_share", "unsettled_squares"}) {
      ASSERT_TRUE(column.count(name)) << name;
    }
    for (size_t r = 1; r < rows.size(); ++r) {
      const std::vector<std::string>& row = rows[r];
      const uint32_t seed = static_cast<uint32_t>(number(row[column["seed"]]));
      const std::string where = std::string(study.name) + ", seed " + std::to_string(seed);
      const ByHand hand = run_by_hand(p, seed);
      EXPECT_EQ(row[column["settled_at"]], hand.settled_at < 0 ? "" : std::to_string(hand.settled_at)) << where;
      EXPECT_EQ(number(row[column["last_flip"]]), hand.last_flip) << where;
      EXPECT_EQ(row[column["end"]], hand.end) << where;
      EXPECT_EQ(row[column["period"]], hand.period == 0 ? "" : std::to_string(hand.period)) << where;
      EXPECT_EQ(number(row[column["unsettled_squares"]]), hand.unsettled) << where;
      const std::string& share = row[column["longest_cycle_share"]];
      if (hand.longest_share < 0) {
        EXPECT_EQ(share, "") << where;
      } else {
        double value = -1;
        std::from_chars(share.data(), share.data() + share.size(), value);
        EXPECT_EQ(value, hand.longest_share) << where << ": " << share;  // read back exactly
      }
      ++ends[hand.end];
    }
  }
  // Each kind of end was met, or the comparison proved little.
  EXPECT_GT(ends[""], 0);
  EXPECT_GT(ends["repeats"], 0);
  EXPECT_GT(ends["drifting"], 0);
}

}  // namespace
