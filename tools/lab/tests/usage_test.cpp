// How quavel-lab answers bad usage, --help and --version.
#include <gtest/gtest.h>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

// (A parameter file that cannot be read is a failure, status 1, with the
// system's reason: parameter_file_test.cpp.)
TEST(Usage, BadUsageEndsWithStatusTwoAndAMessage) {
  const std::string config = config_file(typical_parameters());
  struct Case {
    std::vector<std::string> arguments;
    const char* message;  // a part of what standard error must say
  };
  const Case cases[] = {
      {{}, "subcommand"},
      {{"frobnicate", config}, "unknown subcommand 'frobnicate'"},
      {{"run", config, "--frob"}, "--frob"},
      {{"run"}, "CONFIG"},
      {{"run", config, "--seed", "-1"}, "bad seed '-1'"},
      {{"run", config, "--seed", "4294967296"}, "bad seed '4294967296'"},
      {{"run", config, "--dump", "W"}, "W"},
      {{"run", config, "--board", "0x8"}, "bad board '0x8'"},
      {{"batch", config}, "--seeds"},
      {{"batch", config, "--seeds", "9..0"}, "bad seed range '9..0'"},
      {{"batch", config, "--seeds", "0-9"}, "bad seed range '0-9'"},
      {{"batch", config, "--seeds", "0..9", "--board", "8"}, "bad board '8'"},
      {{"batch", config, "--seeds", "0..9", "--board", "6x6", "--board", "ax8"}, "bad board 'ax8'"},
      {{"batch", config, "--seeds", "0..9", "--threads", "-1"}, "--threads"},
      {{"batch", config, "--seeds", "0..9", "--csv", "-", "--json"}, "standard output"},
      {{"batch", config, "--seeds", "0..9", "--set", "UTPX=1"}, "unknown key 'UTPX'"},
      {{"batch", config, "--seeds", "0..9", "--set", "UTP="}, "no values"},
      {{"batch", config, "--seeds", "0..9", "--set", "LTP=-1..-5:1"}, "never goes from -1 to -5"},
      {{"batch", config, "--seeds", "0..9", "--set", "CHECKER=5..50:0"}, "the step is 0"},
      {{"batch", config, "--seeds", "0..9", "--set", "UTP=1", "--set", "UTP=2"}, "UTP is set twice"},
      {{"batch", config, "--seeds", "0..9", "--board", "6x6", "--set", "NROW=6,8"}, "--board"},
      {{"batch", config, "--seeds", "0..9", "--set", "NROW=50000", "--set", "NCOLUMN=50000"}, "2147483647 squares"},
      {{"batch", config, "--seeds", "0..9", "--set", "UTP=1..40", "--set", "LTP=-30..-1"},
       "the grid has 1200 combinations; give --large-grid"},
      {{"batch", config, "--seeds", "0..9", "--set", "UTP=1..500", "--board", "6x6", "--board", "8x8", "--board",
        "6x8"},
       "the grid has 1500 combinations"},
      // Counts past 64 bits are named as they are, never wrapped.
      {{"batch", config, "--seeds", "0..9", "--set", "UTP=1..1000", "--set", "LTP=1..1000", "--set", "UMAX=1..1000",
        "--set", "UMIN=1..1000", "--set", "A=1..1000", "--set", "CHECKER=1..1000", "--set", "CHECK_MAX=1..1000"},
       "the grid has 1000000000000000000000 combinations; give --large-grid"},
      {{"batch", config, "--seeds", "0..4294967295", "--set", "UTP=0..9999999", "--set", "LTP=0..9999999",
        "--large-grid", "--part", "1/4611686018427387904"},
       "the study has 429496729600000000000000 runs (4294967296 seeds x 100000000000000 combinations), more than "
       "the 18446744073709551615 a batch can count"},
      {{"batch", config, "--seeds", "0..9", "--part", "0/3"}, "bad --part '0/3'"},
      {{"batch", config, "--seeds", "0..9", "--part", "4/3"}, "bad --part '4/3'"},
      {{"batch", config, "--seeds", "0..9", "--part", "1/"}, "bad --part '1/'"},
      {{"solve", config, "--max-runs", "0"}, "--max-runs"},
      {{"solve", config, "--from-seed", "x"}, "bad seed 'x'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += " " + a;
    const ProcessResult r = run_lab(c.arguments);
    EXPECT_EQ(r.status, 2) << "quavel-lab" << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << "quavel-lab" << shown;
    EXPECT_EQ(r.err.rfind("quavel-lab: ", 0), 0u) << "quavel-lab" << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "quavel-lab" << shown << "\n" << r.err;
    // The help to read is the subcommand's, when one was named.
    const bool named = !c.arguments.empty() && (c.arguments[0] == "run" || c.arguments[0] == "batch" ||
                                               c.arguments[0] == "hunt" || c.arguments[0] == "solve");
    const std::string help = named ? "quavel-lab " + c.arguments[0] + " --help" : "quavel-lab --help";
    const std::string last = "\nRun '" + help + "' for usage.\n";
    EXPECT_TRUE(r.err.ends_with(last)) << "quavel-lab" << shown << "\n" << r.err;
  }
}

// A name that is not the lab's, as an option or a subcommand, is said to
// be so before anything else (not "--seeds is required" for a mistyped
// --seeds), with the names it most likely meant.
TEST(Usage, AMistypedNameIsNamedWithWhatWasMeant) {
  const std::string config = config_file(typical_parameters());
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // the whole first line, after "quavel-lab: "
    std::string help;     // the command whose help the second line names
  };
  const Case cases[] = {
      {{"batch", config, "--seed", "3"},
       "'--seed' is not an option of batch (it is an option of run); did you mean '--seeds'?", "quavel-lab batch"},
      {{"run", config, "--seeds", "0..3"},
       "'--seeds' is not an option of run (it is an option of batch); did you mean '--seed'?", "quavel-lab run"},
      {{"run", config, "--max-runs", "3"}, "'--max-runs' is not an option of run (it is an option of hunt and solve)",
       "quavel-lab run"},
      {{"batch", config, "--seeds", "0..3", "--se", "x"},
       "'--se' is not an option of batch; did you mean '--seeds' or '--set'?", "quavel-lab batch"},
      {{"batch", config, "--seeds", "0..3", "--lareg-grid"},
       "'--lareg-grid' is not an option of batch; did you mean '--large-grid'?", "quavel-lab batch"},
      {{"batch", config, "--seeds=0..3", "--tread=2"}, "'--tread' is not an option of batch; did you mean '--threads'?",
       "quavel-lab batch"},
      {{"solve", config, "--from-seed", "-1", "--svgg", "x.svg"},
       "'--svgg' is not an option of solve; did you mean '--svg'?", "quavel-lab solve"},
      {{"run", config, "--frob"}, "'--frob' is not an option of run", "quavel-lab run"},
      {{"bach", config}, "unknown subcommand 'bach' (there are run, batch, hunt and solve); did you mean 'batch'?",
       "quavel-lab"},
      {{"slove", config}, "unknown subcommand 'slove' (there are run, batch, hunt and solve); did you mean 'solve'?",
       "quavel-lab"},
      {{"--verison"}, "'--verison' is not an option of quavel-lab; did you mean '--version'?", "quavel-lab"},
      {{"--vers", "batch", config}, "'--vers' is not an option of quavel-lab; did you mean '--version'?", "quavel-lab"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += " " + a;
    const ProcessResult r = run_lab(c.arguments);
    EXPECT_EQ(r.status, 2) << "quavel-lab" << shown;
    EXPECT_EQ(r.out, "") << "quavel-lab" << shown;
    EXPECT_EQ(r.err, "quavel-lab: " + c.message + "\nRun '" + c.help + " --help' for usage.\n") << "quavel-lab" << shown;
  }
}

// --large-grid is named where it helps: for a list of too many values, not
// for a mistake in writing one.
TEST(Usage, GridErrorsNameLargeGridOnlyForTooManyValues) {
  const std::string config = config_file(typical_parameters());
  struct Case {
    std::string set;
    bool names_large_grid;
  };
  // Only the first list is well formed and merely too long: 1..2000 gives 2000 values, over the
  // limit of 1000. The others fail on a bad number, an unknown key, a repeated value, a zero step
  // and an empty list.
  const Case cases[] = {
      {"UTP=1..2000", true},  {"UTP=x", false},       {"UTPX=1", false},
      {"UTP=1,1", false},     {"UTP=1..5:0", false},  {"UTP=", false},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_lab({"batch", config, "--seeds", "0..9", "--set", c.set});
    EXPECT_EQ(r.status, 2) << c.set << "\n" << r.err;
    EXPECT_EQ(r.err.find("--large-grid") != std::string::npos, c.names_large_grid) << c.set << "\n" << r.err;
  }
  const ProcessResult many = run_lab({"batch", config, "--seeds", "0..9", "--set", "UTP=1..2000"});
  EXPECT_NE(many.err.find("more than 1000 values (--large-grid allows more)"), std::string::npos) << many.err;
}

TEST(Usage, HelpAndVersion) {
  const ProcessResult help = run_lab({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"run", "batch", "hunt", "solve", "Exit status", "  1  a parameter file that cannot be read", "out of memory", "  3  solve or hunt: the board has no closed tour",
                           "10x6 is 10 squares wide (the parameter\nNROW"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  for (const char* command : {"run", "batch", "hunt", "solve"}) {
    const ProcessResult command_help = run_lab({command, "--help"});
    EXPECT_NE(command_help.out.find("--board WIDTHxHEIGHT"), std::string::npos) << command << "\n" << command_help.out;
    EXPECT_NE(command_help.out.find("--as-read"), std::string::npos) << command << "\n" << command_help.out;
  }
  const ProcessResult batch_help = run_lab({"batch", "--help"});
  EXPECT_EQ(batch_help.status, 0);
  for (const char* option : {"--seeds", "--board", "--set", "--large-grid", "--part", "--threads", "--csv", "--no-header", "--json"}) {
    EXPECT_NE(batch_help.out.find(option), std::string::npos) << option;
  }
  const ProcessResult version = run_lab({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quavel-lab ", 0), 0u) << version.out;
  const ProcessResult short_version = run_lab({"-V"});
  EXPECT_EQ(short_version.status, 0) << short_version.err;
  EXPECT_EQ(short_version.out, version.out);
  EXPECT_EQ(short_version.err, "");
}

TEST(Usage, UnwritableOutputFilesFailWithStatusOne) {
  // The command lines below are valid, so the status must be 1, a failure, and not the 2 of bad
  // usage. The test relies on /nonexistent being absent from the machine: a file cannot be created
  // in a directory that does not exist.
  const std::string config = config_file(typical_parameters());
  const ProcessResult csv = run_lab({"batch", config, "--seeds", "0..1", "--csv", "/nonexistent/x.csv"});
  EXPECT_EQ(csv.status, 1);
  EXPECT_NE(csv.err.find("cannot write /nonexistent/x.csv"), std::string::npos) << csv.err;
  // Seed 3 with these parameters ends with status 0 in svg_test.cpp, where the picture can be
  // written, so the 1 here comes from the path.
  const ProcessResult svg = run_lab({"run", config, "--seed", "3", "--svg", "/nonexistent/x.svg"});
  EXPECT_EQ(svg.status, 1);
  EXPECT_NE(svg.err.find("cannot write /nonexistent/x.svg"), std::string::npos) << svg.err;
  const ProcessResult html = run_lab({"run", config, "--seed", "3", "--html", "/nonexistent/x.html"});
  EXPECT_EQ(html.status, 1);
  EXPECT_NE(html.err.find("cannot write /nonexistent/x.html"), std::string::npos) << html.err;
  const ProcessResult counts = run_lab({"run", config, "--seed", "3", "--chosen-counts", "/nonexistent/c.txt"});
  EXPECT_EQ(counts.status, 1);
  EXPECT_NE(counts.err.find("cannot write /nonexistent/c.txt"), std::string::npos) << counts.err;
}

}  // namespace
