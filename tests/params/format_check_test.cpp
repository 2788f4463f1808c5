// The format check of parameter files: which lines it names, and that a
// file it passes is read by the program exactly as it is written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "params/parameters.h"

namespace {

const std::string kTypical =
    "NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n";

// kTypical with line `line` (1-based) replaced by `text` (no line end).
std::string with_line(int line, const std::string& text) {
  // Reading line by line and putting each line end back keeps the other entries on their line
  // numbers. An empty `text` therefore leaves a blank line instead of removing one, and a `line`
  // outside 1 to 9 returns kTypical unchanged.
  std::istringstream in(kTypical);
  std::string result, each;
  for (int k = 1; std::getline(in, each); ++k) result += (k == line ? text : each) + "\n";
  return result;
}

// Lays the findings out one per row for failure messages. With no findings the result is empty;
// findings past the limit, counted in `more`, do not appear.
std::string describe(const ParameterCheck& check) {
  std::string text;
  for (const ParameterFinding& f : check.findings) text += "  " + std::to_string(f.line) + ": " + f.problem + "\n";
  return text;
}

// Each text goes through both the checker and the program's own reader: passing the check must
// also mean that the values stored are the ones written.
TEST(ParameterFormat, FilesInTheFormatPassAndReadAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    // Matched by position with kParameterKeys, so each case needs a value for every key; a shorter
    // list would be indexed past its end below.
    std::vector<int32_t> values;  // what the file says, in file order
  };
  const std::vector<int32_t> typical = {6, 6, 1, 3, -3, 10, -10, 10, 2000};
  // The smallest 32-bit value is written as -2147483647 - 1 because the literal 2147483648 does
  // not fit in an int before the minus sign applies.
  const Case cases[] = {
      {"the bundled layout", kTypical, typical},
      {"no padding, no final line end",
       "NROW=8\nNCOLUMN=10\nA=2\nUTP=+5\nLTP=-5\nUMAX=20\nUMIN=-20\nCHECKER=0\nCHECK_MAX=100", {8, 10, 2, 5, -5, 20, -20, 0, 100}},
      {"tabs, blank lines between and after, CR LF, a Ctrl-Z at the end",
       "NROW\t=\t6\r\n\r\nNCOLUMN = 6 \r\nA = 1\r\n  \t\r\nUTP = 3\r\nLTP = -3\r\nUMAX = 10\r\nUMIN = -10\r\n"
       "CHECKER = 10\r\nCHECK_MAX = 2000\r\n\r\n\x1a",
       typical},
      {"the ends of 32 bits, leading zeros",
       "NROW = 2147483647\nNCOLUMN = -2147483648\nA = 007\nUTP = -0\nLTP = +0\nUMAX = 1\nUMIN = 0\nCHECKER = 1\n"
       "CHECK_MAX = 1\n",
       {2147483647, -2147483647 - 1, 7, 0, 0, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const ParameterCheck check = check_parameter_file(c.text);
    EXPECT_TRUE(check.findings.empty()) << c.name << "\n" << describe(check);
    const Parameters read = parse_parameters(c.text);
    // `field` is a pointer to a member of Parameters, which lets one loop compare every entry and
    // name the key that differs.
    for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
      EXPECT_EQ(read.*kParameterKeys[k].field, c.values[k]) << c.name << ": " << kParameterKeys[k].name;
    }
  }
}

TEST(ParameterFormat, NamesEachLineThatBreaksTheFormat) {
  struct Case {
    const char* name;
    std::string text;
    // The first findings: each one's line and words of its problem, in
    // order; then how many findings there are in all.
    std::vector<std::pair<int64_t, std::string>> findings;
    // Counts findings the case does not spell out, so an extra or lost follow-on finding fails the
    // test even when the listed ones match.
    size_t total;
  };
  // A line that throws the program's reading off leaves every later entry
  // read as 0: each of those is named with the value the program reads.
  const std::string comment_inside = "NROW = 6\nNCOLUMN = 6\nA = 1\n; trip points\nUTP = 3\nLTP = -3\nUMAX = 10\n"
                                     "UMIN = -10\nCHECKER = 10\nCHECK_MAX = 2000\n";
  const Case cases[] = {
      {"a comment on top", "# 6x6 study\n" + kTypical,
       {{1, "a comment line '# 6x6 study': the format has no comments"}, {2, "the program reads NROW as 0, not 6"},
        {3, "the program reads NCOLUMN as 0, not 6"}},
       10},
      {"a comment between entries", comment_inside,
       {{4, "a comment line '; trip points'"}, {5, "the program reads UTP as 0, not 3"}}, 7},
      {"lowercase keys", with_line(1, "nrow = 6"),
       {{1, "'nrow' is not a key: keys are written in capitals, NROW"}, {2, "the program reads NCOLUMN as 0, not 6"}},
       9},
      {"KEY: value", with_line(3, "A: 1"), {{3, "expected '=' after A, found ': 1'"}, {4, "reads UTP as 0, not 3"}}, 7},
      {"a leading space on the first line", " " + kTypical,
       {{1, "white space before the key"}, {2, "the program reads NCOLUMN as 0, not 6"}}, 9},
      // After the first line the program skips the space; the format still refuses it.
      {"a leading space further down", with_line(5, "  LTP = -3"), {{5, "white space before the key"}}, 1},
      {"a trailing comment", with_line(8, "CHECKER   = 10   # every 10"),
       {{8, "text after the value of CHECKER: '   # every 10'"}, {9, "the program reads CHECK_MAX as 0, not 2000"}},
       2},
      {"trailing garbage on the last entry", with_line(9, "CHECK_MAX = 2000x"),
       {{9, "text after the value of CHECK_MAX: 'x'"}}, 1},
      {"a value past 32 bits", with_line(1, "NROW = 4294967302"),
       {{1, "NROW = 4294967302 is not a whole number in 32 bits (-2147483648 to 2147483647): the program reads it "
            "as 6"}},
       1},
      {"a sign apart from its digits", with_line(5, "LTP = - 3"),
       {{5, "expected a whole number after 'LTP =', found '- 3'"}, {6, "reads UMAX as 0, not 10"},
        {7, "reads UMIN as 0, not -10"}, {8, "reads CHECKER as 0, not 10"}, {9, "reads CHECK_MAX as 0, not 2000"}},
       5},
      {"a blank line first", "\n" + kTypical,
       {{1, "a blank line before the first entry"}, {2, "the program reads NROW as 0, not 6"}}, 10},
      {"an entry left out", with_line(4, ""), {{5, "LTP where UTP belongs"}}, 1},
      {"entries swapped", "NCOLUMN = 6\nNROW = 6\n" + kTypical.substr(kTypical.find("A ")),
       {{1, "NCOLUMN where NROW belongs"}, {2, "NROW a second time"}, {3, "the program reads A as 0, not 1"}}, 9},
      {"an unknown key", with_line(3, "GAIN = 1"),
       {{3, "'GAIN' is not a key (the keys are NROW, NCOLUMN, A, UTP, LTP, UMAX, UMIN, CHECKER and CHECK_MAX)"},
        {4, "UTP where A belongs"}, {5, "the program reads LTP as 0, not -3"}},
       7},
      {"a tenth entry", kTypical + "NROW = 8\n", {{10, "an entry after the last one, CHECK_MAX"}}, 1},
      {"text after the entries", kTypical + "\nend\n", {{11, "text after the last entry, which the program does "
                                                             "not read: 'end'"}}, 1},
      {"the file ends early", "NROW = 6\nNCOLUMN = 6\n",
       {{2, "the file ends without A (the program reads 0), UTP (the program reads 0),"}}, 1},
      {"an empty file", "", {{1, "the file ends without NROW (the program reads 0)"}}, 1},
      {"a lone carriage return",
       "NROW = 6\rNCOLUMN = 6\nA = 1\nUTP = 3\nLTP = -3\nUMAX = 10\nUMIN = -10\nCHECKER = 10\nCHECK_MAX = 2000\n",
       {{1, "a carriage return without a line feed"}}, 1},
      {"text after Ctrl-Z", kTypical + "\x1aNROW = 9\n", {{10, "text after a Ctrl-Z byte"}}, 1},
      {"a byte-order mark", "\xef\xbb\xbf" + kTypical,
       {{1, "a byte-order mark before the key"}, {2, "the program reads NCOLUMN as 0, not 6"}}, 9},
      {"control bytes are shown escaped", with_line(2, "NCOLUMN = 6\x01"),
       {{2, "text after the value of NCOLUMN: '\\x01'"}, {3, "the program reads A as 0, not 1"}}, 8},
  };
  for (const Case& c : cases) {
    const ParameterCheck check = check_parameter_file(c.text);
    // Only an EXPECT, so that when the count is wrong the listed findings are still compared and
    // the message shows the whole list.
    EXPECT_EQ(check.findings.size(), c.total) << c.name << "\n" << describe(check);
    // Has to be an ASSERT: the loop below indexes check.findings by the case's own list and would
    // run past the end of a shorter one.
    ASSERT_GE(check.findings.size(), c.findings.size()) << c.name << "\n" << describe(check);
    for (size_t k = 0; k < c.findings.size(); ++k) {
      EXPECT_EQ(check.findings[k].line, c.findings[k].first) << c.name << "\n" << describe(check);
      // Looks for the words anywhere in the problem text, so a case can quote just the part it is
      // about, such as 'reads UTP as 0, not 3' without 'the program' in front.
      EXPECT_NE(check.findings[k].problem.find(c.findings[k].second), std::string::npos)
          << c.name << ": expected '" << c.findings[k].second << "'\n" << describe(check);
    }
    // Nothing may be cut off here, otherwise `total` would be measuring the limit and not the
    // file.
    EXPECT_EQ(check.more, 0) << c.name;
  }
}

TEST(ParameterFormat, ListsAtMostTheLimitAndCountsTheRest) {
  std::string text = kTypical;
  for (int k = 0; k < 100; ++k) text += "# note\n";
  const ParameterCheck check = check_parameter_file(text);
  // Stops the test on a wrong size, since front() on an empty list is undefined.
  ASSERT_EQ(check.findings.size(), kParameterFindingLimit);
  EXPECT_EQ(check.findings.front().line, 10);
  EXPECT_EQ(check.more, static_cast<int64_t>(100 - kParameterFindingLimit));
}

// The file cmake --install ships, and the sample files of the fuzzer's
// corpus that are meant to be plain, follow the format; the deliberately
// odd ones do not.
TEST(ParameterFormat, TheBundledAndSampleFiles) {
  struct Case {
    const char* path;
    bool follows;
  };
  const Case cases[] = {
      {"Quavel.cfg", true},
      {"fuzz/corpus/typical.cfg", true},
      {"fuzz/corpus/unpadded.cfg", true},
      {"fuzz/corpus/crlf_ctrl_z.cfg", true},
      {"fuzz/corpus/broken.cfg", false},
      {"fuzz/corpus/limits.cfg", false},
      {"fuzz/corpus/one_line.cfg", false},
      {"fuzz/corpus/wrapping_board.cfg", false},
  };
  for (const Case& c : cases) {
    // Binary mode hands over the bytes as stored, so the CR LF pairs and the Ctrl-Z of a sample
    // reach the check on any platform.
    std::ifstream file(std::string(QUAVEL_SOURCE_DIR) + "/" + c.path, std::ios::binary);
    // Without this, a sample that could not be opened would be checked as empty text. That has a
    // finding, so the cases expected to fail the format would pass for the wrong reason.
    ASSERT_TRUE(file) << c.path;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const ParameterCheck check = check_parameter_file(bytes.str());
    EXPECT_EQ(check.findings.empty(), c.follows) << c.path << "\n" << describe(check);
  }
  // Ties the values built into the program to the shipped file, so that changing one without the
  // other fails here. The file is known to open, as the first case above asserts it.
  const Parameters bundled = bundled_parameters();
  std::ifstream file(std::string(QUAVEL_SOURCE_DIR) + "/Quavel.cfg", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const Parameters read = parse_parameters(bytes.str());
  for (const ParameterKey& key : kParameterKeys) EXPECT_EQ(read.*key.field, bundled.*key.field) << key.name;
  // N is not an entry of the file and has no key, so the loop over kParameterKeys does not cover
  // it.
  EXPECT_EQ(read.N, bundled.N);
}

}  // namespace
