// quavel-lab: runs the core's network from chosen seeds to study it.
//
//   quavel-lab run CONFIG [--as-read] [--seed S] [--board WIDTHxHEIGHT] [--svg FILE] [--dump adjacency|U|V]
//                  [--html FILE] [--chosen-counts FILE] [--trace FILE]
//   quavel-lab batch CONFIG [--as-read] --seeds FIRST..LAST [--board WIDTHxHEIGHT]... [--set KEY=VALUES]...
//                    [--large-grid] [--part K/M] [--threads T] [--csv FILE] [--no-header] [--json] [--join]
//   quavel-lab hunt CONFIG [--as-read] --tours K [--board WIDTHxHEIGHT] [--from-seed S] [--max-runs R] [--part K/M]
//                   [--threads T]
//   (batch and hunt also: [--progress|--no-progress] [--partial FILE] [--resume]; batch: [--summary-only])
//   quavel-lab solve CONFIG [--as-read] [--from-seed S] [--max-runs K] [--board WIDTHxHEIGHT] [--svg FILE] [--join]
//
// A board WIDTHxHEIGHT is NROW x NCOLUMN: NROW squares across, NCOLUMN down.
// Exit status (kept in the --help text below): 0 done; 1 a failure: a
// parameter file that cannot be read or breaks the format, out of memory,
// an output that could not be written, or solve found no tour in its runs;
// 2 bad usage or a board the command cannot take (the message says what);
// 3 solve on a board that has no closed tour at all.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board/square_matrix.h"
#include "control/console.h"
#include "control/messages.h"
#include "control/program.h"
#include "control/run.h"
#include "network/engine.h"
#include "params/parameters.h"
#include "platform/memory.h"
#include "platform/terminal.h"
#include "report/tour.h"
#include "report/tour_closing.h"
#include "progress_line.h"
#include "report/tour_verify.h"
#include "study/batch.h"
#include "study/batch_partial.h"
#include "study/batch_plan.h"
#include "study/hunt.h"
#include "study/move_shape.h"
#include "study/output_file.h"
#include "study/parameter_file.h"
#include "study/protocol_options.h"
#include "study/replay.h"
#include "study/replay_html.h"
#include "study/run_table.h"
#include "study/seeded_run.h"
#include "study/statistics.h"
#include "study/summary.h"
#include "study/svg_picture.h"
#include "study/tour_check.h"
#include "study/values.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
constexpr int kNoClosedTour = 3;

constexpr char kStatusHelp[] =
    "Exit status:\n"
    "  0  done\n"
    "  1  a parameter file that cannot be read (the system's reason) or does\n"
    "     not follow the format (the lines named; --as-read takes the\n"
    "     program's reading), out of memory (said in English on standard\n"
    "     error), an output that could not be written, solve found no tour\n"
    "     in --max-runs runs, or hunt fewer than --tours (a part of a hunt is\n"
    "     done once its seeds are tried)\n"
    "  2  bad usage, or a board the command cannot take\n"
    "  3  solve or hunt: the board has no closed tour at all (the message\n"
    "     says why)\n"
    "A batch or a hunt stopped by SIGINT, SIGTERM or SIGHUP keeps what it did\n"
    "in its partial file and ends by that signal.\n"
    "\n"
    "A board WIDTHxHEIGHT such as 10x6 is 10 squares wide (the parameter\n"
    "NROW, along x) and 6 high (NCOLUMN, along y).";

// The one message for memory that was refused, from any thread, wherever
// it happened: written without allocating, and the process ends at once.
[[noreturn]] void out_of_memory() {
  remove_unfinished_outputs();
  static const char message[] = "quavel-lab: out of memory: an allocation was refused, the work is not done\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  std::_Exit(kFailure);
}

// Options of the three subcommands, as given.
struct Options {
  std::string config;
  bool as_read = false;             // take the program's reading of a file that breaks the format
  std::string seed;                 // run --seed; "" for the clock
  std::string from_seed;            // solve --from-seed; "" for the clock
  std::string seeds;                // batch --seeds
  std::string board;                // run and solve --board; "" for the file's
  std::vector<std::string> boards;  // batch --board, each time it is given
  std::vector<std::string> sets;    // batch --set, each time it is given
  bool large_grid = false;          // batch --large-grid
  std::string part;                 // batch and hunt --part; "" for the whole study or hunt
  std::string svg;
  std::string html;           // run --html: the animated page
  std::string chosen_counts;  // run --chosen-counts: chosen moves per sweep
  std::string trace;          // run --trace: flips, chosen moves, defects and potentials per sweep
  std::string dump;
  std::string csv;
  bool no_header = false;
  bool json = false;
  bool join = false;  // solve and batch --join: the lab's repair and join after the network
  int threads = 1;
  int64_t max_runs = 1000;
  // Long work (batch, hunt).
  int progress = 0;           // 1: --progress, -1: --no-progress, 0: by standard error
  bool resume = false;        // --resume: go on from the partial file
  std::string partial;        // --partial: where a stopped batch or hunt keeps what it did
  bool summary_only = false;  // batch --summary-only
  int64_t tours = 0;          // hunt --tours
  int64_t hunt_max_runs = 0;  // hunt --max-runs; 0: no limit
  int hunt_threads = 0;       // hunt --threads; 0: one per processor
  ProtocolTexts protocol;     // run, batch and hunt: --protocol, --start, --schedule, --stop
};

// The subcommand named on the command line ("" before one is), whose help
// a usage error points to.
std::string usage_command;

int usage_error(const std::string& message) {
  const std::string help = usage_command.empty() ? "quavel-lab --help" : "quavel-lab " + usage_command + " --help";
  std::fprintf(stderr, "quavel-lab: %s\nRun '%s' for usage.\n", message.c_str(), help.c_str());
  return kUsageError;
}

int failure(const std::string& message, int status = kFailure) {
  std::fprintf(stderr, "quavel-lab: %s\n", message.c_str());
  return status;
}

// A board that run --svg and solve cannot take: its squares are past the
// count the program keeps, which wraps, so the run covers another board.
std::string wrapping_board(const Parameters& p) {
  if (!board_wraps(p.NROW, p.NCOLUMN)) return "";
  return "board " + board_text(p.NROW, p.NCOLUMN) + " (" + board_words(p.NROW, p.NCOLUMN) + ") has " +
         std::to_string(static_cast<int64_t>(p.NROW) * p.NCOLUMN) +
         " squares, more than 2147483647: the program's square count wraps to N = " + std::to_string(p.N);
}

// Reads CONFIG, checked against the format unless --as-read: "" or the
// message of a failure (status 1).
std::string read_config(const Options& o, Parameters* p) {
  bool unreadable = false;  // either way a failure here
  return read_parameters_checked(o.config, o.as_read, "--as-read", p, &unreadable);
}

// Applies a single --board: "" or a message of bad usage.
std::string apply_board(const Options& o, Parameters* p) {
  if (!o.board.empty()) {
    BoardSize board;
    const std::string problem = read_board(o.board, &board.nrow, &board.ncolumn);
    if (!problem.empty()) return problem;
    *p = on_board(*p, board);
  }
  return "";
}

// The seed from the option's text, or the clock's when there is none.
std::string choose_seed(const std::string& text, uint32_t* seed) {
  if (text.empty()) {
    *seed = clock_seed();
    return "";
  }
  return read_seed(text, seed);
}

std::string write_svg(const std::string& path, const Parameters& p, const SeededRun& run, const MoveShape& shape) {
  return write_text_file(path,
                         svg_picture(p.NROW, p.NCOLUMN, run.moves, shape, run_caption(p.NROW, p.NCOLUMN, run, shape)));
}

// "" when the tables that `--dump` builds (adjacency alone; U and V both
// for either) fit beside the run's network; otherwise the sentence that
// refuses it before the run.
std::string dump_fits(const Parameters& p, const std::string& dump) {
  if (dump.empty()) return "";
  const std::string board = board_text(p.NROW, p.NCOLUMN);
  if (p.N < 0) return "cannot --dump: the " + board + " board's square count wraps to N = " + std::to_string(p.N);
  const int tables = dump == "adjacency" ? 1 : 2;
  const uint64_t one = matrix_size(p.N);
  const uint64_t engine = engine_bytes(p.N);
  const uint64_t budget = memory_budget();
  const uint64_t room = budget > engine ? budget - engine : 0;
  if (one <= room / static_cast<uint64_t>(tables)) return "";
  auto megabytes = [](uint64_t bytes) { return std::to_string((bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0)); };
  const unsigned __int128 total = static_cast<unsigned __int128>(one) * static_cast<unsigned>(tables) + engine;
  const uint64_t all = total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total);
  return "--dump " + dump + " needs " + (tables == 1 ? "an N x N table" : "two N x N tables (U and V)") + " of the " +
         board + " board (N = " + std::to_string(p.N) + "), about " + megabytes(all) +
         " MB with the network, more than the " + megabytes(budget) + " MB this machine can give";
}

int command_run(const Options& o) {
  Parameters p;
  uint32_t seed = 0;
  Protocol protocol;
  std::string problem = read_config(o, &p);
  if (!problem.empty()) return failure(problem);
  problem = read_protocol(o.protocol, &protocol, &p);
  if (problem.empty()) problem = apply_board(o, &p);
  if (problem.empty()) problem = choose_seed(o.seed, &seed);
  if (problem.empty() && !o.svg.empty()) {
    problem = wrapping_board(p);
    if (!problem.empty()) problem = "cannot draw it: " + problem;
  }
  if (problem.empty() && !o.html.empty()) {
    problem = wrapping_board(p);
    if (!problem.empty()) problem = "cannot replay it: " + problem;
  }
  if (!problem.empty()) return usage_error(problem);
  for (const std::string* path : {&o.svg, &o.html, &o.chosen_counts, &o.trace}) {
    if (path->empty()) continue;
    problem = check_output_path(*path, o.config);
    if (!problem.empty()) return failure(problem);
  }
  problem = state_fits(p, 1);
  const RecordedOutputs outputs{!o.html.empty(), !o.chosen_counts.empty(), !o.trace.empty()};
  const bool recorded = outputs.html || outputs.counts || outputs.trace;
  if (problem.empty() && recorded) problem = replay_fits(p, outputs);
  if (problem.empty()) problem = dump_fits(p, o.dump);
  if (!problem.empty()) return failure(problem);

  // On a terminal the run starts on a cleared screen, as the program's
  // does; the seed is said after the run there, where the clearing cannot
  // take it away.
  const bool screen = output_is_terminal();
  if (!screen) std::fprintf(stderr, "seed %u\n", seed);
  Run record;
  const RunScope scope(&record);
  record.protocol = protocol;
  clear_screen_for_run();
  start_seeded(p, seed);
  // A page, a count file or a trace is recorded from the run itself, step by step.
  Replay replay;
  replay.record_flips = outputs.html || outputs.counts;
  replay.record_bands = outputs.html;
  replay.record_trace = outputs.trace;
  const SeededRun run = recorded ? finish_recorded_run(seed, &replay) : finish_run(seed);
  if (!o.dump.empty()) {
    console_print("\n");
    if (o.dump == "adjacency") dump_adjacency();
    if (o.dump == "U") dump_U();
    if (o.dump == "V") dump_V();
  }
  if (o.dump.empty()) end_on_fresh_line();  // a dump ends on a line end of its own
  release_run_state();
  if (screen) {
    console_flush();
    std::fprintf(stderr, "seed %u\n", seed);
  }
  problem = finish_standard_output();
  if (problem.empty() && !o.svg.empty()) problem = write_svg(o.svg, p, run, shape_of(p.N, run.moves));
  if (problem.empty() && recorded) problem = write_replay_files(p, run, replay, o.html, o.chosen_counts, o.trace);
  return problem.empty() ? 0 : failure(problem);
}

// The summary of a batch as the lab prints it: JSON, or the table (on
// standard error when the rows go to standard output).
void print_summary(const Options& o, const BatchPlan& plan, const std::vector<CombinationSummary>& summaries) {
  if (o.json) {
    write_standard_output(summary_json(plan, summaries).dump(2) + "\n");
    return;
  }
  // Every heading names its board and grid values; the other parameters
  // are named when they are not the bundled file's.
  std::vector<bool> shown(std::size(kParameterKeys), false);
  shown[0] = shown[1] = true;  // NROW, NCOLUMN
  for (const GridAxis& axis : plan.axes) shown[static_cast<size_t>(axis.key)] = true;
  const std::string differences = bundled_differences(plan.parameters, shown);
  const std::string text = (differences.empty() ? "" : "parameters unlike the bundled Quavel.cfg: " + differences + "\n") +
                           summary_text(plan, summaries);
  if (o.csv == "-") {
    std::cerr << text;
  } else {
    write_standard_output(text);
  }
}

// Where a stopped batch or hunt keeps what it did: --partial, else (a
// batch with --csv FILE, FILE a file of its own, not a device, a pipe or
// a descriptor) FILE.partial, else nowhere.
std::string partial_path(const Options& o) {
  if (!o.partial.empty()) return o.partial;
  if (o.csv.empty() || o.csv == "-" || o.csv.starts_with("/dev/") || o.csv.starts_with("/proc/")) return "";
  struct stat info;
  if (stat(o.csv.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "";
  return o.csv + ".partial";
}

// The end of a batch or hunt stopped by a signal: what was kept and how to
// go on, then the process ends by that signal (status 130 for SIGINT
// from a shell's point of view).
int stopped_by_signal(const std::string& done, const std::string& kept, const std::string& problem) {
  if (!problem.empty()) {
    std::fprintf(stderr, "quavel-lab: stopped after %s; %s\n", done.c_str(), problem.c_str());
  } else if (kept.empty()) {
    std::fprintf(stderr, "quavel-lab: stopped after %s; nothing kept (--partial FILE keeps them)\n", done.c_str());
  } else {
    std::fprintf(stderr, "quavel-lab: stopped after %s, kept in %s; the same command with --resume goes on from there\n",
                 done.c_str(), kept.c_str());
  }
  end_by_stopping_signal();
  return kFailure;  // not reached: the signal ends the process
}

// A batch stopped by a signal keeps the rows it did in order, and their
// tallies, in its partial file.
int stop_batch(const nlohmann::json& identity, const std::string& partial, OutputFile* file,
               const BatchControl& control) {
  const std::string done = std::to_string(control.done) + " of " + std::to_string(control.total) + " runs";
  if (partial.empty()) return stopped_by_signal(done, "", "");
  const std::string problem = keep_partial_study(identity, control, file, partial);
  return stopped_by_signal(done, problem.empty() ? partial : "", problem);
}

int command_batch(const Options& o) {
  BatchOptions options;
  std::string problem = read_config(o, &options.parameters);
  if (!problem.empty()) return failure(problem);
  options.seeds = o.seeds;
  options.boards = o.boards;
  options.sets = o.sets;
  options.large_grid = o.large_grid;
  options.part = o.part;
  options.threads = o.threads;
  options.join = o.join;
  options.json = o.json;
  options.summary_only = o.summary_only;
  options.protocol = o.protocol;
  PlannedBatch planned = make_batch_plan(options);
  if (!planned.problem.empty() && !planned.memory) return usage_error(planned.problem);
  const bool csv_on_stdout = o.csv == "-";
  if (csv_on_stdout && o.json) return usage_error("--json and --csv - both want standard output");
  if (o.summary_only && !o.csv.empty()) return usage_error("--summary-only keeps no rows: leave out --csv");
  const std::string partial = partial_path(o);
  if (o.resume && partial.empty()) {
    return usage_error("--resume needs the partial file of the batch that stopped: give its --csv FILE or --partial FILE");
  }
  if (!partial.empty() && partial == o.csv) return usage_error("--partial and --csv name the same file");
  // A board that one network cannot take is refused; otherwise fewer
  // threads run, so that the thread count never changes what comes out.
  if (!planned.problem.empty()) return failure(planned.problem);
  const BatchPlan& plan = planned.plan;

  // The file is written beside its name and renamed into place when the
  // batch is done (study/output_file.h): an interrupted batch leaves only
  // its partial file.
  std::unique_ptr<OutputFile, OutputFileDeleter> file;
  std::ostream* csv = nullptr;
  if (csv_on_stdout) {
    csv = &std::cout;
  } else if (!o.csv.empty()) {
    problem = check_output_path(o.csv, o.config);
    if (problem.empty()) problem = open_output_file(o.csv, &file);
    if (!problem.empty()) return failure(problem);
    csv = &output_stream(*file);
  }
  if (!partial.empty()) {
    problem = check_output_path(partial, o.config);
    if (!problem.empty()) return failure(problem);
  }
  // Where the rows go decides what a partial file holds: the rows
  // themselves when they go to a file of their own, else (standard
  // output, a device or a pipe, which take them as they come) only how
  // far the study came.
  const bool rows_in_file = file != nullptr && !written_in_place(*file);
  const nlohmann::json identity = study_identity(
      plan, rows_in_file ? "file" : csv != nullptr ? "standard output, a device or a pipe" : "", !o.no_header);
  BatchControl control;
  PartialStudy resumed;
  if (o.resume) {
    problem = read_partial_study(partial, plan, identity, &resumed);
    if (!problem.empty()) return failure(problem);
  }
  // A resumed batch's file starts with the rows it kept; on standard
  // output they went out before.
  if (o.resume && rows_in_file) {
    problem = copy_partial_rows(partial, resumed.csv_bytes, csv);
    if (!problem.empty()) return failure(problem);
  } else if (csv != nullptr && !o.no_header && !o.resume) {
    *csv << csv_header(o.join, !plan.protocol.is_programs());
  }
  if (o.resume) resume_from(std::move(resumed), &control);

  ProgressLine line(o.progress);
  control.stop = stop_on_ending_signals();
  control.progress = [&line](const BatchProgress& progress) { line.show(progress); };
  const std::vector<CombinationSummary> summaries = run_batch(plan, csv, nullptr, nullptr, &control);
  line.clear();
  if (control.stopped && stopping_signal() != 0) {
    return stop_batch(identity, partial, rows_in_file ? file.get() : nullptr, control);
  }
  // The rows are checked before the summary goes out: on standard error it
  // would flush standard output first (std::cerr is tied to std::cout).
  problem = csv_on_stdout ? finish_standard_output() : file != nullptr ? finish_output_file(*file) : "";
  if (!problem.empty()) return failure(problem);
  if (o.resume) unlink(partial.c_str());  // the study is whole: nothing left to resume
  print_summary(o, plan, summaries);
  problem = finish_standard_output();
  return problem.empty() ? 0 : failure(problem);
}

// solve --join: one run from the seed, then the lab's repair and join. The
// tour goes to standard output in the program's walk format; the figures
// of each stage to standard error, the network's first.
int solve_joined(const Options& o, const Parameters& p, uint32_t seed) {
  std::fprintf(stderr, "seed %u\n", seed);
  const auto begin = std::chrono::steady_clock::now();
  Run record;
  const RunScope scope(&record);
  console_silence(true);
  const SeededRun run = run_seeded(p, seed);
  const double network_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  release_run_state();  // the engine's memory is not needed by the join
  std::string network = std::string("network: ") + outcome_name(run.outcome) + " after " +
                        std::to_string(run.sweeps) + " sweeps";
  std::fprintf(stderr, "%s (%.6f s)\n", network.c_str(), network_seconds);

  const TourClosing c = close_tour(p.NROW, p.NCOLUMN, run.moves, true);
  std::fprintf(stderr, "lab repair: %lld squares not on two moves, %lld moves changed (%lld dropped, %lld added) (%.6f s)\n",
               static_cast<long long>(c.squares_repaired), static_cast<long long>(c.moves_changed),
               static_cast<long long>(c.moves_dropped), static_cast<long long>(c.moves_added), c.repair_seconds);
  if (c.cycles_before >= 0) {
    // The joins of the cycles the exchanges left to the rebuild, if any.
    const std::string rebuilt =
        c.rebuilt_joins == 0 ? "" : ", " + std::to_string(c.rebuilt_joins) + " by the rebuild";
    std::fprintf(stderr, "lab join: joined %lld %s with %lld %s (%lld by a longer exchange%s) (%.6f s)\n",
                 static_cast<long long>(c.cycles_before), c.cycles_before == 1 ? "cycle" : "cycles",
                 static_cast<long long>(c.joins), c.joins == 1 ? "join" : "joins",
                 static_cast<long long>(c.long_exchanges), rebuilt.c_str(), c.join_seconds);
  }
  if (!c.verified) return failure("seed " + std::to_string(seed) + ": no tour: " + c.problem);
  std::fprintf(stderr, "lab check: a closed tour of %zu squares, verified (%.6f s)\n", c.tour.size(), c.verify_seconds);

  // The walk as the program prints it: from square 1 round to square 1.
  std::string walk;
  walk.reserve(c.tour.size() * 7 + c.tour.size() / 10 + 16);
  char entry[32];
  for (size_t k = 0; k <= c.tour.size(); ++k) {
    std::snprintf(entry, sizeof entry, message_walk_entry, c.tour[k % c.tour.size()]);
    walk += entry;
    if ((k + 1) % 10 == 0) walk += '\n';
  }
  if (walk.back() != '\n') walk += '\n';
  std::fwrite(walk.data(), 1, walk.size(), stdout);
  std::string problem = finish_standard_output();
  if (problem.empty() && !o.svg.empty()) {
    std::vector<Move> moves;
    moves.reserve(c.tour.size());
    for (size_t k = 0; k < c.tour.size(); ++k) {
      const int32_t a = c.tour[k], b = c.tour[(k + 1) % c.tour.size()];
      moves.push_back(Move{std::max(a, b), std::min(a, b)});
    }
    std::vector<std::string> caption = run_caption(p.NROW, p.NCOLUMN, run, shape_of(p.N, run.moves));
    caption.push_back("lab: a closed tour after the repair (" + std::to_string(c.moves_changed) +
                      " moves changed) and " + std::to_string(c.joins) + " joins of " +
                      std::to_string(c.cycles_before) + " cycles, verified");
    problem = write_text_file(o.svg, svg_picture(p.NROW, p.NCOLUMN, moves, shape_of(p.N, moves), caption,
                                                 {{"moves the repair chose", c.repaired_moves},
                                                  {"moves the joins chose", c.joined_moves}}));
  }
  return problem.empty() ? 0 : failure(problem);
}

int command_solve(const Options& o) {
  Parameters p;
  uint32_t from = 0;
  std::string problem = read_config(o, &p);
  if (!problem.empty()) return failure(problem);
  problem = apply_board(o, &p);
  if (problem.empty()) problem = choose_seed(o.from_seed, &from);
  if (problem.empty() && o.max_runs < 1) problem = "--max-runs needs at least 1 run";
  if (problem.empty()) problem = wrapping_board(p);
  if (!problem.empty()) return usage_error(problem);
  // Boards without a closed tour are known exactly: no run can find one.
  problem = tourless_board(p.NROW, p.NCOLUMN);
  if (!problem.empty()) return failure(problem, kNoClosedTour);
  if (!o.svg.empty()) {
    problem = check_output_path(o.svg, o.config);
    if (!problem.empty()) return failure(problem);
  }
  problem = state_fits(p, 1);
  if (!problem.empty()) return failure(problem);

  if (o.join) return solve_joined(o, p, from);

  std::fprintf(stderr, "from seed %u\n", from);
  Run record;
  const RunScope scope(&record);
  console_silence(true);
  for (int64_t k = 0; k < o.max_runs; ++k) {
    const uint32_t seed = from + static_cast<uint32_t>(k);  // wraps after 4294967295
    const SeededRun run = run_seeded(p, seed);
    if (run.outcome != Outcome::kTour) continue;

    // Check the squares the walk went through, by the board's geometry
    // alone: every square once, every step a leaper move, back to the start.
    std::vector<int32_t> squares = record.walk;
    if (squares.size() > 1 && squares.back() == squares.front()) squares.pop_back();
    problem = verify_tour(p.NROW, p.NCOLUMN, squares);
    if (!problem.empty()) {
      std::fprintf(stderr, "seed %u: the walk reported a tour that fails the check: %s\n", seed, problem.c_str());
      continue;
    }
    release_run_state();
    std::printf("seed %u\nruns %lld\n%s board (%s), moves numbered from square 1:\n%s", seed,
                static_cast<long long>(k + 1), board_text(p.NROW, p.NCOLUMN).c_str(),
                board_words(p.NROW, p.NCOLUMN).c_str(), numbered_board(p.NROW, p.NCOLUMN, squares).c_str());
    problem = finish_standard_output();
    if (problem.empty() && !o.svg.empty()) problem = write_svg(o.svg, p, run, shape_of(p.N, run.moves));
    return problem.empty() ? 0 : failure(problem);
  }
  release_run_state();
  return failure("no tour in " + std::to_string(o.max_runs) + " runs from seed " + std::to_string(from));
}

// hunt: seeds in order until the network has found --tours tours. Each
// tour's seed goes to standard output as soon as every seed before it has
// run; then the runs, the tours and the rate with its exact interval. The
// time goes to standard error, so that a hunt stopped and resumed prints
// what one that never stopped does. A part (--part K/M) hunts its own
// range of the seeds (hunt_seeds) and says first which one; having tried
// it all, it is done whatever number of tours it found.
int command_hunt(const Options& o) {
  Parameters p;
  uint32_t from = 0;
  uint64_t part = 1, part_count = 1;
  Protocol protocol;
  std::string problem = read_config(o, &p);
  if (!problem.empty()) return failure(problem);
  problem = read_protocol(o.protocol, &protocol, &p);
  if (problem.empty()) problem = apply_board(o, &p);
  if (problem.empty() && !o.from_seed.empty()) problem = read_seed(o.from_seed, &from);
  if (problem.empty() && o.tours < 1) problem = "--tours needs at least 1 tour";
  if (problem.empty() && o.hunt_max_runs < 0) problem = "--max-runs needs 0 (no limit) or more runs";
  if (problem.empty() && !o.part.empty()) problem = read_part_option(o.part, &part, &part_count);
  if (problem.empty() && o.resume && o.partial.empty()) {
    problem = "--resume needs the partial file of the hunt that stopped: give its --partial FILE";
  }
  if (problem.empty()) problem = wrapping_board(p);
  if (!problem.empty()) return usage_error(problem);
  problem = tourless_board(p.NROW, p.NCOLUMN);
  if (!problem.empty()) return failure(problem, kNoClosedTour);
  const bool in_parts = !o.part.empty();
  const uint64_t all_seeds = hunt_seeds(from, static_cast<uint64_t>(o.hunt_max_runs)).count;
  const SeedSpan seeds = hunt_seeds(from, static_cast<uint64_t>(o.hunt_max_runs), part, part_count);
  from = seeds.first;
  HuntPlan plan;
  plan.parameters = p;
  plan.protocol = protocol;
  plan.first_seed = from;
  plan.tours = static_cast<uint64_t>(o.tours);
  plan.max_runs = in_parts ? seeds.count : static_cast<uint64_t>(o.hunt_max_runs);
  plan.threads = o.hunt_threads > 0 ? o.hunt_threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  while (plan.threads > 1 && !state_fits(p, plan.threads).empty()) --plan.threads;
  problem = state_fits(p, plan.threads);
  if (!problem.empty()) return failure(problem);
  HuntControl control;
  if (o.resume) {
    problem = read_hunt_partial(o.partial, plan, &control);
    if (!problem.empty()) return failure(problem);
  }
  if (!o.partial.empty()) {
    problem = check_output_path(o.partial, o.config);
    if (!problem.empty()) return failure(problem);
  }

  if (in_parts && !o.json) {
    std::printf("part %llu/%llu: ", static_cast<unsigned long long>(part), static_cast<unsigned long long>(part_count));
    if (seeds.count > 0) {
      std::printf("seeds %u..%u\n", from, from + static_cast<uint32_t>(seeds.count - 1));
    } else {
      std::printf("no seeds (%llu seeds in %llu parts)\n", static_cast<unsigned long long>(all_seeds),
                  static_cast<unsigned long long>(part_count));
    }
    std::fflush(stdout);
  }
  ProgressLine line(o.progress);
  control.stop = stop_on_ending_signals();
  control.progress = [&](const HuntProgress& progress) { line.show(progress, plan.tours); };
  control.found = [&](uint32_t seed) {
    if (o.json) return;  // the seeds come in the document at the end
    line.clear();
    std::printf("seed %u\n", seed);
    std::fflush(stdout);
  };
  // With more parts than seeds a part may have none: it tries nothing.
  if (!in_parts || seeds.count > 0) run_hunt(plan, &control);
  line.clear();
  const uint64_t found = control.tour_seeds.size();
  if (control.stopped && stopping_signal() != 0) {
    const std::string done = std::to_string(control.runs) + " runs and " + std::to_string(found) + " of " +
                             std::to_string(plan.tours) + " tours";
    if (o.partial.empty()) return stopped_by_signal(done, "", "");
    problem = write_text_file(o.partial, hunt_partial_text(plan, control));
    return stopped_by_signal(done, problem.empty() ? o.partial : "", problem);
  }
  if (o.json) {
    nlohmann::json document = hunt_result_json(plan, control);
    if (in_parts) document["part"] = {{"part", part}, {"of", part_count}, {"seeds", seeds.count}};
    write_standard_output(document.dump(2) + "\n");
  } else if (control.runs > 0) {
    const Interval interval = clopper_pearson_interval(static_cast<int64_t>(found), static_cast<int64_t>(control.runs));
    std::printf("runs %llu (seeds %u..%u)\ntours %llu\ntour rate %s, 95%% interval %s .. %s (Clopper-Pearson)\n",
                static_cast<unsigned long long>(control.runs), from,
                from + static_cast<uint32_t>(control.runs - 1), static_cast<unsigned long long>(found),
                rate_text(static_cast<double>(found) / static_cast<double>(control.runs)).c_str(),
                rate_text(interval.low).c_str(), rate_text(interval.high).c_str());
  }
  problem = finish_standard_output();
  std::fprintf(stderr, "time %.3f s, %.0f runs/s on %d threads\n", control.seconds,
               control.seconds > 0 ? static_cast<double>(control.runs) / control.seconds : 0.0, plan.threads);
  if (!problem.empty()) return failure(problem);
  if (o.resume) unlink(o.partial.c_str());  // the hunt is over: nothing left to resume
  if (found < plan.tours && !in_parts) {
    return failure("found " + std::to_string(found) + " of " + std::to_string(plan.tours) + " tours in " +
                   std::to_string(control.runs) + " runs from seed " + std::to_string(from));
  }
  return 0;
}

// The protocol options, for run, batch and hunt (study/protocol_options.h).
void add_protocol_options(CLI::App* command, Options& o) {
  command->add_option("--protocol", o.protocol.protocol,
                      "study: the published scalability study's protocol (start outputs, schedule sequential, stop "
                      "still; A 1, UTP 3, LTP 0, no clamping, CHECK_MAX 1000); the options below override its own")
      ->type_name("NAME")
      ->check(CLI::IsMember({"study"}));
  command->add_option("--start", o.protocol.start,
                      "potentials: the program's random potentials (default); outputs: random outputs, potentials 0")
      ->type_name("RULE")
      ->check(CLI::IsMember({"potentials", "outputs"}));
  command->add_option("--schedule", o.protocol.schedule,
                      "sequential: each update sees the ones before it (default); parallel: every neuron from the "
                      "sweep before's outputs")
      ->type_name("RULE")
      ->check(CLI::IsMember({"sequential", "parallel"}));
  command->add_option("--stop", o.protocol.stop,
                      "test: the program's stability test every CHECKER sweeps (default); still: after the first "
                      "sweep that changes nothing, CHECK_MAX sweeps at most")
      ->type_name("RULE")
      ->check(CLI::IsMember({"test", "still"}));
}

// The options of long work, for batch and hunt: progress, the partial
// file and resuming.
void add_long_work_options(CLI::App* command, Options& o) {
  command->add_flag_callback(
      "--progress", [&o] { o.progress = 1; },
      "Show progress on standard error: a line rewritten on a terminal, else a line every 10 s, the first at once "
      "(default: on a terminal, and into a file for work of more than 10 s)");
  command->add_flag_callback("--no-progress", [&o] { o.progress = -1; }, "Show no progress");
  command->add_option("--partial", o.partial,
                      "When stopped by Ctrl-C (SIGINT), SIGTERM or SIGHUP, keep what was done in FILE (batch "
                      "default: the --csv FILE's name with .partial)")
      ->type_name("FILE");
  command->add_flag("--resume", o.resume,
                    "Go on from the partial file of the same command that was stopped; the result is the same as "
                    "if it never stopped");
}

// The command line's conventions: suggestions for a mistyped name, and
// the subcommand that usage errors point to.

// The edit distance of `a` and `b`, a swap of two neighbours counting as
// one edit (optimal string alignment).
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The names among `known` that `typed` most likely meant: those it begins
// (`--lar` for `--large-grid`), else the nearest within a few edits.
std::vector<std::string> nearest_names(const std::string& typed, const std::vector<std::string>& known) {
  std::vector<std::string> found;
  const size_t dashes = std::min(typed.find_first_not_of('-'), typed.size());
  if (typed.size() - dashes >= 2) {
    for (const std::string& name : known) {
      if (name.size() > typed.size() && name.compare(0, typed.size(), typed) == 0) found.push_back(name);
    }
  }
  if (!found.empty()) return found;
  const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, (typed.size() - dashes) / 3));
  size_t best = allowed + 1;
  for (const std::string& name : known) {
    const size_t distance = edit_distance(typed, name);
    if (distance < best) {
      best = distance;
      found.clear();
    }
    if (distance == best) found.push_back(name);
  }
  return found;
}

// "; did you mean 'A'?", "; did you mean 'A' or 'B'?", or "" for none.
std::string did_you_mean(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string text = "; did you mean ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "'" + names[i] + "'";
  }
  return text + "?";
}

// Every name by which an option of `command` is given: --long and -s.
std::vector<std::string> option_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The subcommand that the command line names: its first word that is not
// an option (the lab's own options take no values), or nullptr.
CLI::App* named_subcommand(CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
      if (command->get_name() == argv[i]) return command;
    }
    return nullptr;
  }
  return nullptr;
}

// "" or the usage error for a word that should name a subcommand and does
// not, with the nearest names.
std::string unknown_subcommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-' || named_subcommand(app, argc, argv) != nullptr) return "";
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(command->get_name());
  std::string all;
  for (size_t i = 0; i < names.size(); ++i) all += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return "unknown subcommand '" + std::string(argv[1]) + "' (there are " + all + ")" +
         did_you_mean(nearest_names(argv[1], names));
}

// "" or the usage error for the first word given as an option that
// `command` (the app itself, or a subcommand) does not have: CLI11 would
// report a missing required option first, or take the word for a value.
// Words from `first` on, up to the subcommand's name or "--", are read.
std::string unknown_option(CLI::App& app, const CLI::App& command, int first, int argc, char** argv) {
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--" || (&command == &app && word[0] != '-')) return "";
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
    const std::string name = word.substr(0, word.find('='));
    if (const CLI::Option* option = command.get_option_no_throw(name)) {
      if (option->get_items_expected_max() > 0 && name == word) ++i;  // its value
      continue;
    }
    const std::string where = &command == &app ? "quavel-lab" : command.get_name();
    std::string elsewhere;
    for (const CLI::App* other : app.get_subcommands([](CLI::App*) { return true; })) {
      if (other != &command && other->get_option_no_throw(name) != nullptr) {
        elsewhere += (elsewhere.empty() ? "" : " and ") + other->get_name();
      }
    }
    return "'" + name + "' is not an option of " + where +
           (elsewhere.empty() ? "" : " (it is an option of " + elsewhere + ")") +
           did_you_mean(nearest_names(name, option_names(command)));
  }
  return "";
}

// The usage error for a command line that CLI11 refused: a mistyped name
// first, since it explains what CLI11 says about it, else CLI11's words.
std::string parse_problem(CLI::App& app, int argc, char** argv, const CLI::ParseError& error) {
  std::string problem = unknown_option(app, app, 1, argc, argv);
  if (!problem.empty()) usage_command.clear();  // the lab's own help lists its own options
  if (CLI::App* command = named_subcommand(app, argc, argv); problem.empty() && command != nullptr) {
    int first = 1;
    while (command->get_name() != argv[first]) ++first;
    problem = unknown_option(app, *command, first + 1, argc, argv);
  }
  return problem.empty() ? error.what() : problem;
}

constexpr char kAsReadHelp[] =
    "Take the parameter file as the program reads it, also where it breaks the format (a comment, a lowercase "
    "key, text after a value...) and the program reads other values than the file seems to say";

int lab_main(int argc, char** argv) {
  Options o;
  // An empty name would otherwise read as the option left out.
  const CLI::Validator named(
      [](const std::string& name) { return name.empty() ? std::string("the file name is empty") : std::string(); },
      "FILE", "NAMED");
  CLI::App app{"quavel-lab: runs quavel's knight's tour network from chosen seeds, one run or many, to study it.",
               "quavel-lab"};
  app.footer(kStatusHelp);
  app.set_version_flag("-V,--version", "quavel-lab " QUAVEL_VERSION);
  app.require_subcommand(1);

  CLI::App* run = app.add_subcommand("run", "One run: the same output as quavel for the seed, without the key wait");
  run->add_option("CONFIG", o.config, "Parameter file")->required()->type_name("FILE");
  run->add_flag("--as-read", o.as_read, kAsReadHelp);
  run->add_option("--seed", o.seed, "Seed, 0 to 4294967295 (default: the clock, as quavel takes it)")->type_name("S");
  run->add_option("--board", o.board, "Board instead of the file's: WIDTH squares across (NROW), HEIGHT down (NCOLUMN)")->type_name("WIDTHxHEIGHT");
  run->add_option("--svg", o.svg, "Draw the board and the chosen moves into FILE")->type_name("FILE")->check(named);
  run->add_option("--dump", o.dump, "After the run, print a matrix: adjacency, U or V (its tables weighed before the run)")
      ->type_name("MATRIX")
      ->check(CLI::IsMember({"adjacency", "U", "V"}));
  run->add_option("--html", o.html, "Write a page that replays the run sweep by sweep into FILE")->type_name("FILE")->check(named);
  run->add_option("--chosen-counts", o.chosen_counts,
                  "Write the number of chosen moves after each sweep into FILE, one 'SWEEP COUNT' line each")
      ->type_name("FILE")
      ->check(named);
  run->add_option("--trace", o.trace,
                  "Write per sweep the flips, chosen moves, squares not on two chosen moves and a histogram of "
                  "the potentials into FILE (CSV)")
      ->type_name("FILE")
      ->check(named);

  add_protocol_options(run, o);

  CLI::App* batch =
      app.add_subcommand("batch", "Many runs: a CSV row per run and a summary per board and parameter combination");
  batch->add_option("CONFIG", o.config, "Parameter file")->required()->type_name("FILE");
  batch->add_flag("--as-read", o.as_read, kAsReadHelp);
  batch->add_option("--seeds", o.seeds, "Seeds FIRST..LAST, both included")->required()->type_name("FIRST..LAST");
  batch->add_option("--board", o.boards, "Board instead of the file's: WIDTH squares across (NROW), HEIGHT down (NCOLUMN); repeat for several")
      ->type_name("WIDTHxHEIGHT")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  batch->add_option("--set", o.sets,
                    "Run every value of a parameter: KEY=V1,V2,... or KEY=LO..HI[:STEP]; repeat for a grid of "
                    "every combination")
      ->type_name("KEY=VALUES")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  batch->add_flag("--large-grid", o.large_grid, "Allow a grid of more than 1000 combinations");
  batch->add_option("--part", o.part,
                    "Run part K of M of the study's runs in output order; the parts' rows, concatenated in order, "
                    "are the whole study's")
      ->type_name("K/M");
  batch->add_option("--threads", o.threads, "Networks run at once (default 1; 0: one per processor)")
      ->type_name("T")
      ->check(CLI::Range(0, 4096));
  batch->add_option("--csv", o.csv, "Write one row per run to FILE ('-': standard output, summary to standard error)")
      ->type_name("FILE")->check(named);
  batch->add_flag("--no-header", o.no_header, "Leave out the CSV header row, to append to another batch's file");
  batch->add_flag("--json", o.json, "Print the summary as JSON");
  batch->add_flag("--join", o.join,
                  "After each run, the lab's repair and join: CSV columns lab_*, and the rate of a verified tour "
                  "beside the network's outcome");

  batch->add_flag("--summary-only", o.summary_only,
                  "Keep no rows, only the summary's counts (no --csv, no paired comparisons): memory that does not "
                  "grow with the runs");
  add_long_work_options(batch, o);
  add_protocol_options(batch, o);

  CLI::App* hunt = app.add_subcommand(
      "hunt", "Run seeds in order until the network has found K tours; print their seeds and the tour rate");
  hunt->add_option("CONFIG", o.config, "Parameter file")->required()->type_name("FILE");
  hunt->add_flag("--as-read", o.as_read, kAsReadHelp);
  hunt->add_option("--board", o.board, "Board instead of the file's: WIDTH squares across (NROW), HEIGHT down (NCOLUMN)")->type_name("WIDTHxHEIGHT");
  hunt->add_option("--tours", o.tours, "Tours to find")->required()->type_name("K");
  hunt->add_option("--from-seed", o.from_seed, "First seed to try (default 0)")->type_name("S");
  hunt->add_option("--max-runs", o.hunt_max_runs, "Give up after this many runs (default 0: no limit)")->type_name("R");
  hunt->add_option("--part", o.part,
                   "Hunt part K of M: the seeds from --from-seed over --max-runs runs split into M nearly equal "
                   "ranges, the K-th hunted for --tours tours ('slurm': K and M from a Slurm array task)")
      ->type_name("K/M");
  hunt->add_flag("--json", o.json,
                 "Print one JSON document at the end instead: the seeds of the tours, the runs, the rate and its "
                 "exact interval, the seconds");
  hunt->add_option("--threads", o.hunt_threads, "Networks run at once (default 0: one per processor)")
      ->type_name("T")
      ->check(CLI::Range(0, 4096));
  add_long_work_options(hunt, o);
  add_protocol_options(hunt, o);

  CLI::App* solve = app.add_subcommand("solve", "Try seeds in order until a run ends in a tour, and print it");
  solve->add_option("CONFIG", o.config, "Parameter file")->required()->type_name("FILE");
  solve->add_flag("--as-read", o.as_read, kAsReadHelp);
  solve->add_option("--from-seed", o.from_seed, "First seed to try (default: the clock)")->type_name("S");
  solve->add_option("--max-runs", o.max_runs, "Give up after this many runs (default 1000)")->type_name("K");
  solve->add_option("--board", o.board, "Board instead of the file's: WIDTH squares across (NROW), HEIGHT down (NCOLUMN)")->type_name("WIDTHxHEIGHT");
  solve->add_option("--svg", o.svg, "Draw the tour into FILE")->type_name("FILE")->check(named);
  solve->add_flag("--join", o.join,
                  "Run the first seed only, then repair its moves and join their cycles into one tour (the lab's, "
                  "not the network's); print it in the walk format and the figures of each stage on standard error");

  if (const CLI::App* command = named_subcommand(app, argc, argv)) usage_command = command->get_name();
  const std::string unknown = unknown_subcommand(app, argc, argv);
  if (!unknown.empty()) return usage_error(unknown);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usage_error(parse_problem(app, argc, argv, e));
  }
  // Every command writes standard output: refused before the file is read
  // when that is the parameter file.
  const std::string problem = check_standard_output(o.config);
  if (!problem.empty()) return failure(problem);
  if (run->parsed()) return command_run(o);
  if (batch->parsed()) return command_batch(o);
  if (hunt->parsed()) return command_hunt(o);
  return command_solve(o);
}

}  // namespace

int main(int argc, char** argv) {
  // Memory refused to operator new ends the lab at once, where it was
  // refused: unwinding from there runs the destructors of half-built
  // values, and a refusal while nlohmann-json built a summary ended in a
  // segmentation fault that way. (Refusals met in C calls still come as
  // bad_alloc.)
  std::set_new_handler(out_of_memory);
  try {
    prepare_standard_streams();
    return lab_main(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    // Nothing else is thrown by design; say what it was rather than abort.
    std::fprintf(stderr, "quavel-lab: stopped by an unexpected failure: %s\n", e.what());
    return kFailure;
  }
}
