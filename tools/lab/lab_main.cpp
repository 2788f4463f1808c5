// quavel-lab: runs the core's network from chosen seeds to study it.
//
//   quavel-lab run CONFIG [--as-read] [--seed S] [--board WIDTHxHEIGHT] [--svg FILE] [--dump adjacency|U|V]
//                  [--html FILE] [--chosen-counts FILE] [--trace FILE]
//   quavel-lab batch CONFIG [--as-read] --seeds FIRST..LAST [--board WIDTHxHEIGHT]... [--set KEY=VALUES]...
//                    [--large-grid] [--part K/M] [--threads T] [--csv FILE] [--no-header] [--json] [--join]
//   quavel-lab solve CONFIG [--as-read] [--from-seed S] [--max-runs K] [--board WIDTHxHEIGHT] [--svg FILE] [--join]
//
// A board WIDTHxHEIGHT is NROW x NCOLUMN: NROW squares across, NCOLUMN down.
// Exit status (kept in the --help text below): 0 done; 1 a failure: a
// parameter file that cannot be read or breaks the format, out of memory,
// an output that could not be written, or solve found no tour in its runs;
// 2 bad usage or a board the command cannot take (the message says what);
// 3 solve on a board that has no closed tour at all.
#include <unistd.h>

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

#include "arguments.h"
#include "batch.h"
#include "board/square_matrix.h"
#include "control/console.h"
#include "control/messages.h"
#include "control/program.h"
#include "control/run.h"
#include "lab_output.h"
#include "move_shape.h"
#include "network/engine.h"
#include "params/parameters.h"
#include "platform/memory.h"
#include "platform/terminal.h"
#include "replay.h"
#include "replay_html.h"
#include "report/tour.h"
#include "report/tour_closing.h"
#include "report/tour_verify.h"
#include "seeded_run.h"
#include "svg_picture.h"
#include "tour_check.h"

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
    "     error), an output that could not be written, or solve found no tour\n"
    "     in --max-runs runs\n"
    "  2  bad usage, or a board the command cannot take\n"
    "  3  solve: the board has no closed tour at all (the message says why)\n"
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
  std::string part;                 // batch --part; "" for the whole study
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
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quavel-lab: %s\nRun 'quavel-lab --help' for usage.\n", message.c_str());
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
  std::string problem = read_config(o, &p);
  if (!problem.empty()) return failure(problem);
  problem = apply_board(o, &p);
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

int command_batch(const Options& o) {
  BatchPlan plan;
  std::string problem = read_config(o, &plan.parameters);
  if (!problem.empty()) return failure(problem);
  problem = read_seed_range(o.seeds, &plan.first_seed, &plan.last_seed);
  if (!problem.empty()) return usage_error(problem);
  for (const std::string& text : o.boards) {
    BoardSize board;
    problem = read_board(text, &board.nrow, &board.ncolumn);
    if (!problem.empty()) return usage_error(problem);
    plan.boards.push_back(board);
  }
  if (plan.boards.empty()) plan.boards.push_back(BoardSize{plan.parameters.NROW, plan.parameters.NCOLUMN});
  problem = plan_grid(o.sets, !o.boards.empty(), o.large_grid, o.part, &plan);
  if (!problem.empty()) return usage_error(problem);
  const bool csv_on_stdout = o.csv == "-";
  if (csv_on_stdout && o.json) return usage_error("--json and --csv - both want standard output");
  plan.threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  plan.progress = isatty(STDERR_FILENO) == 1;
  // A board that one network cannot take is refused; otherwise fewer
  // threads run, so that the thread count never changes what comes out.
  problem = fit_batch_plan(&plan, o.json);
  if (!problem.empty()) return failure(problem);

  // The file is written beside its name and renamed into place when the
  // batch is done (lab_output.h): an interrupted batch leaves none.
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
  plan.join = o.join;
  if (csv != nullptr && !o.no_header) *csv << csv_header(o.join);
  const std::vector<CombinationSummary> summaries = run_batch(plan, csv);
  // The rows are checked before the summary goes out: on standard error it
  // would flush standard output first (std::cerr is tied to std::cout).
  problem = csv_on_stdout ? finish_standard_output() : file != nullptr ? finish_output_file(*file) : "";
  if (!problem.empty()) return failure(problem);
  if (o.json) {
    write_standard_output(summary_json(plan, summaries).dump(2) + "\n");
  } else {
    // Every heading names its board and grid values; the other parameters
    // are named when they are not the bundled file's.
    std::vector<bool> shown(std::size(kParameterKeys), false);
    shown[0] = shown[1] = true;  // NROW, NCOLUMN
    for (const GridAxis& axis : plan.axes) shown[static_cast<size_t>(axis.key)] = true;
    const std::string differences = bundled_differences(plan.parameters, shown);
    const std::string text = (differences.empty() ? "" : "parameters unlike the bundled Quavel.cfg: " + differences + "\n") +
                             summary_text(plan, summaries);
    if (csv_on_stdout) {
      std::cerr << text;
    } else {
      write_standard_output(text);
    }
  }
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
  problem = no_closed_tour_reason(p.NROW, p.NCOLUMN);
  if (!problem.empty()) {
    return failure("board " + board_text(p.NROW, p.NCOLUMN) + " (" + board_words(p.NROW, p.NCOLUMN) +
                       ") has no closed tour: " + problem,
                   kNoClosedTour);
  }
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
  app.set_version_flag("--version", "quavel-lab " QUAVEL_VERSION);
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

  if (argc > 1 && argv[1][0] != '-') {
    const std::string name = argv[1];
    if (name != "run" && name != "batch" && name != "solve") {
      return usage_error("unknown subcommand '" + name + "' (there are run, batch and solve)");
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usage_error(e.what());
  }
  if (run->parsed()) return command_run(o);
  if (batch->parsed()) return command_batch(o);
  return command_solve(o);
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_streams();
  // Memory refused to operator new ends the lab at once, where it was
  // refused: unwinding from there runs the destructors of half-built
  // values, and a refusal while nlohmann-json built a summary ended in a
  // segmentation fault that way. (Refusals met in C calls still come as
  // bad_alloc.)
  std::set_new_handler(out_of_memory);
  try {
    return lab_main(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    // Nothing else is thrown by design; say what it was rather than abort.
    std::fprintf(stderr, "quavel-lab: stopped by an unexpected failure: %s\n", e.what());
    return kFailure;
  }
}
