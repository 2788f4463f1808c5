// Output that does not arrive is a failure: every subcommand says so on
// standard error and ends with status 1, whatever swallowed it.
#include <gtest/gtest.h>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

// Every output, on standard output or in a file, names the system's
// reason when it is lost, in the same words.
TEST(LostOutput, EveryOutputSaysWhy) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::vector<std::string>> on_standard_output = {
      {"run", config, "--seed", "3"},
      {"run", config, "--seed", "0", "--dump", "V"},
      {"solve", config, "--from-seed", "0"},
      {"solve", config, "--from-seed", "3", "--join"},
      {"batch", config, "--seeds", "0..9"},
      {"batch", config, "--seeds", "0..9", "--csv", "-"},
      {"batch", config, "--seeds", "0..9", "--json"},
  };
  struct Sink {
    LostOutput sink;
    const char* reason;  // what the message must give as the cause
  };
  const Sink sinks[] = {{LostOutput::kFullDisk, ": No space left on device\n"},
                        {LostOutput::kClosed, ": Bad file descriptor\n"},
                        {LostOutput::kReaderGone, ": Broken pipe\n"}};
  for (const std::vector<std::string>& command : on_standard_output) {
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
  // A reader that takes the first line and goes, as `| head -n 1` does:
  // the rows after it are lost, and the message says why.
  const ProcessResult head = run_lab_losing_output({"batch", config, "--seeds", "0..9999", "--csv", "-"},
                                                   LostOutput::kReaderLeaves);
  EXPECT_EQ(head.signal, 0);
  EXPECT_EQ(head.status, 1) << head.err;
  EXPECT_NE(head.err.find("quavel-lab: cannot write standard output: Broken pipe\n"), std::string::npos) << head.err;

  // Files, named /dev/fd/3 and lost there, standard output being fine.
  const std::vector<std::vector<std::string>> to_a_file = {
      {"run", config, "--seed", "3", "--svg"},
      {"run", config, "--seed", "3", "--html"},
      {"run", config, "--seed", "3", "--trace"},
      {"run", config, "--seed", "3", "--chosen-counts"},
      {"solve", config, "--from-seed", "0", "--svg"},
      {"solve", config, "--from-seed", "3", "--join", "--svg"},
      {"batch", config, "--seeds", "0..9", "--csv"},
  };
  for (std::vector<std::string> command : to_a_file) {
    command.push_back("/dev/fd/3");
    std::string shown;
    for (const std::string& a : command) shown += " " + a;
    for (const Sink& s : {sinks[0], sinks[2]}) {
      const ProcessResult r = run_lab_losing_output(command, s.sink, LostStream::kDescriptor3);
      EXPECT_EQ(r.signal, 0) << shown << ", " << lost_output_name(s.sink);
      EXPECT_EQ(r.status, 1) << shown << ", " << lost_output_name(s.sink) << "\n" << r.err;
      EXPECT_NE(r.err.find("quavel-lab: cannot write /dev/fd/3" + std::string(s.reason)), std::string::npos)
          << shown << ", " << lost_output_name(s.sink) << "\n" << r.err;
    }
  }
}

// A file that cannot be written to its end (here past the file size limit)
// is reported with the reason, leaves no temporary file, and the file of
// an earlier run stays as it was.
TEST(LostOutput, AFileCutShortLeavesTheOldOneWhole) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "3", "--svg"},
      {"run", config, "--seed", "3", "--html"},
      {"run", config, "--seed", "3", "--trace"},
      {"run", config, "--seed", "3", "--chosen-counts"},
      {"solve", config, "--from-seed", "0", "--svg"},
      {"batch", config, "--seeds", "0..9", "--csv"},
  };
  ProcessOptions limited;
  limited.file_size_limit = 64;  // less than any of the outputs
  for (std::vector<std::string> command : commands) {
    const std::string folder = temp_path("");
    const std::string path = folder + "out";
    write_file(path, "the earlier run's\n");
    command.push_back(path);
    std::string shown;
    for (const std::string& a : command) shown += " " + a;
    const ProcessResult r = run_lab(command, limited);
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find("quavel-lab: cannot write " + path + ": File too large\n"), std::string::npos)
        << shown << "\n" << r.err;
    EXPECT_EQ(read_file(path), "the earlier run's\n") << shown;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out"}) << shown;
  }
}

// A batch whose rows cannot go out stops instead of running every seed: all
// seeds would take days.
TEST(LostOutput, ABatchStopsWhenItsRowsCannotBeWritten) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> all_seeds = {"batch", config, "--seeds", "0..4294967295", "--threads", "2"};
  for (LostOutput sink : {LostOutput::kFullDisk, LostOutput::kReaderGone, LostOutput::kReaderLeaves}) {
    std::vector<std::string> arguments = all_seeds;
    arguments.insert(arguments.end(), {"--csv", "-"});
    const ProcessResult r = run_lab_losing_output(arguments, sink);
    EXPECT_EQ(r.signal, 0) << lost_output_name(sink);
    EXPECT_EQ(r.status, 1) << lost_output_name(sink);
    EXPECT_NE(r.err.find(std::string("quavel-lab: cannot write standard output: ") +
                         (sink == LostOutput::kFullDisk ? "No space left on device" : "Broken pipe")),
              std::string::npos)
        << r.err;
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
