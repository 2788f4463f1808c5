// The sweep kernels: the portable one, those written for one processor
// family, and the one table of them that the program, the tests and the
// benchmarks read.
//
// Every kernel gives identical results. The portable kernel (sweep_kernels.cpp)
// runs everywhere; the others are written for one processor family, in a
// source file of their own that CMake compiles only for that family
// (sweep_x86.cpp on x86-64; sweep_generic.cpp, with none, elsewhere), which
// lists them in its table (family_sweep_kernels), each with its name, the
// test of whether the processor runs it and its two entries. A kernel is its
// place in the list: 0 for the portable one, then the family's table in
// order. Each kernel is a pass that network/sweep_pass.h runs over the
// awake blocks; the model tests run every kernel of sweep_kernels().
#ifndef QUAVEL_NETWORK_SWEEP_KERNELS_H_
#define QUAVEL_NETWORK_SWEEP_KERNELS_H_

#include <cstddef>
#include <span>
#include <vector>

#include "network/sweep_pass.h"

// A kernel: its place in the list.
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

// A row of a kernel table.
struct SweepKernelRow {
  const char* name;      // short name, for messages, test names and benchmark tables
  bool (*runs_here)();   // true iff this processor has the instructions it needs
  SweepFunction sweep;   // one sweep
  SweepFunction sweeps;  // several
};

// The kernels written for the processor family this build is for, in order
// of preference: the first that runs here is the one sweep uses by default,
// those after it run only when chosen. Empty on a family without any. The
// table in the family's source file is the one list of its kernels.
std::span<const SweepKernelRow> family_sweep_kernels();

#endif  // QUAVEL_NETWORK_SWEEP_KERNELS_H_
