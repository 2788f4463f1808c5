#include "replay.h"

#include <algorithm>

#include "control/console.h"
#include "network/dynamics.h"

namespace {

// The moves chosen now, in visiting order. After a sweep this is the one
// place that looks into the network, so that a cheaper view of the flips
// can take its place.
std::vector<Move> chosen_now() { return read_chosen_moves(); }

bool visiting_before(const Move& x, const Move& y) { return x.b != y.b ? x.b < y.b : x.a < y.a; }

// The neurons of the board, found by its geometry: pairs one leaper move
// apart, in visiting order.
std::vector<Move> board_neurons(int32_t nrow, int32_t ncolumn) {
  std::vector<Move> neurons;
  const int32_t n = nrow * ncolumn;
  static const int32_t kOffsets[8][2] = {{-1, -2}, {1, -2}, {-2, -1}, {2, -1}, {-2, 1}, {2, 1}, {-1, 2}, {1, 2}};
  for (int32_t b = 1; b <= n; ++b) {
    const int32_t x = (b - 1) % nrow + 1, y = (b - 1) / nrow + 1;
    std::vector<int32_t> above;
    for (const auto& offset : kOffsets) {
      const int32_t tx = x + offset[0], ty = y + offset[1];
      if (tx < 1 || tx > nrow || ty < 1 || ty > ncolumn) continue;
      const int32_t a = (ty - 1) * nrow + tx;
      if (a > b) above.push_back(a);
    }
    std::sort(above.begin(), above.end());
    for (int32_t a : above) neurons.push_back(Move{a, b});
  }
  return neurons;
}

// The indices in `neurons` (visiting order) of `moves` (visiting order).
std::vector<int32_t> neuron_indices(const std::vector<Move>& neurons, const std::vector<Move>& moves) {
  std::vector<int32_t> indices;
  size_t at = 0;
  for (const Move& move : moves) {
    while (at < neurons.size() && visiting_before(neurons[at], move)) ++at;
    indices.push_back(static_cast<int32_t>(at));
  }
  return indices;
}

}  // namespace

std::string record_replay(const Parameters& p, uint32_t seed, Replay* replay) {
  *replay = Replay{};
  replay->parameters = p;
  replay->seed = seed;
  replay->neurons = board_neurons(p.NROW, p.NCOLUMN);
  console_silence(true);
  start_seeded(p, seed);
  std::vector<int32_t> chosen = neuron_indices(replay->neurons, chosen_now());
  replay->start = chosen;
  replay->chosen.push_back(static_cast<int64_t>(chosen.size()));
  uint64_t flip_total = 0;
  // The program's run loop, with the record taken after each sweep.
  for (int64_t i = 1; i <= p.CHECK_MAX; ++i) {
    sweep();
    replay->sweeps = i;
    const std::vector<int32_t> now = neuron_indices(replay->neurons, chosen_now());
    std::vector<int32_t> flipped;
    std::set_symmetric_difference(chosen.begin(), chosen.end(), now.begin(), now.end(), std::back_inserter(flipped));
    flip_total += flipped.size();
    replay->flips.push_back(std::move(flipped));
    replay->chosen.push_back(static_cast<int64_t>(now.size()));
    chosen = now;
    if (flip_total > kReplayFlipLimit) {
      console_silence(false);
      return "the run flips more than " + std::to_string(kReplayFlipLimit) + " outputs by sweep " + std::to_string(i) +
             ": too many to replay";
    }
    if (p.CHECKER != 0 && i % p.CHECKER == 0) {
      replay->tests.push_back(i);
      if (is_unsettled() == 0) {
        replay->settled_at = i;
        break;
      }
    }
  }
  if (replay->settled_at < 0) {
    if (replay->tests.empty() || replay->tests.back() != replay->sweeps) replay->tests.push_back(replay->sweeps);
    if (is_unsettled() == 0) replay->settled_at = replay->sweeps;
  }
  console_silence(false);
  return "";
}

std::string chosen_counts_text(const Replay& replay) {
  std::string text;
  for (size_t k = 0; k < replay.chosen.size(); ++k) {
    text += std::to_string(k) + " " + std::to_string(replay.chosen[k]) + "\n";
  }
  return text;
}
