// Pictures: valid SVG with the moves of the run drawn.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "control/console.h"
#include "lab_output.h"
#include "lab_process.h"
#include "move_shape.h"
#include "seeded_run.h"
#include "support/network_fixture.h"
#include "svg_picture.h"

namespace {

// check_svg.py's report on the file.
nlohmann::json inspect(const std::string& path) {
  const ProcessResult r = check_svg(path);
  if (r.status == -2) return nullptr;
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.status == 0 ? nlohmann::json::parse(r.out) : nullptr;
}

TEST(Svg, RunsAndSolveDrawTheirMoves) {
  if (check_svg("/dev/null").status == -2) GTEST_SKIP() << "no Python interpreter to parse the SVG";
  const std::string typical = config_file(typical_parameters());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // the picture's path is added
    int squares;
    std::vector<std::string> paths;  // class of each closed path
    std::vector<int> segments;       // moves in each path, ascending
    int lines;                       // separate move lines
    bool start;
  };
  const Case cases[] = {
      {"tour from seed 3", {"run", typical, "--seed", "3"}, 36, {"tour"}, {36}, 0, true},
      {"local minimum from seed 0: cycles of 8, 12 and 16 moves",
       {"run", typical, "--seed", "0"},
       36,
       {"cycle", "cycle", "cycle"},
       {8, 12, 16},
       0,
       false},
      {"tour on 8 x 6", {"solve", typical, "--board", "8x6", "--from-seed", "0"}, 48, {"tour"}, {48}, 0, true},
  };
  for (const Case& c : cases) {
    const std::string path = temp_path("picture.svg");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--svg", path});
    const ProcessResult r = run_lab(arguments);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const nlohmann::json report = inspect(path);
    ASSERT_FALSE(report.is_null()) << c.name;
    EXPECT_EQ(report["squares"], c.squares) << c.name;
    ASSERT_EQ(report["paths"].size(), c.paths.size()) << c.name << ": " << report;
    std::vector<int> segments;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_EQ(report["paths"][i]["class"], c.paths[i]) << c.name;
      segments.push_back(report["paths"][i]["segments"].get<int>());
    }
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ(segments, c.segments) << c.name;
    EXPECT_EQ(report["lines"], c.lines) << c.name;
    EXPECT_EQ(report["start"], c.start) << c.name;
  }
}

TEST(Svg, UnsettledRunDrawsItsMovesAsLines) {
  if (check_svg("/dev/null").status == -2) GTEST_SKIP() << "no Python interpreter to parse the SVG";
  Parameters short_run = typical_parameters();
  short_run.CHECK_MAX = 3;
  const std::string path = temp_path("unsettled.svg");
  ASSERT_EQ(run_lab({"run", config_file(short_run), "--seed", "3", "--svg", path}).status, 0);
  console_silence(true);
  const SeededRun run = run_seeded(short_run, 3);
  release_run_state();
  console_silence(false);
  ASSERT_EQ(run.outcome, Outcome::kNoSolution);
  const nlohmann::json report = inspect(path);
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["paths"].size(), 0u);
  EXPECT_EQ(report["lines"], run.moves.size());
  EXPECT_GT(run.moves.size(), 0u);
}

TEST(Svg, CaptionsAreEscaped) {
  if (check_svg("/dev/null").status == -2) GTEST_SKIP() << "no Python interpreter to parse the SVG";
  const std::string path = temp_path("caption.svg");
  const std::vector<Move> moves = {Move{8, 1}, Move{6, 1}};  // 3 x 3 board: square 1 on two moves, others not
  ASSERT_EQ(write_text_file(path, svg_picture(3, 3, moves, shape_of(9, moves), {"a <b> & \"c\"", "d's"})), "");
  const nlohmann::json report = inspect(path);
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["lines"], 2);
  EXPECT_EQ(report["squares"], 9);
}

}  // namespace
