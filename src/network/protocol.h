// The ways a run may start, be scheduled and stop: the program's own (the
// defaults), and the others that studies of the network have used.
//
// - Start: the program's random potentials (start.h), or random outputs
//   with every potential 0: one draw of the generator per neuron in
//   visiting order, the output 1 iff the draw is at least 16384.
// - Schedule: sequential, in visiting order, each update seeing the outputs
//   as the updates before it left them (the program's); or parallel, every
//   neuron updated from the outputs as the sweep before left them.
// - Stop: the program's stability test every CHECKER sweeps and after the
//   last (control/run_loop.h); or still, after the first sweep that changed
//   nothing (no potential and no output), with CHECK_MAX sweeps at most.
#ifndef QUAVEL_NETWORK_PROTOCOL_H_
#define QUAVEL_NETWORK_PROTOCOL_H_

#include <cstdint>

enum class StartRule : uint8_t { kPotentials, kOutputs };
enum class Schedule : uint8_t { kSequential, kParallel };
enum class StopRule : uint8_t { kTest, kStill };

struct Protocol {
  StartRule start = StartRule::kPotentials;
  Schedule schedule = Schedule::kSequential;
  StopRule stop = StopRule::kTest;
  bool operator==(const Protocol&) const = default;
  bool is_programs() const { return *this == Protocol{}; }
};

#endif  // QUAVEL_NETWORK_PROTOCOL_H_
