// A run: everything one run of the network needs, in one record.
//
// The program's operations (build_move_graph, sweep, is_unsettled,
// trace_tour, ...) take no arguments; they work on the run that the calling
// thread has made current. Whoever runs makes a Run, points current_run at
// it, and may then call them: run_program does so once, each thread of a
// tool once (and reuses the record run after run), each test case once.
// Separate threads with separate records run separate networks. A record
// can be made, run and destroyed any number of times in one process, with
// any board in any order; destroying it frees everything it holds.
//
// current_run is the only thread-local object of the core, and it is a
// plain pointer: nothing needs destroying when a thread ends.
#ifndef QUAVEL_CONTROL_RUN_H_
#define QUAVEL_CONTROL_RUN_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/square_matrix.h"
#include "control/run_loop.h"
#include "network/network_state.h"
#include "network/protocol.h"
#include "params/parameters.h"
#include "platform/memory.h"

// The start potential of each of the generator's 32768 values under one
// UMAX and UMIN: batches draw start after start under the same values.
struct StartTable {
  std::vector<int32_t> potential;  // empty until built; 32768 entries after
  int32_t umax = 0;                // the UMAX and UMIN the entries are for
  int32_t umin = 0;
  int draws_alike = 0;             // draws under these UMAX and UMIN so far
};

struct SweepKernelRow;  // network/sweep_kernels.h

struct Run {
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run();  // releases the matrices it holds

  // --- Parameters (params/parameters.h) ----------------------------------
  Parameters parameters;  // the nine parameters and N; all 0 until read

  // --- Board (board/move_graph.h) ----------------------------------------
  SquareMatrix adjacency;  // adjacency[i][j] = 1 iff j is one move from i
  // The squares one move from square s, ascending: move_targets[move_start[s]]
  // ... move_targets[move_start[s + 1] - 1]. move_start has N + 2 entries
  // (index 0 unused) when N > 0, else none.
  LargeArray<int32_t> move_start;
  LargeArray<int32_t> move_targets;
  uint64_t move_graph_version = 0;  // builds of the lists so far; 0: none

  // --- Network (network/network.h, network/engine.h) ---------------------
  SquareMatrix U;              // potentials, a view of the engine
  SquareMatrix V;              // outputs, a view of the engine
  uint32_t random_state = 0;   // the generator's state
  NetworkState engine;         // the neurons: the network itself
  const SweepKernelRow* sweep_kernel = nullptr;  // the kernel sweep runs; nullptr: not chosen yet
  // The engine keeps potentials in 32-bit lanes even where bytes would do,
  // for a caller that reads them in place as 32-bit numbers.
  bool wide_lanes = false;
  StartTable start_table;      // start potentials by draw, for runs alike
  // How the run starts, is scheduled and stops (network/protocol.h): the
  // program's own unless a tool chooses another.
  Protocol protocol;

  // --- Run loop (control/run_loop.h) -------------------------------------
  RunRecord record;            // what the run did so far
  RunLoop loop;                // where the run loop stands
  bool skip_repeats = false;   // run_sweeps skips what repeats (tools only)
  // A tool's request to give the run up (a batch being stopped): run_sweeps
  // looks at it between its steps and, once it is set, ends the loop early
  // and sets `abandoned`; what the run reports then means nothing. nullptr:
  // never (the program's own run).
  const std::atomic<bool>* abandon = nullptr;
  bool abandoned = false;      // run_sweeps gave the run up

  // --- Report (report/tour.h) --------------------------------------------
  std::vector<int32_t> walk;   // squares the last walk printed, in order

  // --- Console (control/console.h) ---------------------------------------
  bool console_silent = false;            // console text is dropped
  std::string* console_capture = nullptr;  // console text goes here; nullptr: standard output
};

// The run the calling thread works on; nullptr until someone sets it.
extern thread_local constinit Run* current_run;

// The current run. REQUIRES: current_run is set.
inline Run& this_run() { return *current_run; }

// Makes `run` current for the calling thread while it lives, and the run
// current before it current again afterwards.
class RunScope {
 public:
  explicit RunScope(Run* run) : previous_(current_run) { current_run = run; }
  ~RunScope() { current_run = previous_; }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  Run* previous_;
};

#endif  // QUAVEL_CONTROL_RUN_H_
