// The run's pseudo-random generator: one unsigned 32-bit state word in the
// current run (control/run.h), advanced as state * 214013 + 2531011 modulo
// 2^32, each value its bits 16 to 30. A seed fixes every value after it.
#ifndef QUAVEL_NETWORK_RANDOM_H_
#define QUAVEL_NETWORK_RANDOM_H_

#include <cstdint>

#include "control/run.h"

// Sets the generator's 32-bit state.
inline void seed_random(uint32_t seed) { this_run().random_state = seed; }

// Advances a generator's state (state * 214013 + 2531011 modulo 2^32) and
// returns its bits 16 to 30: 0 ... 32767.
inline int32_t next_random_of(uint32_t* state) {
  *state = *state * 214013u + 2531011u;
  return static_cast<int32_t>((*state >> 16) & 0x7FFFu);
}

// The current run's generator, advanced once.
inline int32_t next_random() { return next_random_of(&this_run().random_state); }

#endif  // QUAVEL_NETWORK_RANDOM_H_
