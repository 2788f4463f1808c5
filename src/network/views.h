// Views of the network: the tables U and V written from the engine, single
// neurons read and set, the chosen moves listed, and the neurons' bands
// against the trip points.
//
// The program's N x N tables U and V (network/network.h) are a view of the
// engine: refresh_network_tables writes them whole, O(neurons), when they
// are allocated, and only code that reads them calls it (the dumps, the
// literal neuron_delta and update_neuron, tests that compare tables).
// Nothing writes the engine from them. V[a][b] = V[b][a] = 1 for a chosen
// move, except entries the walk cleared. The lists here read the outputs as
// they are now; the walk's marks do not count unless said.
#ifndef QUAVEL_NETWORK_VIEWS_H_
#define QUAVEL_NETWORK_VIEWS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "board/move_graph.h"  // SquarePair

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

// Every neuron's potential in visiting order, in place: for a caller that
// reads them as 32-bit numbers without a copy, and keeps the lanes 32 bits
// wide for it (the run's wide_lanes). Valid until the next start.
// REQUIRES: engine_lane_bits() == 32.
std::span<const int32_t> neuron_potentials_in_place();

// The width of the lanes the engine holds potentials, changes and outputs
// in now: 8 when every value the run's parameters let a sweep compute fits
// a byte (the usual case), else 32. The results are the same either way.
int engine_lane_bits();

// The neuron joining squares a > b, or -1 when they are not one move apart.
int64_t find_neuron(int32_t a, int32_t b);

// Sets neuron k's potential and output (0 or 1), keeping the degrees of its
// squares in step, and clears the walk's marks on it: for states made by
// hand and the literal update.
void set_neuron(int64_t k, int32_t potential, int output);

// --- Bands -----------------------------------------------------------------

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

// --- Flips and chosen moves ------------------------------------------------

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

#endif  // QUAVEL_NETWORK_VIEWS_H_
