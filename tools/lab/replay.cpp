#include "replay.h"

#include "control/console.h"
#include "network/dynamics.h"
#include "network/engine.h"

std::string record_replay(const Parameters& p, uint32_t seed, Replay* replay) {
  *replay = Replay{};
  replay->parameters = p;
  replay->seed = seed;
  console_silence(true);
  start_seeded(p, seed);
  // The engine lays the neurons out in visiting order: its neuron numbers
  // are the replay's.
  const int64_t count = neuron_count();
  replay->neurons.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) replay->neurons.push_back(Move{neuron_square_a(k), neuron_square_b(k)});
  list_chosen_neurons(&replay->start);
  int64_t chosen = static_cast<int64_t>(replay->start.size());
  replay->chosen.push_back(chosen);
  uint64_t flip_total = 0;
  // The program's run loop, with the record taken after each sweep.
  for (int64_t i = 1; i <= p.CHECK_MAX; ++i) {
    sweep();
    replay->sweeps = i;
    const std::vector<int32_t>& flipped = last_sweep_flips();
    for (int32_t k : flipped) chosen += neuron_output(k) != 0 ? 1 : -1;
    flip_total += flipped.size();
    replay->flips.push_back(flipped);
    replay->chosen.push_back(chosen);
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
