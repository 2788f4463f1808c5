// quavel-lab solve --join and batch --join: the lab's repair and join after
// the network, as real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lab_process.h"
#include "report/tour_verify.h"
#include "support/network_fixture.h"
#include "study/tour_check.h"

namespace {

// The figures solve --join prints on standard error.
struct JoinFigures {
  // The numbers are kept as printed text, so they compare directly with CSV fields; one stays
  // empty when its line was not found.
  std::string outcome;
  std::string squares_repaired, moves_changed, cycles, joins;
  bool verified = false;
};

// Each line is searched for on its own, so a missing or reworded line leaves only its own fields
// unset and does not disturb the others.
JoinFigures read_figures(const std::string& err) {
  JoinFigures f;
  std::smatch m;
  if (std::regex_search(err, m, std::regex("network: (\\w+) after \\d+ sweeps"))) f.outcome = m[1];
  if (std::regex_search(err, m, std::regex("lab repair: (\\d+) squares not on two moves, (\\d+) moves changed"))) {
    f.squares_repaired = m[1];
    f.moves_changed = m[2];
  }
  // The optional "s" admits the singular, as in "joined 1 cycle with 0 joins".
  if (std::regex_search(err, m, std::regex("lab join: joined (\\d+) cycles? with (\\d+) joins?"))) {
    f.cycles = m[1];
    f.joins = m[2];
  }
  f.verified = std::regex_search(err, std::regex("lab check: a closed tour of \\d+ squares, verified"));
  return f;
}

TEST(SolveJoin, SixtyBySixtySeedThreeJoinsItsTwentyEightCyclesIntoAVerifiedTour) {
  const std::string config = config_file(typical_parameters());
  const std::string svg = temp_path("joined.svg");
  // The walk goes to standard output and the figures to standard error, so the two are read apart
  // below.
  const ProcessResult r =
      run_lab({"solve", config, "--board", "60x60", "--from-seed", "3", "--join", "--svg", svg});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("seed 3\nnetwork: local_minimum after "), std::string::npos) << r.err;
  const JoinFigures f = read_figures(r.err);
  EXPECT_EQ(f.cycles, "28") << r.err;
  // A join merges two cycles into one, so 28 cycles need 27 joins to become a single tour.
  EXPECT_EQ(f.joins, "27") << r.err;
  EXPECT_EQ(f.moves_changed, "0") << "a local minimum needs no repair";
  EXPECT_TRUE(f.verified) << r.err;

  // The walk as the program prints it, ten entries to a line, from square
  // 1 round to square 1; the squares between make a closed tour.
  const std::vector<int> printed = walk_squares(r.out);
  std::vector<int32_t> squares(printed.begin(), printed.end());
  // 60 x 60 is 3600 squares, and square 1 is printed a second time at the end.
  ASSERT_EQ(squares.size(), 3601u);
  EXPECT_EQ(squares.front(), 1);
  EXPECT_EQ(squares.back(), 1);
  // The repeated square 1 goes, so that verify_tour gets each square of a valid tour once; it
  // takes the closing move as implied.
  squares.pop_back();
  EXPECT_EQ(verify_tour(60, 60, squares), "");
  std::istringstream lines(r.out);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, std::regex(count <= 360 ? "(\\[[ 0-9]{3,}\\]->){10}" : "\\[  1\\]->")))
        << "line " << count << ": " << line;
  }
  EXPECT_EQ(count, 361u);

  // The picture is the tour, with the joins' moves drawn over it.
  const std::string picture = read_file(svg);
  EXPECT_NE(picture.find("<path class=\"tour\""), std::string::npos);
  EXPECT_NE(picture.find("moves the joins chose"), std::string::npos);
  const size_t marked = picture.find("<g class=\"marked\" data-group=\"1\"");
  ASSERT_NE(marked, std::string::npos);
  // Cut at the first closing tag, so that lines drawn elsewhere in the picture are not counted.
  // This relies on the group having no group inside it.
  const std::string group = picture.substr(marked, picture.find("</g>", marked) - marked);
  size_t lines_drawn = 0;
  for (size_t at = group.find("<line"); at != std::string::npos; at = group.find("<line", at + 1)) ++lines_drawn;
  // Each join adds two moves; a later exchange may take one of them away.
  EXPECT_GE(lines_drawn, 27u);
  EXPECT_LE(lines_drawn, 54u);
  // The caption has to state the same number as the lines counted in the group, whatever it is
  // between 27 and 54.
  EXPECT_NE(picture.find(std::to_string(lines_drawn) + " moves the joins chose"), std::string::npos);
}

TEST(SolveJoin, RefusesBoardsWithoutAClosedTourAsSolveDoes) {
  const std::string config = config_file(typical_parameters());
  for (const char* board : {"4x6", "3x8", "5x5"}) {
    const ProcessResult plain = run_lab({"solve", config, "--board", board, "--from-seed", "0"});
    const ProcessResult joined = run_lab({"solve", config, "--board", board, "--from-seed", "0", "--join"});
    EXPECT_EQ(joined.status, 3) << board;
    // Compared with the plain run instead of a fixed text, so the wording may change as long as
    // --join does not alter it.
    EXPECT_EQ(joined.err, plain.err) << board;
    EXPECT_EQ(joined.out, "") << board;
  }
}

TEST(SolveJoin, LongBoardsThreeAcrossGetAVerifiedTour) {
  // Runs whose exchanges leave cycles that meet across clean cuts: the
  // rebuild joins them, and the tour printed is a closed tour of the board.
  struct Case {
    const char* board;
    int32_t nrow, ncolumn;
    const char* seed;
    int32_t check_max;
  };
  const Case cases[] = {
      {"3x2000", 3, 2000, "9", 1},      {"3x5000", 3, 5000, "2", 2000}, {"5000x3", 5000, 3, "0", 2000},
      {"5000x3", 5000, 3, "4", 2000},   {"3x10000", 3, 10000, "0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " seed " + c.seed + " CHECK_MAX " + std::to_string(c.check_max));
    Parameters p = typical_parameters();
    p.CHECK_MAX = c.check_max;
    const ProcessResult r = run_lab({"solve", config_file(p), "--board", c.board, "--from-seed", c.seed, "--join"});
    ASSERT_EQ(r.status, 0) << r.err;
    const JoinFigures f = read_figures(r.err);
    EXPECT_TRUE(f.verified) << r.err;
    EXPECT_EQ(std::stoll(f.joins), std::stoll(f.cycles) - 1) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("by a longer exchange, [1-9]\\d* by the rebuild\\)"))) << r.err;
    const std::vector<int> printed = walk_squares(r.out);
    ASSERT_EQ(printed.size(), static_cast<size_t>(c.nrow * c.ncolumn) + 1);
    EXPECT_EQ(verify_tour(c.nrow, c.ncolumn, std::vector<int32_t>(printed.begin(), printed.end() - 1)), "");
  }
}

TEST(SolveJoin, ASmallCycleAtAWideBoardsEdgeIsJoinedByAnAlternatingExchange) {
  // Stopped after one sweep, 300 x 300 from seed 12 leaves a 6-cycle at the
  // right edge that no exchange of two or three moves joins and whose
  // rotations along a path of the whole board run out of budget; an
  // exchange of more moves joins it, with no rebuild.
  Parameters p = typical_parameters();
  p.CHECK_MAX = 1;
  const ProcessResult r = run_lab({"solve", config_file(p), "--board", "300x300", "--from-seed", "12", "--join"});
  ASSERT_EQ(r.status, 0) << r.err;
  const JoinFigures f = read_figures(r.err);
  EXPECT_TRUE(f.verified) << r.err;
  EXPECT_EQ(std::stoll(f.joins), std::stoll(f.cycles) - 1) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\\([1-9]\\d* by a longer exchange\\) \\("))) << r.err;
  const std::vector<int> printed = walk_squares(r.out);
  ASSERT_EQ(printed.size(), 90001u);
  EXPECT_EQ(verify_tour(300, 300, std::vector<int32_t>(printed.begin(), printed.end() - 1)), "");
}

TEST(BatchJoin, SmallBoardsGetATourExactlyWhenTheyHaveOne) {
  // 3 x 3 to 12 x 12, and 3, 5 and 6 across up to 40 long: after the
  // network's runs (settled, and stopped after one test), a verified tour
  // from the lab on every board that has a closed tour and on no other.
  std::vector<std::string> arguments;
  for (int32_t w = 3; w <= 12; ++w) {
    for (int32_t h = 3; h <= 12; ++h) arguments.insert(arguments.end(), {"--board", std::to_string(w) + "x" + std::to_string(h)});
  }
  for (int32_t across : {3, 5, 6}) {
    for (int32_t length = 13; length <= 40; ++length) {
      for (const std::string& board : {std::to_string(across) + "x" + std::to_string(length),
                                       std::to_string(length) + "x" + std::to_string(across)}) {
        arguments.insert(arguments.end(), {"--board", board});
      }
    }
  }
  for (int32_t check_max : {2000, 1}) {
    Parameters p = typical_parameters();
    p.CHECK_MAX = check_max;
    std::vector<std::string> batch = {"batch", config_file(p), "--seeds", "0..1", "--join", "--csv", "-"};
    batch.insert(batch.end(), arguments.begin(), arguments.end());
    const ProcessResult r = run_lab(batch);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_fields(r.out);
    ASSERT_EQ(rows.size(), 1 + 2 * (100 + 6 * 28u));
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string>& row = rows[i];
      const int32_t nrow = std::stoi(row[1]);
      const int32_t ncolumn = std::stoi(row[2]);
      const bool tour = no_closed_tour_reason(nrow, ncolumn).empty();
      SCOPED_TRACE(row[0] + " seed " + row[3] + " CHECK_MAX " + std::to_string(check_max));
      EXPECT_EQ(row[28], tour ? "true" : "false");
      // Without a tour nothing is joined: no joins, or no 2-factor at all.
      if (tour) continue;
      EXPECT_TRUE(row[27] == "0" || (row[27].empty() && row[26].empty())) << row[26] << " " << row[27];
    }
  }
}

TEST(SolveJoin, RefusesBoardsWithoutATourWithTheCoresReason) {
  // One board for each reason, either way round, and long ones: refused
  // before any run, in the words of the rule the join and the page use.
  const std::string config = config_file(typical_parameters());
  const std::pair<int32_t, int32_t> boards[] = {{1, 7},  {10, 2}, {4, 4},  {11, 4},    {3, 4},
                                                {6, 3},  {3, 8},  {5, 5},  {9, 7},     {4, 100000}};
  for (const auto& [nrow, ncolumn] : boards) {
    const std::string board = std::to_string(nrow) + "x" + std::to_string(ncolumn);
    const std::string reason = no_closed_tour_reason(nrow, ncolumn);
    ASSERT_NE(reason, "") << board;
    const ProcessResult r = run_lab({"solve", config, "--board", board, "--from-seed", "0", "--join"});
    EXPECT_EQ(r.status, 3) << board << ": " << r.err;
    EXPECT_NE(r.err.find(" has no closed tour: " + reason + "\n"), std::string::npos) << board << ": " << r.err;
    EXPECT_EQ(r.out, "") << board;
  }
}

// Runs a batch, then solves each of its seeds again in a process of its own, taking the seed from
// the row, and expects both commands to report the same figures.
TEST(BatchJoin, RowsGiveSolvesFiguresForTheSameSeeds) {
  const std::string config = config_file(typical_parameters());
  for (const char* board : {"8x8", "20x20"}) {
    const ProcessResult batch = run_lab({"batch", config, "--board", board, "--seeds", "0..5", "--join", "--csv", "-"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const auto rows = csv_fields(batch.out);
    // The header and one row for each of the seeds 0 to 5.
    ASSERT_EQ(rows.size(), 7u);
    const std::vector<std::string> lab_columns = {"lab_squares_repaired", "lab_moves_changed", "lab_cycles", "lab_joins",
                                                  "lab_tour"};
    // The lab's columns are looked up from the end of the header, but the rows below are read by
    // fixed indexes from the front. A new column before these five would shift the indexes 24 to
    // 28, and those must then move with it.
    ASSERT_EQ(std::vector<std::string>(rows[0].end() - 5, rows[0].end()), lab_columns);
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string>& row = rows[i];
      const ProcessResult solve = run_lab({"solve", config, "--board", board, "--from-seed", row[3], "--join"});
      const JoinFigures f = read_figures(solve.err);
      SCOPED_TRACE(std::string(board) + " seed " + row[3]);
      EXPECT_EQ(solve.status, 0) << solve.err;
      EXPECT_EQ(row[6], f.outcome);
      EXPECT_EQ(row[24], f.squares_repaired);
      EXPECT_EQ(row[25], f.moves_changed);
      EXPECT_EQ(row[26], f.cycles);
      EXPECT_EQ(row[27], f.joins);
      EXPECT_EQ(row[28], f.verified ? "true" : "false");
      // The line above would also hold if both commands failed to reach a tour, so success is
      // required separately.
      EXPECT_EQ(row[28], "true");
    }
  }
}

TEST(BatchJoin, LeavesTheNetworksColumnsSummaryAndJsonAsTheyWere) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> study = {"batch", config, "--board", "6x6", "--board", "10x10", "--seeds", "0..39"};
  auto with = [&](std::vector<std::string> extra, bool join) {
    std::vector<std::string> arguments = study;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (join) arguments.push_back("--join");
    return run_lab(arguments);
  };
  // The CSV: each row is the plain row and the lab's five fields after it.
  const ProcessResult plain_csv = with({"--csv", "-"}, false);
  const ProcessResult joined_csv = with({"--csv", "-"}, true);
  ASSERT_EQ(joined_csv.status, 0) << joined_csv.err;
  std::istringstream plain_lines(plain_csv.out), joined_lines(joined_csv.out);
  std::string plain_line, joined_line;
  size_t rows = 0;
  while (std::getline(plain_lines, plain_line) && std::getline(joined_lines, joined_line)) {
    ++rows;
    ASSERT_EQ(joined_line.substr(0, plain_line.size() + 1), plain_line + ",");
    EXPECT_EQ(std::count(joined_line.begin() + static_cast<std::ptrdiff_t>(plain_line.size()), joined_line.end(), ','),
              5);
  }
  EXPECT_EQ(rows, 81u);
  EXPECT_FALSE(std::getline(joined_lines, joined_line));

  // The summary: the network's lines as they were (but the time), the
  // lab's after each board's.
  const ProcessResult plain_text = with({}, false);
  const ProcessResult joined_text = with({}, true);
  auto network_lines = [](const std::string& text, std::vector<std::string>* lab) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line.rfind("  lab: ", 0) == 0) {
        lab->push_back(line);
      } else {
        kept += line.substr(0, line.find(" runs in ")) + "\n";
      }
    }
    return kept;
  };
  std::vector<std::string> lab_lines, none;
  EXPECT_EQ(network_lines(joined_text.out, &lab_lines), network_lines(plain_text.out, &none));
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(lab_lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lab_lines[0], std::regex("  lab: tour after repair and join +40 +1\\.000 .*")))
      << lab_lines[0];
  EXPECT_NE(joined_text.out.find("unsettled squares at the end: median 0, maximum 0\n  lab: tour after repair and join"),
            std::string::npos)
      << "the lab's lines come after the network's";

  // The JSON: the same document but for the times, with "lab_join" added.
  nlohmann::json plain_json = nlohmann::json::parse(with({"--json"}, false).out);
  nlohmann::json joined_json = nlohmann::json::parse(with({"--json"}, true).out);
  ASSERT_EQ(joined_json["combinations"].size(), 2u) << "6x6 and 10x10";
  for (auto& entry : joined_json["combinations"]) {
    EXPECT_EQ(entry["lab_join"]["tour"]["count"], 40);
    EXPECT_EQ(entry["lab_join"]["joins"]["runs"], 40);
    entry.erase("lab_join");
  }
  for (nlohmann::json* document : {&plain_json, &joined_json}) {
    for (auto& entry : (*document)["combinations"]) {
      entry.erase("seconds");
      entry.erase("runs_per_second");
    }
  }
  EXPECT_EQ(joined_json, plain_json);
}

}  // namespace
