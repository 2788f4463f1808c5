#include "network/sweep_rule.h"

bool rule_fits_bytes(const SweepRule& rule) {
  return gain_fits_bytes(rule.gain) && in_byte(rule.umax) && in_byte(rule.umin) && in_byte(rule.utp) &&
         in_byte(rule.ltp);
}
