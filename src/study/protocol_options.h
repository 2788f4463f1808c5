// The protocols a study may run, by the names of the lab's options and the
// Python module's keywords: --start potentials|outputs, --schedule
// sequential|parallel, --stop test|still, and --protocol study for the
// published scalability study's whole protocol.
//
// The published study (mid-1990s) ran the network from random outputs with
// every potential 0, sequentially in the board's order, under the rule
// with A = 1, UTP = 3, LTP = 0 and no clamping, and called a run converged
// after the first sweep (its epoch) that changed nothing, and diverged
// after 1000 epochs that all changed something. `study` is that: start
// outputs, schedule sequential, stop still, and A 1, UTP 3, LTP 0, UMAX
// 2147483647, UMIN -2147483648, CHECKER 1, CHECK_MAX 1000 in place of the
// file's (the board and the seeds stay the user's; --start, --schedule and
// --stop given beside it override its own).
//
// No clamping: a change is A * (4 - d) with d = 0 ... 16, so a potential
// moves by at most 12 a sweep (down) or 4 (up); from 0 it stays within
// -12 * CHECK_MAX ... 4 * CHECK_MAX, and with UMAX and UMIN the 32-bit
// ends it is never clamped, nor does a sum wrap, for any CHECK_MAX up to
// 178956970 (2^31 / 12).
//
// Its outcomes in the lab's words: a converged run whose chosen moves are
// one closed cycle through every square is a tour; any other converged
// run ("stable, not a tour") is local_minimum; a diverged one is
// no_solution.
#ifndef QUAVEL_STUDY_PROTOCOL_OPTIONS_H_
#define QUAVEL_STUDY_PROTOCOL_OPTIONS_H_

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "network/protocol.h"
#include "params/parameters.h"

// The options as their texts give them; "" where not given.
struct ProtocolTexts {
  std::string protocol;  // "study" or ""
  std::string start;     // "potentials", "outputs"
  std::string schedule;  // "sequential", "parallel"
  std::string stop;      // "test", "still"
};

// Reads the texts into *protocol and, for --protocol study, puts its
// parameters into *parameters. Returns "" or a message for the user (a
// name that is none of the option's).
std::string read_protocol(const ProtocolTexts& texts, Protocol* protocol, Parameters* parameters);

// The study's parameters on p's board.
Parameters study_parameters(Parameters p);

// "potentials", "outputs"; "sequential", "parallel"; "test", "still".
const char* start_name(StartRule start);
const char* schedule_name(Schedule schedule);
const char* stop_name(StopRule stop);

// {"start": ..., "schedule": ..., "stop": ...}.
nlohmann::json protocol_json(const Protocol& protocol);

// The line a summary opens with under a protocol other than the
// program's, naming it and what the outcomes mean under it.
std::string protocol_line(const Protocol& protocol);

#endif  // QUAVEL_STUDY_PROTOCOL_OPTIONS_H_
