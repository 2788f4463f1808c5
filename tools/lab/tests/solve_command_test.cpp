// quavel-lab solve: seeds in order until a checked tour.
#include <gtest/gtest.h>

#include <sstream>

#include "lab_process.h"
#include "support/network_fixture.h"
#include "study/tour_check.h"

namespace {

// Runs the solve command as a separate process and checks what it prints. The printed board of
// move numbers is turned back into a list of squares, which goes through the tour checker, and a
// batch run over the same seeds confirms that no earlier seed would have ended in a tour. Further
// tests pin one exact walk, the message when the run limit is used up, and the refusal of boards
// that have no closed tour.
struct Solved {
  uint32_t seed = 0;
  int runs = 0;
  std::vector<int32_t> tour;  // squares in tour order, read off the numbered board
};

// Reads solve's standard output: "seed S", "runs K", a title line, then
// the board's move numbers row by row.
Solved read_solved(const std::string& out) {
  Solved solved;
  std::istringstream in(out);
  std::string word, title;
  in >> word >> solved.seed >> word >> solved.runs;
  // Extraction stops right after K, so this call takes only the rest of the runs line; the next
  // one takes the title.
  std::getline(in, title);
  std::getline(in, title);
  std::vector<int32_t> numbers;
  int32_t number = 0;
  while (in >> number) numbers.push_back(number);
  solved.tour.assign(numbers.size(), 0);
  // Inverts the board: the move number at index s puts square s + 1 at that place in the tour. A 2
  // at index 8 gives tour[1] = 9. A number out of range is skipped, and a place no number names
  // stays 0, which is no square.
  for (size_t square = 0; square < numbers.size(); ++square) {
    if (numbers[square] >= 1 && static_cast<size_t>(numbers[square]) <= numbers.size()) {
      solved.tour[numbers[square] - 1] = static_cast<int32_t>(square) + 1;
    }
  }
  return solved;
}

TEST(SolveCommand, FindsTheFirstTourAfterTheStartSeed) {
  struct Case {
    const char* board;
    int32_t nrow, ncolumn;
    const char* from_seed;
  };
  const Case cases[] = {{"6x6", 6, 6, "0"}, {"8x8", 8, 8, "0"}, {"8x8", 8, 8, "1000"}, {"6x5", 6, 5, "0"}};
  const std::string config = config_file(typical_parameters());
  for (const Case& c : cases) {
    const ProcessResult r = run_lab({"solve", config, "--board", c.board, "--from-seed", c.from_seed});
    ASSERT_EQ(r.status, 0) << c.board << ": " << r.err;
    const Solved solved = read_solved(r.out);
    EXPECT_EQ(verify_tour(c.nrow, c.ncolumn, solved.tour), "") << c.board << ":\n" << r.out;
    EXPECT_EQ(solved.tour.front(), 1) << "numbered from square 1";
    const uint32_t from = static_cast<uint32_t>(std::stoul(c.from_seed));
    // The count includes the run that succeeded: from seed 0, four runs end at seed 3.
    EXPECT_EQ(solved.seed, from + static_cast<uint32_t>(solved.runs) - 1) << c.board;
    // The seeds before it do not end in a tour; that one does.
    const std::vector<std::vector<std::string>> rows =
        csv_fields(run_lab({"batch", config, "--board", c.board, "--seeds",
                            std::string(c.from_seed) + ".." + std::to_string(solved.seed), "--csv", "-", "--no-header"})
                       .out);
    // The seed range includes both ends and the header is off, so there is one row for each run.
    ASSERT_EQ(rows.size(), static_cast<size_t>(solved.runs)) << c.board;
    for (size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_NE(rows[i][6], "tour") << c.board << " seed " << rows[i][3];
    EXPECT_EQ(rows.back()[6], "tour") << c.board;
  }
}

TEST(SolveCommand, SixBySixFromSeedZeroIsSeedThreesWalk) {
  const ProcessResult r = run_lab({"solve", config_file(typical_parameters()), "--from-seed", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Solved solved = read_solved(r.out);
  EXPECT_EQ(solved.seed, 3u);
  EXPECT_EQ(solved.runs, 4);
  // Squares count row by row from 1, so 9 is row 2, column 3. The last, 14, is a knight's move
  // from square 1, which closes the tour.
  EXPECT_EQ(solved.tour, (std::vector<int32_t>{1,  9, 5,  18, 29, 33, 22, 30, 34, 26, 13, 2,  10, 6,  17, 28, 36, 23,
                                               12, 4, 15, 11, 24, 35, 27, 31, 20, 7,  3,  16, 8,  19, 32, 21, 25, 14}));
}

TEST(SolveCommand, GivesUpAfterMaxRuns) {
  // Seed 3 gives the first tour on 6 x 6 (above).
  const ProcessResult r = run_lab({"solve", config_file(typical_parameters()), "--from-seed", "0", "--max-runs", "3"});
  // Three runs cover seeds 0, 1 and 2, one short of the tour.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "from seed 0\nquavel-lab: no tour in 3 runs from seed 0\n");
}

TEST(SolveCommand, BoardsWithoutAClosedTourAreRefusedAtOnce) {
  const std::string config = config_file(typical_parameters());
  struct Case {
    const char* board;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {{"5x5", "(5 wide, 5 high) has no closed tour: it has an odd number of squares (25)"},
                        {"2x9", "two squares across"},
                        {"10x4", "four squares across"},
                        {"3x8", "3 x 4, 3 x 6 and 3 x 8"},
                        {"6x3", "3 x 4, 3 x 6 and 3 x 8"}};
  for (const Case& c : cases) {
    // So many runs would take hours: the refusal comes before the first.
    const ProcessResult r = run_lab({"solve", config, "--board", c.board, "--from-seed", "0", "--max-runs", "1000000000"});
    // A board refused outright has its own status, apart from the 1 of a search that ran out of
    // runs.
    EXPECT_EQ(r.status, 3) << c.board << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.board;
    EXPECT_EQ(r.err.rfind("quavel-lab: board " + std::string(c.board) + " (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.board << ": " << r.err;
  }
}

}  // namespace
