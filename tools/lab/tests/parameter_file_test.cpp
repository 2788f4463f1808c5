// How quavel-lab reads its parameter file: checked against the format,
// with --as-read to take the program's own reading; while quavel itself
// goes on reading any file as it always has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab_process.h"
#include "support/encoding.h"
#include "support/known_runs.h"
#include "support/network_fixture.h"
#include "support/process.h"

namespace {

const std::string kTypical =
    "NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n";


// Returns the path as well as writing the file, because the lab's messages quote that path and the
// expected texts are built from it.
std::string file_with(const std::string& name, const std::string& content) {
  const std::string path = temp_path(name);
  write_file(path, content);
  return path;
}

// Builds the text from kParameterKeys, so every key in that table gets an entry, in the table's
// order.
std::string zeros() {
  std::string text;
  for (const ParameterKey& key : kParameterKeys) text += std::string(key.name) + " = 0\n";
  return text;
}

TEST(ParameterFile, BatchRefusesACommentLineAndTakesTheProgramsReadingWithAsRead) {
  const std::string odd = file_with("study.cfg", "# 6x6 study\n" + kTypical);
  const ProcessResult refused = run_lab({"batch", odd, "--seeds", "0..9", "--csv", "-"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.out, "");
  // rfind with position 0 can match only at the very start, so this tests that standard error
  // begins with the sentence.
  EXPECT_EQ(refused.err.rfind("quavel-lab: " + odd + " does not follow the parameter file's format:\n", 0), 0u)
      << refused.err;
  EXPECT_NE(refused.err.find("  " + odd + ":1: a comment line '# 6x6 study': the format has no comments\n"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(odd + ":2: the program reads NROW as 0, not 6"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("The program reads it as NROW 0, NCOLUMN 0, A 0, UTP 0, LTP 0, UMAX 0, UMIN 0, CHECKER 0, "
                             "CHECK_MAX 0; --as-read runs with that reading."),
            std::string::npos)
      << refused.err;

  // --as-read: the rows of a file that says 0 for every parameter, and the
  // summary says which parameters are not the bundled file's.
  const ProcessResult as_read = run_lab({"batch", odd, "--as-read", "--seeds", "0..9", "--csv", "-"});
  // The seeds must be the same as in the --as-read run, or the rows could not be compared as whole
  // text.
  const ProcessResult explicit_zeros = run_lab({"batch", file_with("zeros.cfg", zeros()), "--seeds", "0..9", "--csv", "-"});
  EXPECT_EQ(as_read.status, 0) << as_read.err;
  EXPECT_EQ(explicit_zeros.status, 0) << explicit_zeros.err;
  EXPECT_EQ(as_read.out, explicit_zeros.out);
  // The leading newline makes the match start at a row after the first line. Without this check,
  // two equally empty outputs would pass the comparison above.
  EXPECT_NE(as_read.out.find("\n0x0,0,0,0,"), std::string::npos) << as_read.out;
  // The rows take standard output here, so the summary is looked for on standard error. NROW and
  // NCOLUMN are missing from the list although they are 0 too: the heading shows them as board
  // 0x0. Seeds 0..9 include both ends, hence 10 runs.
  EXPECT_EQ(as_read.err.rfind("parameters unlike the bundled Quavel.cfg: A 0 (Quavel.cfg: 1), UTP 0 (Quavel.cfg: 3), "
                              "LTP 0 (Quavel.cfg: -3), UMAX 0 (Quavel.cfg: 10), UMIN 0 (Quavel.cfg: -10), CHECKER 0 "
                              "(Quavel.cfg: 10), CHECK_MAX 0 (Quavel.cfg: 2000)\nboard 0x0: 10 runs",
                              0),
            0u)
      << as_read.err;
}

TEST(ParameterFile, EveryCommandRefusesLinesThatBreakTheFormat) {
  struct Case {
    const char* name;
    std::string content;
    std::string finding;  // what standard error says of the line, after "FILE:"
  };
  auto replaced = [](const std::string& from, const std::string& to) {
    std::string text = kTypical;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"lowercase keys", replaced("NROW      = 6", "nrow = 6"), "1: 'nrow' is not a key: keys are written in capitals"},
      {"KEY: value", replaced("UTP       = 3", "UTP: 3"), "4: expected '=' after UTP, found ': 3'"},
      {"a leading space", " " + kTypical, "1: white space before the key"},
      {"a trailing comment", replaced("CHECKER   = 10", "CHECKER = 10   # every 10"),
       "8: text after the value of CHECKER: '   # every 10'"},
      {"trailing garbage", replaced("CHECK_MAX = 2000", "CHECK_MAX = 2000 sweeps"),
       "9: text after the value of CHECK_MAX: ' sweeps'"},
      {"a number past 32 bits", replaced("NROW      = 6", "NROW = 4294967302"),
       "1: NROW = 4294967302 is not a whole number in 32 bits (-2147483648 to 2147483647): the program reads it as 6"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--seed", "1"}, {"batch", "--seeds", "0..3"}, {"solve", "--from-seed", "0"}};
  for (const Case& c : cases) {
    const std::string path = file_with("odd.cfg", c.content);
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> arguments = {command[0], path};
      arguments.insert(arguments.end(), command.begin() + 1, command.end());
      const ProcessResult r = run_lab(arguments);
      EXPECT_EQ(r.status, 1) << c.name << ", " << command[0] << "\n" << r.err;
      EXPECT_EQ(r.out, "") << c.name << ", " << command[0];
      EXPECT_NE(r.err.find("\n  " + path + ":" + c.finding), std::string::npos)
          << c.name << ", " << command[0] << "\n" << r.err;
      arguments.push_back("--as-read");
      const ProcessResult taken = run_lab(arguments);
      EXPECT_EQ(taken.err.find("format"), std::string::npos) << c.name << ", " << command[0] << " --as-read\n"
                                                              << taken.err;
      // It ran on that reading: solve may find no tour in it (1) or no board (3).
      EXPECT_TRUE(taken.status == 0 || (command[0] == "solve" && (taken.status == 1 || taken.status == 3)))
          << c.name << ", " << command[0] << " --as-read: status " << taken.status << "\n" << taken.err;
    }
  }
}

TEST(ParameterFile, QuavelReadsOddFilesAsItAlwaysHas) {
  struct Case {
    const char* name;
    std::string content;
    std::string output;  // quavel's whole output, whatever the clock's seed
  };
  // The last case cuts the final character of kThreeSweeps before adding the comment, so that the
  // comment shares a line with the ninth value instead of starting a new one.
  const Case cases[] = {
      // Every entry fails after a comment line: all 0, as in a file of zeros.
      {"a comment line on top", "# 6x6 study\n" + kThreeSweeps, nothing_read_output()},
      {"a file of zeros", zeros(), nothing_read_output()},
      // Nothing after the ninth entry is read: the comment costs nothing.
      {"a comment after the last value", kThreeSweeps.substr(0, kThreeSweeps.size() - 1) + "   # three sweeps\n",
       three_sweeps_output()},
  };
  for (const Case& c : cases) {
    const std::string path = file_with("odd.cfg", c.content);
    // quavel is given no seed, so each expected output has to be one that does not depend on it.
    // The lab's run below is held to the same text with seed 7.
    const ProcessResult quavel = run_process({quavel_binary(), path});
    EXPECT_EQ(quavel.status, 0) << c.name;
    EXPECT_EQ(quavel.out, c.output) << c.name;
    // The lab's run of the program's reading prints the same.
    const ProcessResult lab = run_lab({"run", path, "--as-read", "--seed", "7"});
    EXPECT_EQ(lab.status, 0) << c.name << "\n" << lab.err;
    EXPECT_EQ(lab.out, c.output) << c.name;
  }
}

TEST(ParameterFile, AFileThatCannotBeReadSaysWhyWithStatusOne) {
  // The directory serves twice: as the parent of a file that was never created, and as a path that
  // exists but is no file.
  const std::string dir = make_temp_directory();
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir + "/absent.cfg", "No such file or directory"},
      {dir, "Is a directory"},
      // Endless bytes are not a parameter file: read up to a limit, not for ever.
      {"/dev/zero", "File too large"},
  };
  for (const Case& c : cases) {
    // solve is run with --as-read to show that the flag excuses a file's format, not a failure to
    // read it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"run", c.path, "--seed", "1"}, std::vector<std::string>{"batch", c.path, "--seeds", "0..3"},
          std::vector<std::string>{"solve", c.path, "--as-read"}}) {
      const ProcessResult r = run_lab(arguments);
      EXPECT_EQ(r.status, 1) << arguments[0] << " " << c.path << "\n" << r.err;
      EXPECT_EQ(r.out, "");
      // The whole of standard error is compared, so nothing may come before or after this one
      // line.
      EXPECT_EQ(r.err, "quavel-lab: cannot read the parameter file '" + c.path + "': " + c.reason + "\n");
    }
  }
}

TEST(ParameterFile, TheSummaryNamesOnlyParametersUnlikeTheBundledFile) {
  // The changes to p add up: the grid run at the end still has UTP 2, CHECK_MAX 500 and NROW 8 in
  // its file.
  Parameters p = typical_parameters();
  const ProcessResult bundled = run_lab({"batch", config_file(p), "--seeds", "0..3"});
  EXPECT_EQ(bundled.status, 0) << bundled.err;
  // Starting with the board heading means that no list of differing parameters was printed before
  // it.
  EXPECT_EQ(bundled.out.rfind("board 6x6: 4 runs", 0), 0u) << bundled.out;
  p.UTP = 2;
  p.CHECK_MAX = 500;
  p.NROW = 8;  // every heading names the board
  const ProcessResult other = run_lab({"batch", config_file(p), "--seeds", "0..3"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out.rfind("parameters unlike the bundled Quavel.cfg: UTP 2 (Quavel.cfg: 3), CHECK_MAX 500 "
                            "(Quavel.cfg: 2000)\nboard 8x6: 4 runs",
                            0),
            0u)
      << other.out;
  // A key the grid varies is named in each heading instead.
  const ProcessResult grid = run_lab({"batch", config_file(p), "--seeds", "0..3", "--set", "UTP=2,3"});
  EXPECT_EQ(grid.status, 0) << grid.err;
  // UTP is 2 in the file, unlike the bundled 3, yet it is left out of the list because --set
  // varies it. The UTP 2 in the heading is the first of the grid's values.
  EXPECT_EQ(grid.out.rfind("parameters unlike the bundled Quavel.cfg: CHECK_MAX 500 (Quavel.cfg: 2000)\nboard 8x6, UTP 2:",
                           0),
            0u)
      << grid.out;
}

}  // namespace
