// Processor families with no kernel of their own: every sweep runs the
// portable kernel. A family's first kernel goes into a file of its own
// (as sweep_x86.cpp), which CMake compiles instead of this one.
#include "network/sweep_kernels.h"

std::span<const SweepKernelRow> family_sweep_kernels() { return {}; }
