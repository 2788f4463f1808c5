// Run records made, run and destroyed one after the other in one process,
// with boards of every size in any order, on two threads at once: each run
// prints exactly what a separate process prints for its seed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "board/move_graph.h"
#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "lab_process.h"
#include "network/network.h"
#include "support/network_fixture.h"

namespace {

struct Board {
  int32_t nrow, ncolumn;
  uint32_t seed;
};

// The program's stages on a record of its own: the graph with its table,
// the start with U and V, the loop and its report, the tables released,
// the record destroyed. Returns the console text.
std::string run_on_own_record(const Parameters& p, uint32_t seed) {
  Run run;
  const RunScope scope(&run);
  run.parameters = p;
  std::string text;
  console_capture(&text);
  build_move_graph();
  seed_random(seed);
  allocate_network_tables();
  draw_network_start();
  run_network();
  release_matrix(run.adjacency);
  release_matrix(run.U);
  // V is left for the record's destructor.
  return text;
}

TEST(RunRecord, RecordsOfAnySizeInAnyOrderOnTwoThreadsPrintWhatProcessesPrint) {
  // 60 x 60 holds three tables of 3600 x 3602 entries: a record released
  // with the wrong size (the next board's) would show here.
  const std::vector<Board> boards = {{6, 6, 3}, {60, 60, 5}, {1, 1, 7}, {6, 6, 0}};
  const Parameters typical = typical_parameters();
  std::vector<std::string> expected;
  for (const Board& b : boards) {
    const Parameters p = with_board(typical, b.nrow, b.ncolumn);
    const ProcessResult r = run_lab({"run", config_file(p), "--seed", std::to_string(b.seed)});
    ASSERT_EQ(r.status, 0) << b.nrow << "x" << b.ncolumn << ": " << r.err;
    expected.push_back(r.out);
  }
  // Two threads run the boards in opposite orders, twice over.
  std::vector<std::string> forward(2 * boards.size()), backward(2 * boards.size());
  auto run_all = [&](std::vector<std::string>* texts, bool reversed) {
    for (size_t i = 0; i < texts->size(); ++i) {
      const size_t k = i % boards.size();
      const Board& b = boards[reversed ? boards.size() - 1 - k : k];
      (*texts)[i] = run_on_own_record(with_board(typical, b.nrow, b.ncolumn), b.seed);
    }
  };
  std::thread other(run_all, &backward, true);
  run_all(&forward, false);
  other.join();
  for (size_t i = 0; i < forward.size(); ++i) {
    const size_t k = i % boards.size();
    EXPECT_EQ(forward[i], expected[k]) << "forward, run " << i;
    EXPECT_EQ(backward[i], expected[boards.size() - 1 - k]) << "backward, run " << i;
  }
  // The test's own record is untouched by all of it.
  EXPECT_EQ(this_run().parameters.N, 0);
  EXPECT_TRUE(this_run().U == nullptr);
}

}  // namespace
