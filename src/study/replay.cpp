#include "study/replay.h"

#include <algorithm>
#include <span>
#include <utility>

#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "study/grid.h"
#include "network/engine.h"

TraceBins trace_bins(const Parameters& p) {
  TraceBins bins;
  bins.lowest = std::min<int64_t>(p.UMIN, p.UMAX);
  const int64_t highest = static_cast<int64_t>(std::max(p.UMIN, p.UMAX)) + 1;
  const int64_t values = highest - bins.lowest + 1;
  bins.width = (values + kTraceBins - 1) / kTraceBins;
  bins.count = (values + bins.width - 1) / bins.width;
  bins.highest = highest;
  return bins;
}


namespace {

// The trace's row for the network as it is now.
TraceRow trace_row(const TraceBins& bins, int64_t flips, int64_t chosen,
                   std::vector<int32_t>* degree) {
  TraceRow row;
  row.flips = flips;
  row.chosen = chosen;
  row.histogram.assign(static_cast<size_t>(bins.count), 0);
  std::fill(degree->begin(), degree->end(), 0);
  const int64_t count = neuron_count();
  for (int64_t k = 0; k < count; ++k) {
    if (neuron_output(k) != 0) {
      ++(*degree)[static_cast<size_t>(neuron_square_a(k))];
      ++(*degree)[static_cast<size_t>(neuron_square_b(k))];
    }
    const int64_t u = std::clamp<int64_t>(neuron_potential(k), bins.lowest, bins.highest);
    ++row.histogram[static_cast<size_t>((u - bins.lowest) / bins.width)];
  }
  for (size_t s = 1; s < degree->size(); ++s) row.squares_not_two += (*degree)[s] != 2;
  return row;
}

}  // namespace

ReplayRecorder::ReplayRecorder(uint32_t seed, Replay* replay, const ReplayLimits& limits)
    : replay_(replay), limits_(limits) {
  const Run& run = this_run();
  const Replay asked = *replay;
  *replay = Replay{};
  replay->record_flips = asked.record_flips;
  replay->record_trace = asked.record_trace;
  replay->record_bands = asked.record_bands;
  replay->parameters = run.parameters;
  replay->seed = seed;
  const Parameters& p = run.parameters;
  // The engine lays the neurons out in visiting order: its neuron numbers
  // are the replay's.
  const int64_t count = neuron_count();
  replay->neurons.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) replay->neurons.push_back(Move{neuron_square_a(k), neuron_square_b(k)});
  list_chosen_neurons(&replay->start);
  chosen_ = static_cast<int64_t>(replay->start.size());
  replay->chosen.push_back(chosen_);
  bins_ = trace_bins(p);
  if (replay->record_trace) {
    degree_.assign(static_cast<size_t>(std::max(p.N, 0)) + 1, 0);
    replay->trace.push_back(trace_row(bins_, 0, chosen_, &degree_));
  }
  if (replay->record_bands) {
    list_neuron_bands(&bands_);
    replay->start_bands = bands_;
  }
}

void ReplayRecorder::stop(std::string problem) {
  replay_->problem = std::move(problem);
  replay_->flips = {};
  replay_->band_changes = {};
  replay_->chosen = {};
  replay_->tests = {};
  bands_ = {};
  changes_ = {};
  keeping_ = false;
}

void ReplayRecorder::after_step(int64_t swept_before) {
  const Run& run = this_run();
  Replay* replay = replay_;
  if (run.record.sweeps != swept_before) {
    const std::span<const int32_t> flipped = last_sweep_flips();
    for (int32_t k : flipped) chosen_ += neuron_output(k) != 0 ? 1 : -1;
    replay->sweeps = run.record.sweeps;
    if (replay->record_trace) {
      replay->trace.push_back(trace_row(bins_, static_cast<int64_t>(flipped.size()), chosen_, &degree_));
    }
    if (keeping_ && limits_.sweeps >= 0 && run.record.sweeps > limits_.sweeps) {
      stop("the run goes on past " + std::to_string(limits_.sweeps) + " sweeps: too many to replay");
    }
    if (keeping_) {
      replay->chosen.push_back(chosen_);
      if (replay->record_flips) {
        flip_total_ += flipped.size();
        replay->flips.emplace_back(flipped.begin(), flipped.end());
      }
      if (replay->record_bands) {
        // Listed into a working list and copied at their size: one
        // allocation a sweep, not one for each doubling of a new list.
        changes_.clear();
        list_band_changes(&bands_, &changes_);
        flip_total_ += changes_.size();
        replay->band_changes.emplace_back(changes_.begin(), changes_.end());
      }
      if (flip_total_ > limits_.flips) {
        stop("the run flips more than " + std::to_string(limits_.flips) + " outputs by sweep " +
             std::to_string(run.record.sweeps) + ": too many to replay");
      }
    }
  }
  if (keeping_ && run.record.tested && (replay->tests.empty() || replay->tests.back() != run.record.sweeps)) {
    replay->tests.push_back(run.record.sweeps);
  }
}

void ReplayRecorder::finish() { replay_->settled_at = this_run().record.settled_at; }

SeededRun finish_recorded_run(uint32_t seed, Replay* replay) {
  const Run& run = this_run();
  ReplayRecorder recorder(seed, replay);
  // The program's run loop, with the record taken after each step.
  start_run_loop();
  RunStatus status;
  do {
    const int64_t swept_before = run.record.sweeps;
    status = step_run_loop();
    recorder.after_step(swept_before);
  } while (status == RunStatus::kRunning);
  recorder.finish();
  return report_run(seed, status == RunStatus::kSettled);
}

std::string record_replay(const Parameters& p, uint32_t seed, Replay* replay) {
  console_silence(true);
  start_seeded(p, seed);
  finish_recorded_run(seed, replay);
  console_silence(false);
  return replay->problem;
}

std::string trace_text(const Replay& replay) {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about its own
  // memcpy in "literal" + std::to_string(...).
  const TraceBins bins = trace_bins(replay.parameters);
  std::string text = "sweep,flips,chosen,squares_not_two";
  for (int64_t b = 0; b < bins.count; ++b) {
    const int64_t low = bins.lowest + b * bins.width;
    text += ",u_";
    text += std::to_string(low);
    text += "..";
    text += std::to_string(std::min(bins.highest, low + bins.width - 1));
  }
  // The seed and the nine parameters on every row, as a batch's rows carry
  // them: a row read alone says what run it is of.
  std::string run = ",";
  run += std::to_string(replay.seed);
  text += ",seed";
  for (int k = 0; k < kParameterKeyCount; ++k) {
    text += ',';
    text += kParameterKeys[k].name;
    run += ',';
    run += std::to_string(parameter_value(replay.parameters, k));
  }
  text += '\n';
  for (size_t k = 0; k < replay.trace.size(); ++k) {
    const TraceRow& row = replay.trace[k];
    text += std::to_string(k);
    text += ',';
    text += std::to_string(row.flips);
    text += ',';
    text += std::to_string(row.chosen);
    text += ',';
    text += std::to_string(row.squares_not_two);
    for (int64_t n : row.histogram) {
      text += ',';
      text += std::to_string(n);
    }
    text += run;
    text += '\n';
  }
  return text;
}

std::string chosen_counts_text(const Replay& replay) {
  std::string text;
  for (size_t k = 0; k < replay.chosen.size(); ++k) {
    text += std::to_string(k) + " " + std::to_string(replay.chosen[k]) + "\n";
  }
  return text;
}
