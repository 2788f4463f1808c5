// The rule a neuron's update applies, and the width of the lanes that hold
// a network under it.
//
// An update adds the neuron's change, gain * (4 - degree(a) - degree(b)),
// to its potential in 32-bit wrap-around, clamps the sum to UMAX and then
// UMIN, and turns the output to 1 above UTP, then to 0 below LTP.
//
// Byte lanes hold a network exactly when every value a sweep computes lies
// within -128 ... 127 as the 32-bit update computes it:
// - a change is gain * (4 - d), d the degree sum of two squares, 0 ... 16:
//   when 4 gain and -12 gain (taken in 64 bits) lie in range, every such
//   product lies between them, and none wraps in 32 bits either;
// - with UMAX and UMIN in range, a potential p and a change c in range sum
//   to p + c within -256 ... 254, which no 32-bit sum wraps. Saturated to a
//   byte, the sum differs from the true one only beyond -128 or 127, and
//   there both clamp alike: a sum above 127 >= UMAX clamps to UMAX and then
//   to max(UMAX, UMIN); a sum below -128 <= UMIN stays below UMAX and
//   clamps to UMIN. Every clamped potential lies in range;
// - with UTP and LTP in range, comparing a byte with them is exact;
// - a start potential lies in range (the start draw checks it, start.h), as
//   does every potential set by hand (set_neuron widens the lanes for one
//   that does not).
// A rule outside these bounds (a run's parameters changed mid-way, a gain
// set for the stability test) widens the lanes to 32 bits before it is
// used; they stay wide until the next start.
#ifndef QUAVEL_NETWORK_SWEEP_RULE_H_
#define QUAVEL_NETWORK_SWEEP_RULE_H_

#include <cstdint>

#include "params/parameters.h"

// The parameters an update reads, with the gain as an unsigned word so that
// products wrap round as defined behaviour.
struct SweepRule {
  uint32_t gain;
  int32_t umax, umin, utp, ltp;
  bool operator==(const SweepRule&) const = default;
};

// The rule of parameters p: gain A, clamps UMAX and UMIN, trip points UTP
// and LTP.
inline SweepRule sweep_rule_of(const Parameters& p) {
  return SweepRule{static_cast<uint32_t>(p.A), p.UMAX, p.UMIN, p.UTP, p.LTP};
}

// Where an updated potential x flips an output, as one comparison. The
// update sets now = (old | x > UTP) & ~(x < LTP), so
// - an output of 0 turns on iff x > UTP and x >= LTP, that is iff
//   x > rise = max(UTP, LTP - 1) (LTP - 1 taken in 64 bits: when LTP is the
//   least value, x >= LTP always holds and rise is UTP);
// - an output of 1 turns off iff x < LTP, that is iff ~x > ~LTP = fall
//   (~v = -v - 1 reverses the order of every value, wrapping none).
// With the output as 0 or -1 (every bit set), x ^ output is x or ~x: a
// lane flips iff (x ^ output) > (output ? fall : rise), in the lanes'
// own width (every value here fits the lanes that hold the rule).
struct FlipThresholds {
  int32_t rise, fall;
};

inline FlipThresholds flip_thresholds(int32_t utp, int32_t ltp) {
  const int64_t below = int64_t{ltp} - 1;
  return {below > utp ? static_cast<int32_t>(below) : utp, ~ltp};
}

// True iff value lies within -128 ... 127.
inline bool in_byte(int64_t value) { return value >= -128 && value <= 127; }

// True iff every change gain * (4 - d), d = 0 ... 16, fits a byte.
inline bool gain_fits_bytes(uint32_t gain) {
  const int64_t a = static_cast<int32_t>(gain);
  return in_byte(4 * a) && in_byte(-12 * a);
}

// True iff byte lanes give a sweep under the rule the 32-bit results, for
// potentials that fit a byte.
bool rule_fits_bytes(const SweepRule& rule);

#endif  // QUAVEL_NETWORK_SWEEP_RULE_H_
