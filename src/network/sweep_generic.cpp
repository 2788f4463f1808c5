// Processor families with no kernel of their own: every sweep runs the
// portable kernel.
#include "network/sweep_kernels.h"

bool family_kernel_available(SweepKernel) { return false; }

SweepFunction family_sweep_function(SweepKernel) { return nullptr; }
