// Pictures: valid SVG with the moves of the run drawn, readable at the
// board's size. tests/check_svg.py reads them back by position alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "control/console.h"
#include "study/output_file.h"
#include "lab_process.h"
#include "study/move_shape.h"
#include "study/seeded_run.h"
#include "support/network_fixture.h"
#include "study/svg_picture.h"

namespace {

// check_svg.py's report on the file.
nlohmann::json inspect(const std::string& path) {
  const ProcessResult r = check_svg(path);
  if (r.status == -2) return nullptr;
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.status == 0 ? nlohmann::json::parse(r.out) : nullptr;
}

// Runs quavel-lab with `arguments` and --svg; the run's result and the report.
struct Drawn {
  ProcessResult run;
  nlohmann::json report;
  std::string path;
};

Drawn draw(std::vector<std::string> arguments) {
  Drawn drawn;
  drawn.path = temp_path("picture.svg");
  arguments.insert(arguments.end(), {"--svg", drawn.path});
  drawn.run = run_lab(arguments);
  EXPECT_EQ(drawn.run.status, 0) << drawn.run.err;
  if (drawn.run.status == 0) drawn.report = inspect(drawn.path);
  return drawn;
}

class Svg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (check_svg("/dev/null").status == -2) GTEST_SKIP() << "no Python interpreter to parse the SVG";
  }
  const std::string typical_ = config_file(typical_parameters());
};

TEST_F(Svg, RunsAndSolveDrawTheirMoves) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // the picture's path is added
    int nrow, ncolumn;
    std::vector<std::string> paths;  // class of each closed path
    std::vector<int> segments;       // moves in each path, ascending
    int lines;                       // separate move lines
    bool first_step;
  };
  const Case cases[] = {
      {"tour from seed 3", {"run", typical_, "--seed", "3"}, 6, 6, {"tour"}, {36}, 0, true},
      {"local minimum from seed 0: cycles of 8, 12 and 16 moves",
       {"run", typical_, "--seed", "0"},
       6,
       6,
       {"cycle", "cycle", "cycle"},
       {8, 12, 16},
       0,
       false},
      {"tour on 8 x 6", {"solve", typical_, "--board", "8x6", "--from-seed", "0"}, 8, 6, {"tour"}, {48}, 0, true},
  };
  for (const Case& c : cases) {
    const Drawn d = draw(c.arguments);
    ASSERT_FALSE(d.report.is_null()) << c.name;
    EXPECT_EQ(d.report["nrow"], c.nrow) << c.name;
    EXPECT_EQ(d.report["ncolumn"], c.ncolumn) << c.name;
    ASSERT_EQ(d.report["paths"].size(), c.paths.size()) << c.name << ": " << d.report;
    std::vector<int> segments;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_EQ(d.report["paths"][i]["class"], c.paths[i]) << c.name;
      segments.push_back(d.report["paths"][i]["segments"].get<int>());
    }
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ(segments, c.segments) << c.name;
    EXPECT_EQ(d.report["lines"], c.lines) << c.name;
    EXPECT_EQ(d.report["start"], 1) << c.name << ": square 1 is marked";
    EXPECT_EQ(d.report["first_step"], c.first_step) << c.name;
  }
}

// The picture's step numbers are the order of the walk the run printed, and
// the numbered board that solve printed.
TEST_F(Svg, TourStepsAreTheWalkAsPrinted) {
  const Drawn run = draw({"run", typical_, "--seed", "3"});
  ASSERT_FALSE(run.report.is_null());
  std::vector<int> walk = walk_squares(run.run.out);
  ASSERT_EQ(walk.size(), 37u);  // square 1 again at the end
  walk.pop_back();
  ASSERT_EQ(run.report["steps"].size(), walk.size());
  for (size_t k = 0; k < walk.size(); ++k) {
    EXPECT_EQ(run.report["steps"][std::to_string(k + 1)], walk[k]) << "step " << k + 1;
  }

  // solve prints each square's step, row by row (after three lines).
  const Drawn solved = draw({"solve", typical_, "--board", "8x6", "--from-seed", "0"});
  ASSERT_FALSE(solved.report.is_null());
  std::istringstream in(solved.run.out);
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  int32_t square = 0;
  int64_t step = 0;
  while (in >> step) {
    ++square;
    EXPECT_EQ(solved.report["steps"][std::to_string(step)], square) << "step " << step;
  }
  EXPECT_EQ(square, 48);
}

TEST_F(Svg, SquareNumbersStandOnTheirSquaresReadably) {
  Parameters short_run = typical_parameters();
  short_run.CHECK_MAX = 3;
  const std::vector<std::vector<std::string>> commands = {{"run", typical_, "--seed", "3"},
                                                          {"run", typical_, "--seed", "0"},
                                                          {"run", config_file(short_run), "--seed", "3"},
                                                          {"run", typical_, "--seed", "0", "--board", "10x10"}};
  for (const auto& command : commands) {
    const Drawn d = draw(command);
    ASSERT_FALSE(d.report.is_null());
    const int squares = d.report["squares"];
    std::set<int> numbered;
    for (const auto& entry : d.report["square_numbers"]) {
      EXPECT_EQ(entry[0], entry[1]) << command.back() << ": number " << entry[0] << " stands elsewhere";
      numbered.insert(entry[0].get<int>());
    }
    EXPECT_EQ(numbered.size(), static_cast<size_t>(squares)) << command.back() << ": every square has its number";
    EXPECT_GE(d.report["min_contrast"].get<double>(), 4.5) << command.back();
  }
}

// Each cycle's colour is the one the legend gives for its length; no two
// legend entries share a colour.
TEST_F(Svg, LocalMinimaHaveALegendOfColoursAndLengths) {
  const std::vector<std::vector<std::string>> commands = {
      {"run", typical_, "--seed", "0"},
      {"run", typical_, "--seed", "6", "--board", "20x20"},
      {"run", typical_, "--seed", "3", "--board", "60x60"},
  };
  for (const auto& command : commands) {
    const Drawn d = draw(command);
    ASSERT_FALSE(d.report.is_null());
    std::map<std::string, std::pair<int, int>> lengths_of;  // colour -> shortest, longest
    for (const auto& item : d.report["legend"]) {
      if (item["colour"].is_null()) continue;
      const std::string lengths = item["lengths"];
      const size_t dash = lengths.find('-');
      EXPECT_TRUE(lengths_of
                      .emplace(item["colour"].get<std::string>(),
                               std::pair{std::stoi(lengths.substr(0, dash)), std::stoi(lengths.substr(dash + 1))})
                      .second)
          << command.back() << ": colour " << item["colour"] << " twice in the legend";
    }
    EXPECT_LE(lengths_of.size(), 7u);
    ASSERT_GT(d.report["paths"].size(), 1u) << command.back();
    for (const auto& path : d.report["paths"]) {
      const auto found = lengths_of.find(path["stroke"].get<std::string>());
      ASSERT_NE(found, lengths_of.end()) << command.back() << ": colour " << path["stroke"] << " not in the legend";
      const int length = path["segments"];
      EXPECT_GE(length, found->second.first) << command.back();
      EXPECT_LE(length, found->second.second) << command.back();
    }
    EXPECT_EQ(d.report["start"], 1) << command.back();
  }
}

TEST_F(Svg, UnsettledRunsMarkTheSquaresNotOnTwoMoves) {
  Parameters short_run = typical_parameters();
  short_run.CHECK_MAX = 3;
  for (int32_t side : {6, 60}) {
    const Parameters p = with_board(short_run, side, side);
    const Drawn d = draw({"run", config_file(p), "--seed", "3"});
    ASSERT_FALSE(d.report.is_null());
    console_silence(true);
    const SeededRun run = run_seeded(p, 3);
    release_run_state();
    console_silence(false);
    ASSERT_EQ(run.outcome, Outcome::kNoSolution);
    std::vector<int> degree(static_cast<size_t>(p.N) + 1, 0);
    for (const Move& move : run.moves) {
      ++degree[move.a];
      ++degree[move.b];
    }
    std::vector<int> expected;
    for (int s = 1; s <= p.N; ++s) {
      if (degree[s] != 2) expected.push_back(s);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(d.report["not_two"].get<std::vector<int>>(), expected) << side;
    EXPECT_EQ(d.report["paths"].size(), 0u);
    EXPECT_EQ(d.report["lines"], run.moves.size());
    EXPECT_EQ(d.report["start"], 1);
  }
}

// Large boards are drawn smaller, without the numbers that would be too
// small to read; small ones keep 48 pixel squares.
TEST_F(Svg, TheDrawingIsScaledToTheBoard) {
  struct Case {
    const char* board;
    double most_width;   // of the page
    bool numbers;        // square numbers drawn
  };
  const Case cases[] = {{"8x8", 700, true}, {"20x20", 900, true}, {"60x60", 900, false}, {"60x6", 900, false}};
  for (const Case& c : cases) {
    const Drawn d = draw({"run", typical_, "--seed", "3", "--board", c.board});
    ASSERT_FALSE(d.report.is_null()) << c.board;
    EXPECT_LE(d.report["width"].get<double>(), c.most_width) << c.board;
    EXPECT_EQ(!d.report["square_numbers"].empty() || !d.report["steps"].empty(), c.numbers) << c.board;
    struct stat info;
    ASSERT_EQ(stat(d.path.c_str(), &info), 0);
    EXPECT_LT(info.st_size, 300 * 1024) << c.board;
  }
}

TEST_F(Svg, CaptionsAreEscaped) {
  const std::string path = temp_path("caption.svg");
  const std::vector<Move> moves = {Move{8, 1}, Move{6, 1}};  // 3 x 3 board: square 1 on two moves, others not
  ASSERT_EQ(write_text_file(path, svg_picture(3, 3, moves, shape_of(9, moves), {"a <b> & \"c\"", "d's"})), "");
  const nlohmann::json report = inspect(path);
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["lines"], 2);
  EXPECT_EQ(report["squares"], 9);
  EXPECT_EQ(report["not_two"].size(), 8u);
}

// A board past 2147483647 squares wraps the program's square count: the
// run covers another board (here none: N = 0), which the picture would not
// show; laying out the board as given aborted.
TEST_F(Svg, BoardsWhoseSquareCountWrapsAreRefusedBeforeTheRun) {
  const std::string config = config_file(with_board(typical_parameters(), 65536, 65536));
  const std::string picture = temp_path("x.svg");
  const ProcessResult r = run_lab({"run", config, "--seed", "3", "--svg", picture});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot draw it: board 65536x65536 (65536 wide, 65536 high) has 4294967296 squares"),
            std::string::npos)
      << r.err;
  // The page would replay a run of no neurons as the board (and freeze the
  // browser that lays it out); 65537 x 65536 wraps to 65536 squares.
  for (int32_t width : {65536, 65537}) {
    const std::string wrapping = config_file(with_board(typical_parameters(), width, 65536));
    const std::string page = temp_path("run.html");
    const ProcessResult html = run_lab({"run", wrapping, "--seed", "3", "--html", page});
    EXPECT_EQ(html.status, 2) << width;
    EXPECT_EQ(html.out, "") << width;
    EXPECT_NE(html.err.find("quavel-lab: cannot replay it: board " + std::to_string(width) + "x65536 (" +
                            std::to_string(width) + " wide, 65536 high) has "),
              std::string::npos)
        << html.err;
    EXPECT_NE(html.err.find("the program's square count wraps to N = "), std::string::npos) << html.err;
    EXPECT_EQ(read_file(page), "") << width << ": a page was written";
  }
  const ProcessResult solve = run_lab({"solve", config, "--from-seed", "0"});
  EXPECT_EQ(solve.status, 2);
  EXPECT_NE(solve.err.find("the program's square count wraps to N = 0"), std::string::npos) << solve.err;
}

}  // namespace
