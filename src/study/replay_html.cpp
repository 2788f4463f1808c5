#include "study/replay_html.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "study/values.h"
#include "study/grid.h"
#include "study/palette.h"
#include "study/output_file.h"
#include "replay_page.h"
#include "platform/memory.h"
#include "study/svg_picture.h"

namespace {

std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string replay_html(const Replay& replay, const SeededRun& run, const MoveShape& shape) {
  const Parameters& p = replay.parameters;
  nlohmann::json record;
  const std::string board = board_text(p.NROW, p.NCOLUMN);
  record["title"] = "quavel-lab replay: " + board + " board, seed " + std::to_string(replay.seed);
  std::string caption;
  for (int k = 2; k < kParameterKeyCount; ++k) {
    caption += std::string(caption.empty() ? "" : ", ") + kParameterKeys[k].name + " " +
               std::to_string(parameter_value(p, k));
  }
  record["caption"] = board + " (NROW " + std::to_string(p.NROW) + " across, NCOLUMN " + std::to_string(p.NCOLUMN) +
                      " down), " + std::to_string(replay.neurons.size()) + " neurons; " + caption;
  record["nrow"] = p.NROW;
  record["ncolumn"] = p.NCOLUMN;
  record["seed"] = replay.seed;
  nlohmann::json neurons = nlohmann::json::array();
  for (const Move& move : replay.neurons) {
    neurons.push_back(move.a);
    neurons.push_back(move.b);
  }
  record["neurons"] = std::move(neurons);
  record["start"] = replay.start;
  record["flips"] = replay.flips;
  record["tests"] = replay.tests;
  record["settled_at"] = replay.settled_at;
  record["outcome"] = outcome_name(run.outcome);
  record["form"] = run.settled_at < 0 ? "" : shape.cycles ? "cycles" : "other";
  record["cycles"] = shape.cycle_squares;
  // The cycles' colour groups (palette.h), each cycle's group beside them:
  // the page draws them as the SVG pictures and the live page do, without
  // a grouping rule of its own.
  std::vector<int32_t> lengths;
  for (const std::vector<int32_t>& cycle : shape.cycle_squares) lengths.push_back(static_cast<int32_t>(cycle.size()));
  const std::vector<CycleGroup> groups = cycle_groups(lengths);
  nlohmann::json group_list = nlohmann::json::array();
  for (const CycleGroup& group : groups) {
    group_list.push_back(
        {{"shortest", group.shortest}, {"longest", group.longest}, {"cycles", group.cycles}, {"colour", group.colour}});
  }
  nlohmann::json cycle_group = nlohmann::json::array();
  for (int32_t length : lengths) cycle_group.push_back(cycle_group_of(groups, length));
  record["groups"] = std::move(group_list);
  record["cycle_group"] = std::move(cycle_group);
  if (replay.record_bands) {
    // The bands as one digit a neuron; a sweep's changes with the neuron
    // given as the step from the one before (3 * step + change), which keeps
    // the numbers short: on a 60 x 60 board the layer costs about as much
    // as the neurons' squares.
    std::string bands;
    for (uint8_t band : replay.start_bands) bands += static_cast<char>('0' + band);
    record["start_bands"] = bands;
    nlohmann::json changes = nlohmann::json::array();
    for (const std::vector<int32_t>& sweep : replay.band_changes) {
      std::vector<int32_t> steps;
      steps.reserve(sweep.size());
      int32_t previous = 0;
      for (int32_t code : sweep) {
        steps.push_back(3 * (code / 3 - previous) + code % 3);
        previous = code / 3;
      }
      changes.push_back(std::move(steps));
    }
    record["band_changes"] = std::move(changes);
    record["utp"] = p.UTP;
    record["ltp"] = p.LTP;
  }
  // The record holds numbers and the texts above; "</" cannot end the
  // script element early once every "<" is escaped.
  std::string json = record.dump();
  std::string safe;
  for (char c : json) {
    if (c == '<') safe += "\\u003c";
    else safe += c;
  }
  // The page (page/replay.html) with its style, scripts, title and record put
  // in where they stand.
  std::string page = kReplayPage;
  const auto put = [&page](std::string_view mark, const std::string& text) {
    page.replace(page.find(mark), mark.size(), text);
  };
  put("@STYLE@", kReplayStyle);
  put("@BOARD@", kBoardScript);
  put("@SCRIPT@", kReplayScript);
  put("@TITLE@", html_escape(record["title"].get<std::string>()));
  put("@RECORD@", safe);
  return page;
}

std::string replay_fits(const Parameters& p, const RecordedOutputs& outputs) {
  // Peaks measured on runs of a million sweeps, rounded up: a sweep costs
  // its record, its count and its place in the page's JSON and text even
  // when nothing flips (twice that with the potentials' bands); a flip or
  // a band's change its number in each of them.
  const uint64_t per_sweep = outputs.html ? 2 * 192 : outputs.counts ? 96 : 0;
  const uint64_t per_flip = outputs.html || outputs.counts ? 48 : 0;
  const uint64_t sweeps = p.CHECK_MAX > 0 ? static_cast<uint64_t>(p.CHECK_MAX) : 0;
  // At most four neurons a square, each flipping at most once a sweep.
  const uint64_t squares = p.N > 0 ? static_cast<uint64_t>(p.N) : 0;
  const uint64_t flips = std::min<uint64_t>(kReplayFlipLimit, sweeps * 4 * squares);
  // A trace row: its record (the histogram's counts) and its text, a few
  // digits a number.
  const uint64_t per_trace_row =
      outputs.trace ? 160 + 24 * static_cast<uint64_t>(trace_bins(p).count) : 0;
  const uint64_t bytes = sweeps * (per_sweep + per_trace_row) + flips * per_flip;
  const uint64_t budget = memory_budget();
  if (bytes <= budget) return "";
  auto megabytes = [](uint64_t n) { return std::to_string((n + (1u << 20) - 1) >> 20); };
  const std::string what = outputs.html ? "the page" : outputs.counts ? "the chosen counts" : "the trace";
  return what + " of a run of up to " + std::to_string(sweeps) +
         " sweeps would need about " + megabytes(bytes) + " MB while it is made, more than the " + megabytes(budget) +
         " MB this machine can give: lower CHECK_MAX";
}

std::string write_replay_files(const Parameters& p, const SeededRun& run, const Replay& replay,
                               const std::string& html_path, const std::string& counts_path,
                               const std::string& trace_path) {
  if (!trace_path.empty()) {
    const std::string problem = write_text_file(trace_path, trace_text(replay));
    if (!problem.empty()) return problem;
  }
  if (html_path.empty() && counts_path.empty()) return "";
  if (!replay.problem.empty()) return replay.problem;
  if (!html_path.empty()) {
    const std::string problem = write_text_file(html_path, replay_html(replay, run, shape_of(p.N, run.moves)));
    if (!problem.empty()) return problem;
  }
  if (!counts_path.empty()) return write_text_file(counts_path, chosen_counts_text(replay));
  return "";
}
