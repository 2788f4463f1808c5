// The network engine: the one owner of a run's network state.
//
// The engine holds the neurons in visiting order (b = 1 ... N, then a = b + 1
// ... N for each move a > b of the move graph, whose lists it is laid out
// from), each with its two squares, its potential, its output and its change
// of potential (what the degrees of its two squares make it), plus the
// incidence of squares and neurons and two "cleared" bits per neuron that the
// tour walk sets. The random start, the sweep, the stability test and the
// walk work on this state alone; its memory grows linearly with the board
// (about 5 bytes per neuron in byte lanes, 14 in 32-bit ones, and 33 per
// square; engine_bytes bounds it with what a run adds; the arrays in one
// block of memory advised for huge pages).
//
// The program's N x N tables U and V (network/network.h) are a view of it:
// refresh_network_tables writes them whole, O(neurons), when they are
// allocated, and only code that reads them calls it (the dumps, the literal
// neuron_delta and update_neuron, tests that compare tables). Nothing writes
// the engine from them. V[a][b] = V[b][a] = 1 for a chosen move, except
// entries the walk cleared.
//
// The state is the current run's (control/run.h): separate runs are
// separate networks.
#ifndef QUAVEL_NETWORK_ENGINE_H_
#define QUAVEL_NETWORK_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "board/move_graph.h"  // SquarePair

// --- The kernels -----------------------------------------------------------

// The implementations of sweep; every one gives identical results. The
// portable kernel runs everywhere; the others are written for one processor
// family and listed, each with its name, the test of whether the processor
// runs it and its function, in one table in that family's source file
// (network/sweep_kernels.h). This is the one list of them that the program,
// the tests and the benchmarks read: a kernel is its place in it, 0 for the
// portable one, then the family's table in order. The model tests run every
// kernel of sweep_kernels().
struct SweepKernel {
  size_t index;
  bool operator==(const SweepKernel&) const = default;
};

// Every kernel of this build, the portable one first; whether this
// processor runs one is sweep_kernel_available's answer.
std::vector<SweepKernel> sweep_kernels();

// The kernel's short name ("portable", "avx2", ...), for messages, test
// names and benchmark tables. REQUIRES: kernel is one of sweep_kernels().
const char* sweep_kernel_name(SweepKernel kernel);

// True iff the kernel runs here: the processor has the instructions it
// needs. The portable kernel always runs. REQUIRES: kernel is one of
// sweep_kernels().
bool sweep_kernel_available(SweepKernel kernel);

// The kernel sweep uses by default: the first of the family's table that
// runs here, else the portable one. On x86-64 that is AVX-512 (BW, VL)
// where it runs, else AVX2 where that does (sweep_x86.cpp says why).
SweepKernel fastest_sweep_kernel();

// Chooses the kernel for the current run's sweeps (by default
// fastest_sweep_kernel). REQUIRES: sweep_kernel_available(kernel).
void select_sweep_kernel(SweepKernel kernel);

// --- Start, sweep, test ----------------------------------------------------

// Draws a fresh start with the generator as it stands (network/network.h):
// for each neuron in visiting order, potential start_potential(next_random())
// and output 1 iff that is positive. Lays the engine out first when the move
// graph changed since. Clears the walk's marks. REQUIRES: the move graph (at
// least its lists) is built.
void draw_engine_start();

// One update of every neuron in visiting order, each seeing the outputs as
// the updates before it left them: the potential gains A * (4 - degree(a) -
// degree(b)) in 32-bit wrap-around, is clamped to UMAX and then UMIN, and the
// output turns 1 above UTP, then 0 below LTP. O(1) per neuron; O(1) in all
// when the sweep before it, under the same A, UMAX, UMIN, UTP and LTP,
// changed nothing (a settled network stays so).
void sweep();

// What sweep_many looks at after each of its sweeps (counted from 1): the
// stability test after sweeps test_first, test_first + test_every, ...
// (test_first 0: none; test_every 0: test_first only), stopping after one
// that passes; and (repeats) whether the sweep brought the remembered state
// back (network_state_repeats), stopping there.
struct SweepLooks {
  int64_t test_first = 0;
  int64_t test_every = 0;
  bool repeats = false;
};

// What sweep_many did.
struct SweepsDone {
  int64_t sweeps = 0;      // sweeps run (those after a sweep that changed nothing included)
  int64_t flipped_in = 0;  // the last of them that flipped an output (1 ... sweeps); 0: none
  bool settled = false;    // a test after the last of them passed
};

// `count` sweeps in a row, as many calls of sweep would run them, and the
// looks after them; stops early after a test that passes or (looks.repeats)
// a repeat, which `sweeps` then tells. last_sweep_flips lists the flips of
// the last sweep. For a run loop that looks at the network only at its
// tests: the setup of a sweep and of a test is paid once for all of them.
SweepsDone sweep_many(int64_t count, const SweepLooks& looks = {});

// 0 iff no chosen move would change its neuron's potential and exactly N
// moves are chosen (2N nonzero entries of V); otherwise 1. O(neurons).
int is_unsettled();

// --- Repeats ---------------------------------------------------------------

// A sweep depends on the potentials and outputs alone: once a network is
// back in a state it was in P sweeps before, its sweeps repeat with period
// P. These two let a run loop notice that.

// Forgets the remembered state, giving its memory back when it is large
// (a run loop that is over compares no more; a batch's small networks keep
// theirs for the next run).
void forget_network_state();

// Remembers the potentials and outputs as they are now, and the flips of
// the last sweep, when that sweep flipped some output or changed nothing at
// all; returns whether it did. A start forgets them. O(neurons).
bool remember_network_state();

// True iff the potentials and outputs equal the remembered ones. Compares
// them only when the last sweep flipped the same neurons as the sweep that
// led to the remembered state (so also flipped some, or changed nothing);
// otherwise answers false at once. O(flips), or O(neurons) when it
// compares.
bool network_state_repeats();

// --- The walk --------------------------------------------------------------

// The row step of the tour walk: the lowest square c with V[row][c] != 0
// (a chosen move whose entry in that direction is not cleared yet); clears
// that entry and returns c, or returns 0 when there is none. O(8).
int32_t follow_row(int32_t row);

// The column step: the lowest square r with V[r][column] != 0; clears that
// entry and returns r, or 0 when there is none. O(8).
int32_t follow_column(int32_t column);

// `pairs` pairs of steps from `square`: a row step, then a column step from
// the square it reached, which the next pair starts from. Appends each
// square reached to *squares; returns false at the first step that finds
// none, true when every step found one. O(8) a step.
bool follow_walk(int32_t square, int64_t pairs, std::vector<int32_t>* squares);

// --- The tables as a view --------------------------------------------------

// Writes U and V whole from the engine when both are allocated; otherwise
// does nothing. Entries where no neuron sits are left as they are (0).
void refresh_network_tables();

// --- Single neurons, for the literal update and for pictures of a run ------

// Neurons of the laid-out network (0 before the first start).
int64_t neuron_count();

// Neuron k's squares, a > b. REQUIRES: 0 <= k < neuron_count().
int32_t neuron_square_a(int64_t k);
int32_t neuron_square_b(int64_t k);

// Neuron k's output (0 or 1) and potential.
int neuron_output(int64_t k);
int32_t neuron_potential(int64_t k);

// The width of the lanes the engine holds potentials, changes and outputs
// in now: 8 when every value the run's parameters let a sweep compute fits
// a byte (the usual case), else 32. The results are the same either way.
int engine_lane_bits();

// Where a neuron's potential stands against the trip points: below LTP
// (the output turns to 0), from LTP to UTP (it stays), above UTP (it turns
// to 1). The replay pages' potentials layer shows these.
enum PotentialBand : uint8_t { kBelowLtp = 0, kBetweenTrips = 1, kAboveUtp = 2 };

// Every neuron's band now, by the run's trip points, in visiting order, into *bands.
void list_neuron_bands(std::vector<uint8_t>* bands);

// The neurons whose band is not the one in *bands, appended to *changes in
// visiting order as 3 * k + (new band - old band) mod 3; *bands is brought
// up to date. REQUIRES: bands from list_neuron_bands of this network.
void list_band_changes(std::vector<uint8_t>* bands, std::vector<int32_t>* changes);

// The neurons whose output flipped during the last sweep, in visiting order
// (empty after a start). Valid until the next sweep or start.
std::span<const int32_t> last_sweep_flips();

// The neurons whose output is 1 now, in visiting order, into *chosen.
void list_chosen_neurons(std::vector<int32_t>* chosen);

// The moves whose neuron's output is 1 now, in visiting order, each as
// (a, b), a > b, into *moves.
void list_chosen_moves(std::vector<SquarePair>* moves);

// The chosen moves square by square, for walks along them: degree[s] of
// them at square s (s = 1 ... N; degree[0] = 0); (*link)[2 s] the squares
// at their other ends combined by exclusive or, and (*link)[2 s + 1] one of
// those squares (both 0 at a square without). At a square on two moves, a
// walk that came from one of its partners leaves to link[2 s] ^ that
// partner. The walk's marks do not count.
void list_chosen_links(std::vector<int32_t>* link, std::vector<uint8_t>* degree);

// The neuron joining squares a > b, or -1 when they are not one move apart.
int64_t find_neuron(int32_t a, int32_t b);

// Sets neuron k's potential and output (0 or 1), keeping the degrees of its
// squares in step, and clears the walk's marks on it: for states made by
// hand and the literal update.
void set_neuron(int64_t k, int32_t potential, int output);

// --- Memory ----------------------------------------------------------------

// An upper bound of the bytes the move lists and the engine take for a board
// of n squares (at most four neurons per square), a remembered state
// included, plus the chosen moves as a list of pairs of squares.
uint64_t engine_bytes(int64_t n);

// Frees the engine's state (the move lists are the move graph's).
void release_engine();

#endif  // QUAVEL_NETWORK_ENGINE_H_
