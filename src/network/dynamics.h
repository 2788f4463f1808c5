// Neuron dynamics: the change of one neuron's potential, its update with
// clamps and hysteresis, the sweep over all neurons, and the stability test.
//
// A neuron (a, b) changes by -A * (c - 2) - A * (r - 2), c being the sum of
// column b of V and r that of row a (the degrees of b and a while V is
// symmetric), in 32-bit wrap-around arithmetic. Its update adds the change,
// clamps to UMAX and then UMIN, sets the output to 1 above UTP, then to 0
// below LTP, and mirrors it to V[b][a].
//
// sweep keeps a working copy of the network (the neurons in visiting order
// with their potentials, outputs and the degree sum of their two squares)
// and writes into U and V only when something else is about to use them:
// every other operation of the network, the tour walk and the dumps call
// write_back_network first. Code that reads U or V directly after a sweep
// calls it too; code that writes them directly calls reload_network after.
//
// A write-back costs O(neurons) sequential reads plus one matrix write per
// potential that changed and two per output that flipped since the last one.
#ifndef QUAVEL_NETWORK_DYNAMICS_H_
#define QUAVEL_NETWORK_DYNAMICS_H_

#include <cstdint>

// The change of potential of the neuron at [a][b], from the outputs as they
// are; reads whole row a and column b of V.
int32_t neuron_delta(int32_t a, int32_t b);

// Updates the neuron at [a][b] in place, one neuron, reading whole rows.
// REQUIRES: a > b and adjacency[a][b] = 1.
void update_neuron(int32_t a, int32_t b);

// One update of every neuron in visiting order, each seeing the outputs as
// the updates before it left them. O(1) per neuron; O(1) in all when the
// sweep before it, under the same A, UMAX, UMIN, UTP and LTP, changed
// nothing (the network is at a fixed point: a settled one stays so).
void sweep();

// 0 iff no chosen move would change its neuron's potential and exactly N
// moves are chosen (2N nonzero entries of V); otherwise 1. O(N).
int is_unsettled();

// Brings U and V up to date with the sweeps' working copy.
void write_back_network();

// Forgets the working copy: the next sweep or test reads U and V afresh.
// Call after writing U or V other than through sweep.
void reload_network();

// Sets the working copy to a fresh start that U and V already hold: the
// start potential of every neuron in visiting order, each output 1 iff its
// potential is positive. Saves the first sweep reading the matrices back.
void start_working_copy(const int32_t* potentials);

// The implementations of sweep; every one gives identical results. This is
// the one list of them that the program, the tests and the benchmarks read:
// a new kernel is added here, to kSweepKernels and to sweep_kernel_name, and
// in the source file of its processor family (network/sweep_kernels.h).
enum class SweepKernel {
  kPortable,  // one neuron after the other, branch-free but for a flip
  kAvx2,      // x86-64: eight neurons at once while no output flips
  kAvx512,    // x86-64: sixteen neurons at once while no output flips (AVX-512 F, BW, VL)
};

// Every kernel, slowest first; whether this build and processor run one is
// sweep_kernel_available's answer.
inline constexpr SweepKernel kSweepKernels[] = {SweepKernel::kPortable, SweepKernel::kAvx2, SweepKernel::kAvx512};

// The kernel's short name ("portable", "avx2", "avx512"), for messages and
// benchmark tables.
const char* sweep_kernel_name(SweepKernel kernel);

// True iff the kernel runs here: built for this processor family, and the
// processor has the instructions it needs. The portable kernel always runs.
bool sweep_kernel_available(SweepKernel kernel);

// The fastest kernel that runs here: the one sweep uses by default.
SweepKernel fastest_sweep_kernel();

// Chooses the kernel for this thread's sweeps (by default the fastest that
// runs). REQUIRES: sweep_kernel_available(kernel).
void select_sweep_kernel(SweepKernel kernel);

#endif  // QUAVEL_NETWORK_DYNAMICS_H_
