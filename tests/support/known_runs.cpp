/*
 * Supplies one parameter text and the exact screens expected from runs, cursor sequences included,
 * with the Japanese parts put into the build's encoding.
 */
#include "support/known_runs.h"

#include "support/encoding.h"

const std::string kThreeSweeps =
    "NROW = 8\nNCOLUMN = 8\nA = 1\nUTP = 3\nLTP = -3\nUMAX = 10\nUMIN = -10\nCHECKER = 1\nCHECK_MAX = 3\n";

std::string three_sweeps_output() {
  // The carriage return makes each counter overwrite the one before.
  const std::string counter = in_build_encoding("回目") + "\r";
  return "1" + counter + "2" + counter + "3" + counter + "\x1b[2;1H" + in_build_encoding("解がでませんでした。");
}

std::string nothing_read_output() { return "\x1b[2;1H[  1]->" + in_build_encoding("\n解けました。"); }
