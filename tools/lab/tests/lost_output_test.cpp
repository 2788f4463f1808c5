// Output that does not arrive is a failure: every subcommand says so on
// standard error and ends with status 1, whatever swallowed it.
#include <gtest/gtest.h>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

TEST(LostOutput, EverySubcommandReportsIt) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "3"},
      {"run", config, "--seed", "0", "--dump", "V"},
      {"solve", config, "--from-seed", "0"},
      {"batch", config, "--seeds", "0..9"},
      {"batch", config, "--seeds", "0..9", "--csv", "-"},
      {"batch", config, "--seeds", "0..9", "--json"},
  };
  struct Sink {
    LostOutput sink;
    const char* reason;  // what the message must give as the cause
  };
  const Sink sinks[] = {{LostOutput::kFullDisk, ": No space left on device"},
                        {LostOutput::kClosed, ": Bad file descriptor"},
                        {LostOutput::kReaderGone, ""}};
  for (const std::vector<std::string>& command : commands) {
    std::string shown;
    for (const std::string& a : command) shown += " " + a;
    for (const Sink& s : sinks) {
      const ProcessResult r = run_lab_losing_output(command, s.sink);
      EXPECT_EQ(r.signal, 0) << shown << ", " << lost_output_name(s.sink);
      EXPECT_EQ(r.status, 1) << shown << ", " << lost_output_name(s.sink) << "\n" << r.err;
      EXPECT_NE(r.err.find("quavel-lab: cannot write standard output" + std::string(s.reason)), std::string::npos)
          << shown << ", " << lost_output_name(s.sink) << "\n" << r.err;
    }
  }
}

// A batch whose rows cannot go out stops instead of running every seed: all
// seeds would take days.
TEST(LostOutput, ABatchStopsWhenItsRowsCannotBeWritten) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> all_seeds = {"batch", config, "--seeds", "0..4294967295", "--threads", "2"};
  for (LostOutput sink : {LostOutput::kFullDisk, LostOutput::kReaderGone}) {
    std::vector<std::string> arguments = all_seeds;
    arguments.insert(arguments.end(), {"--csv", "-"});
    const ProcessResult r = run_lab_losing_output(arguments, sink);
    EXPECT_EQ(r.signal, 0) << lost_output_name(sink);
    EXPECT_EQ(r.status, 1) << lost_output_name(sink);
    EXPECT_NE(r.err.find("quavel-lab: cannot write standard output"), std::string::npos) << r.err;
  }
  std::vector<std::string> to_file = all_seeds;
  to_file.insert(to_file.end(), {"--csv", "/dev/full"});
  const ProcessResult r = run_lab(to_file);
  EXPECT_EQ(r.status, 1);
  // The reason of the write that failed mid-batch, not only that one did.
  EXPECT_NE(r.err.find("quavel-lab: cannot write /dev/full: No space left on device"), std::string::npos) << r.err;
}

// With standard output closed, a file the lab opens must not take its
// descriptor and receive what was meant for standard output.
TEST(LostOutput, FilesKeepTheirOwnContentWhenStandardOutputIsClosed) {
  const std::string config = config_file(typical_parameters());
  const std::string expected_csv = run_lab({"batch", config, "--seeds", "0..9", "--csv", "-"}).out;
  ASSERT_NE(expected_csv, "");
  const std::string csv = temp_path("runs.csv");
  const ProcessResult batch = run_lab_losing_output({"batch", config, "--seeds", "0..9", "--csv", csv}, LostOutput::kClosed);
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_EQ(read_file(csv), expected_csv);

  // run reports the lost text before it draws: no picture, and nothing of
  // the run's text in a file.
  const std::string svg = temp_path("run.svg");
  const ProcessResult run = run_lab_losing_output({"run", config, "--seed", "3", "--svg", svg}, LostOutput::kClosed);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(read_file(svg), "");
}

TEST(LostOutput, OutputFilesAreCheckedBeforeTheRun) {
  const std::string config = config_file(typical_parameters());
  const std::string folder = temp_path("");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"run", config, "--seed", "3", "--svg", "/nonexistent/x.svg"},
       "cannot write /nonexistent/x.svg: the folder /nonexistent does not exist"},
      {{"solve", config, "--from-seed", "0", "--svg", "/nonexistent/x.svg"},
       "cannot write /nonexistent/x.svg: the folder /nonexistent does not exist"},
      {{"run", config, "--seed", "3", "--svg", folder}, "it is a folder"},
      {{"batch", config, "--seeds", "0..1", "--csv", "/nonexistent/x.csv"},
       "cannot write /nonexistent/x.csv: the folder /nonexistent does not exist"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_lab(c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments[0] << " " << c.message;
    // Refused at once: no seed line, no run text, no summary.
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err.rfind("quavel-lab: cannot write ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("seed"), std::string::npos) << "the run started:\n" << r.err;
  }
  // Written in the end, a file that fails is still reported.
  const ProcessResult full = run_lab({"run", config, "--seed", "3", "--svg", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << full.err;
  const ProcessResult csv_full = run_lab({"batch", config, "--seeds", "0..1", "--csv", "/dev/full"});
  EXPECT_EQ(csv_full.status, 1);
  EXPECT_NE(csv_full.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << csv_full.err;
}

}  // namespace
