#include "replay.h"

#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/engine.h"

SeededRun finish_recorded_run(uint32_t seed, Replay* replay) {
  const Run& run = this_run();
  *replay = Replay{};
  replay->parameters = run.parameters;
  replay->seed = seed;
  // The engine lays the neurons out in visiting order: its neuron numbers
  // are the replay's.
  const int64_t count = neuron_count();
  replay->neurons.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) replay->neurons.push_back(Move{neuron_square_a(k), neuron_square_b(k)});
  list_chosen_neurons(&replay->start);
  int64_t chosen = static_cast<int64_t>(replay->start.size());
  replay->chosen.push_back(chosen);
  uint64_t flip_total = 0;
  bool recording = true;
  // The program's run loop, with the record taken after each step.
  start_run_loop();
  RunStatus status;
  do {
    const int64_t swept_before = run.record.sweeps;
    status = step_run_loop();
    if (!recording) continue;
    if (run.record.sweeps != swept_before) {
      const std::vector<int32_t>& flipped = last_sweep_flips();
      for (int32_t k : flipped) chosen += neuron_output(k) != 0 ? 1 : -1;
      flip_total += flipped.size();
      replay->flips.push_back(flipped);
      replay->chosen.push_back(chosen);
      replay->sweeps = run.record.sweeps;
      if (flip_total > kReplayFlipLimit) {
        replay->problem = "the run flips more than " + std::to_string(kReplayFlipLimit) + " outputs by sweep " +
                          std::to_string(run.record.sweeps) + ": too many to replay";
        replay->flips = {};
        recording = false;
        continue;
      }
    }
    if (run.record.tested && (replay->tests.empty() || replay->tests.back() != run.record.sweeps)) {
      replay->tests.push_back(run.record.sweeps);
    }
  } while (status == RunStatus::kRunning);
  replay->settled_at = run.record.settled_at;
  return report_run(seed, status == RunStatus::kSettled);
}

std::string record_replay(const Parameters& p, uint32_t seed, Replay* replay) {
  console_silence(true);
  start_seeded(p, seed);
  finish_recorded_run(seed, replay);
  console_silence(false);
  return replay->problem;
}

std::string chosen_counts_text(const Replay& replay) {
  std::string text;
  for (size_t k = 0; k < replay.chosen.size(); ++k) {
    text += std::to_string(k) + " " + std::to_string(replay.chosen[k]) + "\n";
  }
  return text;
}
