// Parameter files whose whole output the program is known to print,
// whatever the seed, for the tests that compare screens and outputs.
#ifndef QUAVEL_TESTS_SUPPORT_KNOWN_RUNS_H_
#define QUAVEL_TESTS_SUPPORT_KNOWN_RUNS_H_

#include <string>

// An 8 x 8 board tested after every sweep that never settles in three
// sweeps, whatever the seed.
extern const std::string kThreeSweeps;

// What the program prints for kThreeSweeps (in this build's encoding): the
// three counters, then the message that it found no solution.
std::string three_sweeps_output();

// What it prints when every parameter reads as 0: the final test passes
// on no squares, and the walk is square 1 alone.
std::string nothing_read_output();

#endif  // QUAVEL_TESTS_SUPPORT_KNOWN_RUNS_H_
