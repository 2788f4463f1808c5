#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "arguments.h"
#include "control/console.h"
#include "move_shape.h"
#include "statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Outcome kOutcomes[3] = {Outcome::kTour, Outcome::kLocalMinimum, Outcome::kNoSolution};

const char* form_name(Form form) {
  switch (form) {
    case Form::kUnsettled:
      return "";
    case Form::kCycles:
      return "cycles";
    case Form::kOther:
      return "other";
  }
  return "";
}

// A finished run and when it ran, in seconds since the batch began.
struct Timed {
  RunRow row;
  size_t board_index = 0;
  double started = 0;
  double finished = 0;
};

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

void show_progress(uint64_t done, uint64_t total, double seconds) {
  std::fprintf(stderr, "\rquavel-lab: %llu of %llu runs, %.1f runs/s ", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  std::fflush(stderr);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A percentile as the table shows it: whole numbers without decimals.
std::string sweeps_text(double value) { return value == std::floor(value) ? fixed(value, 0) : fixed(value, 1); }

}  // namespace

Parameters on_board(Parameters p, BoardSize board) {
  p.NROW = board.nrow;
  p.NCOLUMN = board.ncolumn;
  p.N = static_cast<int32_t>(static_cast<uint32_t>(board.nrow) * static_cast<uint32_t>(board.ncolumn));
  return p;
}

RunRow study_run(const Parameters& p, uint32_t seed) {
  console_silence(true);
  const SeededRun run = run_seeded(p, seed);
  console_silence(false);
  RunRow row;
  row.board = BoardSize{p.NROW, p.NCOLUMN};
  row.seed = seed;
  row.sweeps = run.sweeps;
  row.settled_at = run.settled_at;
  row.outcome = run.outcome;
  if (run.settled_at >= 0) {
    const MoveShape shape = shape_of(p.N, run.moves);
    row.form = shape.cycles ? Form::kCycles : Form::kOther;
    row.cycle_lengths = cycle_lengths(shape);
  }
  return row;
}

std::string csv_header() { return "board,nrow,ncolumn,seed,settled_at,sweeps,outcome,form,cycles,cycle_lengths\n"; }

std::string csv_row(const RunRow& row) {
  // Field by field: g++ 12 warns falsely (-Wrestrict) about "," + a temporary
  // string when it optimises.
  std::string line = board_text(row.board.nrow, row.board.ncolumn);
  const auto field = [&line](const std::string& text) {
    line += ',';
    line += text;
  };
  field(std::to_string(row.board.nrow));
  field(std::to_string(row.board.ncolumn));
  field(std::to_string(row.seed));
  field(row.settled_at >= 0 ? std::to_string(row.settled_at) : std::string());
  field(std::to_string(row.sweeps));
  field(outcome_name(row.outcome));
  field(form_name(row.form));
  field(row.form == Form::kCycles ? std::to_string(row.cycle_lengths.size()) : std::string());
  field(lengths_text(row.cycle_lengths));
  line += '\n';
  return line;
}

std::vector<BoardSummary> run_batch(const BatchPlan& plan, std::ostream* csv) {
  const uint64_t per_board = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  const uint64_t total = per_board * plan.boards.size();
  const uint64_t thread_count = std::min<uint64_t>(static_cast<uint64_t>(std::max(plan.threads, 1)), total);
  // Threads take runs in chunks, so that handing results over costs little
  // beside runs that take microseconds; chunks stay small against each
  // thread's share, so that all threads finish at nearly the same time.
  const uint64_t chunk = std::clamp<uint64_t>(total / (thread_count * 64), 1, 256);
  const uint64_t chunk_count = (total + chunk - 1) / chunk;
  const Clock::time_point begin = Clock::now();

  std::atomic<uint64_t> next_chunk{0};
  std::mutex mutex;
  std::condition_variable finished_one;
  std::map<uint64_t, std::vector<Timed>> finished;  // by chunk number, until written out

  // Run j is board j / per_board with seed first_seed + j % per_board, so
  // run order is output order.
  auto work = [&] {
    for (;;) {
      const uint64_t c = next_chunk.fetch_add(1);
      if (c >= chunk_count) break;
      std::vector<Timed> results;
      for (uint64_t job = c * chunk; job < std::min(total, (c + 1) * chunk); ++job) {
        Timed timed;
        timed.board_index = static_cast<size_t>(job / per_board);
        const uint32_t seed = plan.first_seed + static_cast<uint32_t>(job % per_board);
        timed.started = since(begin);
        timed.row = study_run(on_board(plan.parameters, plan.boards[timed.board_index]), seed);
        timed.finished = since(begin);
        results.push_back(std::move(timed));
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        finished.emplace(c, std::move(results));
      }
      finished_one.notify_one();
    }
    release_run_state();
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < thread_count; ++t) threads.emplace_back(work);

  std::vector<BoardSummary> summaries(plan.boards.size());
  std::vector<double> earliest_start(plan.boards.size(), 0);
  std::vector<double> latest_finish(plan.boards.size(), 0);
  for (size_t i = 0; i < summaries.size(); ++i) summaries[i].board = plan.boards[i];

  // This thread writes the rows out in order as the chunks come in.
  uint64_t written = 0;  // chunks
  uint64_t runs_done = 0;
  double last_progress = -1;  // the line shows at once, then every half second
  std::vector<std::vector<Timed>> ready;
  while (written < chunk_count) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished_one.wait_for(lock, std::chrono::milliseconds(250),
                            [&] { return !finished.empty() && finished.begin()->first == written; });
      while (!finished.empty() && finished.begin()->first == written + ready.size()) {
        ready.push_back(std::move(finished.begin()->second));
        finished.erase(finished.begin());
      }
    }
    for (const std::vector<Timed>& results : ready) {
      for (const Timed& timed : results) {
        const size_t b = timed.board_index;
        BoardSummary& summary = summaries[b];
        earliest_start[b] = summary.runs == 0 ? timed.started : std::min(earliest_start[b], timed.started);
        latest_finish[b] = std::max(latest_finish[b], timed.finished);
        ++summary.runs;
        ++summary.outcomes[static_cast<int>(timed.row.outcome)];
        if (timed.row.settled_at >= 0) summary.settled_at.push_back(timed.row.settled_at);
        if (csv != nullptr) *csv << csv_row(timed.row);
      }
      runs_done += results.size();
    }
    written += ready.size();
    ready.clear();
    if (plan.progress && since(begin) - last_progress >= 0.5) {
      last_progress = since(begin);
      show_progress(runs_done, total, last_progress);
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (plan.progress) std::fprintf(stderr, "\r%60s\r", "");
  for (size_t b = 0; b < summaries.size(); ++b) {
    summaries[b].seconds = latest_finish[b] - earliest_start[b];
    std::sort(summaries[b].settled_at.begin(), summaries[b].settled_at.end());
  }
  return summaries;
}

std::string summary_text(const std::vector<BoardSummary>& summaries) {
  std::string text;
  for (const BoardSummary& s : summaries) {
    text += "board " + board_text(s.board.nrow, s.board.ncolumn) + ": " + std::to_string(s.runs) + " runs in " +
            fixed(s.seconds, 3) + " s, " + fixed(s.seconds > 0 ? static_cast<double>(s.runs) / s.seconds : 0, 1) +
            " runs/s\n";
    text += "  outcome          count    rate   95% interval\n";
    for (Outcome outcome : kOutcomes) {
      const int64_t count = s.outcomes[static_cast<int>(outcome)];
      const Interval interval = wilson_interval(count, s.runs);
      char line[128];
      std::snprintf(line, sizeof line, "  %-14s %7lld   %.3f   %.3f .. %.3f\n", outcome_name(outcome),
                    static_cast<long long>(count), static_cast<double>(count) / static_cast<double>(s.runs),
                    interval.low, interval.high);
      text += line;
    }
    if (s.settled_at.empty()) {
      text += "  sweeps to settle: no run settled\n";
    } else {
      text += "  sweeps to settle: median " + sweeps_text(percentile(s.settled_at, 50)) + ", 90th percentile " +
              sweeps_text(percentile(s.settled_at, 90)) + ", maximum " + std::to_string(s.settled_at.back()) + " (" +
              std::to_string(s.settled_at.size()) + " settled runs)\n";
    }
  }
  return text;
}

nlohmann::json summary_json(const BatchPlan& plan, const std::vector<BoardSummary>& summaries) {
  const Parameters& p = plan.parameters;
  nlohmann::json document;
  document["parameters"] = {{"A", p.A},
                            {"UTP", p.UTP},
                            {"LTP", p.LTP},
                            {"UMAX", p.UMAX},
                            {"UMIN", p.UMIN},
                            {"CHECKER", p.CHECKER},
                            {"CHECK_MAX", p.CHECK_MAX}};
  document["seeds"] = {{"first", plan.first_seed}, {"last", plan.last_seed}};
  document["threads"] = plan.threads;
  document["boards"] = nlohmann::json::array();
  for (const BoardSummary& s : summaries) {
    nlohmann::json board;
    board["board"] = board_text(s.board.nrow, s.board.ncolumn);
    board["nrow"] = s.board.nrow;
    board["ncolumn"] = s.board.ncolumn;
    board["runs"] = s.runs;
    for (Outcome outcome : kOutcomes) {
      const int64_t count = s.outcomes[static_cast<int>(outcome)];
      const Interval interval = wilson_interval(count, s.runs);
      board["outcomes"][outcome_name(outcome)] = {{"count", count},
                                                  {"rate", static_cast<double>(count) / static_cast<double>(s.runs)},
                                                  {"interval95", {interval.low, interval.high}}};
    }
    nlohmann::json settle = {{"runs", s.settled_at.size()}};
    if (!s.settled_at.empty()) {
      settle["median"] = percentile(s.settled_at, 50);
      settle["p90"] = percentile(s.settled_at, 90);
      settle["max"] = s.settled_at.back();
    }
    board["settled_at"] = settle;
    board["seconds"] = s.seconds;
    board["runs_per_second"] = s.seconds > 0 ? static_cast<double>(s.runs) / s.seconds : 0.0;
    document["boards"].push_back(board);
  }
  return document;
}
