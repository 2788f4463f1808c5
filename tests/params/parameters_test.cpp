/*
 * Checks how parameter text becomes numbers, first from strings through parse_parameters, then
 * from files, a directory and a FIFO through load_parameters. The string cases copy the result
 * into a plain struct and compare it as one line of text. load_parameters returns 0 or 1 and
 * leaves its values in this_run().parameters, which outlives a single test. The load tests
 * therefore put known values there first, so that a stale result cannot pass for a fresh one.
 */
#include "params/parameters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process.h"
#include "control/run.h"

namespace {

// The declaration order is the order of the numbers in every expected row below, with N, the
// product of NROW and NCOLUMN, last.
struct Fields {
  int32_t NROW, NCOLUMN, A, UTP, LTP, UMAX, UMIN, CHECKER, CHECK_MAX, N;
};

// Filled by position: swapping two members in Fields without swapping them here would compare the
// wrong values, since they share one type.
Fields fields_of(const Parameters& p) {
  return {p.NROW, p.NCOLUMN, p.A, p.UTP, p.LTP, p.UMAX, p.UMIN, p.CHECKER, p.CHECK_MAX, p.N};
}

// Joining all ten values into one string makes a failed case print the complete row on both sides,
// with a single comparison.
std::string describe(const Fields& f) {
  return std::to_string(f.NROW) + " " + std::to_string(f.NCOLUMN) + " " + std::to_string(f.A) + " " +
         std::to_string(f.UTP) + " " + std::to_string(f.LTP) + " " + std::to_string(f.UMAX) + " " +
         std::to_string(f.UMIN) + " " + std::to_string(f.CHECKER) + " " + std::to_string(f.CHECK_MAX) +
         " N=" + std::to_string(f.N);
}

const std::string kTypical =
    "NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\n"
    "UMAX      = 10\nUMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n";
constexpr Fields kTypicalFields = {6, 6, 1, 3, -3, 10, -10, 10, 2000, 36};
constexpr Fields kZero = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Entries that the text leaves out or that cannot be read are expected as 0, since parsing starts
// from zeros.
struct ReaderCase {
  const char* name;
  std::string text;
  Fields expected;
};

// Worked numbers: 4294967299 is 2^32 + 3 and reads as 3, -4294967295 reads as 1, and
// 18446744073709551621 is 2^64 + 5 and reads as 5. N wraps in the same way: 65536 * 65537 is 2^32
// + 65536, which leaves 65536.
TEST(ParameterReader, ReadsTextAsTheConsoleReaderDoes) {
  // A failed key keeps what it matched. Reading 'NCOLUMN' as NROW uses up the N and stops at C, so
  // NCOLUMN can no longer match and all values stay 0; 'A' shares no letter with NCOLUMN, so
  // nothing is lost and A still reads. Byte 26 is joined to the following text with + because a
  // hex escape takes in every hex digit after it, as in '\x1a' before 'A' or '5'.
  const ReaderCase cases[] = {
      {"padded", kTypical, kTypicalFields},
      {"unpadded", "NROW=6\nNCOLUMN=6\nA=1\nUTP=3\nLTP=-3\nUMAX=10\nUMIN=-10\nCHECKER=10\nCHECK_MAX=2000", kTypicalFields},
      {"all on one line, tabs",
       "NROW\t=\t6 NCOLUMN = 6\tA = 1 UTP = 3 LTP = -3 UMAX = 10 UMIN = -10 CHECKER = 10 CHECK_MAX = 2000",
       kTypicalFields},
      {"blank lines between entries",
       "NROW = 6\n\n\nNCOLUMN = 6\n \t\nA = 1\nUTP = 3\nLTP = -3\nUMAX = 10\nUMIN = -10\nCHECKER = 10\nCHECK_MAX = 2000\n",
       kTypicalFields},
      {"value on the next line", "NROW =\n6\nNCOLUMN\n=\n7\n", {6, 7, 0, 0, 0, 0, 0, 0, 0, 42}},
      {"CRLF line ends", "NROW = 3\r\nNCOLUMN = 4\r\nA = 2\r\n", {3, 4, 2, 0, 0, 0, 0, 0, 0, 12}},
      {"lone CR is white space", "NROW = 3\rNCOLUMN = 4\r", {3, 4, 0, 0, 0, 0, 0, 0, 0, 12}},
      {"vertical tab and form feed are white space", "NROW =\v3\fNCOLUMN = 4", {3, 4, 0, 0, 0, 0, 0, 0, 0, 12}},
      {"byte 26 ends the content", std::string("NROW = 3\nNCOLUMN = 4\n\x1a") + "A = 9\n", {3, 4, 0, 0, 0, 0, 0, 0, 0, 12}},
      {"byte 26 inside a number", std::string("NROW = 3\nNCOLUMN = 4\x1a") + "5\n", {3, 4, 0, 0, 0, 0, 0, 0, 0, 12}},
      {"leading blank line", "\n" + kTypical, kZero},
      {"leading space", " " + kTypical, kZero},
      {"entries out of order", "NCOLUMN = 6\nNROW = 6\n", kZero},
      {"a missing entry is skipped by the next key", "NROW = 5\nA = 1\nNCOLUMN = 6\n", {5, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"lower-case key", "nrow = 6\n", kZero},
      {"sign without digits is consumed, stores nothing", "NROW = -NCOLUMN = 4\n", {0, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sign without digits before a line end", "NROW = -\nNCOLUMN = 4\n", kZero},
      {"sign then a letter stops there", "NROW = +x\nNCOLUMN = 4\n", kZero},
      {"plus sign", "NROW = +7\nNCOLUMN = +2\n", {7, 2, 0, 0, 0, 0, 0, 0, 0, 14}},
      {"wraps modulo 2^32", "NROW = 4294967299\nNCOLUMN = -4294967295\n", {3, 1, 0, 0, 0, 0, 0, 0, 0, 3}},
      {"32-bit limits", "NROW = 2147483647\nNCOLUMN = -2147483648\nA = 2147483648\n",
       {2147483647, INT32_MIN, INT32_MIN, 0, 0, 0, 0, 0, 0, INT32_MIN}},
      {"past 2^63 still wraps", "NROW = 18446744073709551621\n", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"trailing text is ignored", kTypical + "garbage = 12\n\x01\x02", kTypicalFields},
      {"truncated after a key", "NROW = 6\nNCOLUMN = 6\nA", {6, 6, 0, 0, 0, 0, 0, 0, 0, 36}},
      {"truncated after =", "NROW = 6\nNCOLUMN =", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty", "", kZero},
      {"text after a value stops the next entry", "NROW = 6x\nNCOLUMN = 6\n", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"failed entry leaves the mismatching character", "NROW = 6\nNCOLUMNX = 6\nA = 1\n",
       {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"N wraps", "NROW = 65536\nNCOLUMN = 65537\n", {65536, 65537, 0, 0, 0, 0, 0, 0, 0, 65536}},
      {"negative extents", "NROW = -2\nNCOLUMN = -3\n", {-2, -3, 0, 0, 0, 0, 0, 0, 0, 6}},
  };
  for (const ReaderCase& c : cases) {
    Fields got = fields_of(parse_parameters(c.text));
    EXPECT_EQ(describe(got), describe(c.expected)) << "case: " << c.name;
  }
}

TEST(ParameterReader, SkipsHugeWhiteSpaceAndSplitsCrLfAcrossChunks) {
  // The file reader works in chunks: put a CR LF pair and a number across
  // every possible boundary by padding with white space of many lengths.
  std::string dir = make_temp_directory();
  // The 7 stands at offset pad + 8, behind the blanks and a CR LF, so the search for a number has
  // to carry on from one chunk into the next.
  for (size_t pad : {65534u, 65535u, 65536u, 65537u, 200000u}) {
    std::string text = "NROW =" + std::string(pad, ' ') + "\r\n7\r\nNCOLUMN = 3\r\n";
    write_file(dir + "/p.cfg", text);
    // Clears the values of the previous length, which are the same 7 and 3 and would hide a load
    // that stored nothing.
    this_run().parameters = Parameters{};
    ASSERT_EQ(load_parameters((dir + "/p.cfg").c_str()), 0);
    EXPECT_EQ(this_run().parameters.NROW, 7) << "pad " << pad;
    EXPECT_EQ(this_run().parameters.NCOLUMN, 3) << "pad " << pad;
    EXPECT_EQ(this_run().parameters.N, 21) << "pad " << pad;
  }
}

TEST(ParameterReader, LoadReportsFilesThatCannotBeRead) {
  std::string dir = make_temp_directory();
  // Sets N to 36 as a marker: both failed loads below must leave it in place.
  this_run().parameters = parse_parameters(kTypical);
  EXPECT_EQ(load_parameters((dir + "/missing.cfg").c_str()), 1);
  EXPECT_EQ(load_parameters(dir.c_str()), 1) << "a directory opens but cannot be read";
  EXPECT_EQ(this_run().parameters.N, 36) << "a failed load leaves the parameters alone";

  // An empty file counts as read, unlike a missing one: the status is 0 and the 6 x 6 values give
  // way to zeros.
  write_file(dir + "/empty.cfg", "");
  EXPECT_EQ(load_parameters((dir + "/empty.cfg").c_str()), 0);
  EXPECT_EQ(this_run().parameters.NROW, 0);
  EXPECT_EQ(this_run().parameters.N, 0);
}

TEST(ParameterReader, FifoIsReadFromItsWriterToTheEnd) {
  // The reader opens the pipe first; the writer comes later, as a shell's
  // `printf ... > pipe` started after the program.
  struct Case {
    const char* name;
    std::string text;
    int32_t n;
  };
  const Case cases[] = {{"a writer 50 ms late", kTypical, 36}, {"a writer that writes nothing", "", 0}};
  const std::string dir = make_temp_directory();
  for (const Case& c : cases) {
    const std::string fifo = dir + "/fifo";
    // The second case reuses the name, and mkfifo fails on a path that exists.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The lambda holds references to `fifo` and `c`, so the thread must be joined before this
    // round of the loop ends.
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // Two writes with a pause let the reader drain the pipe while the writer still has it open;
      // it must wait for more and not take that for the end. With empty text both writes are of 0
      // bytes.
      const size_t half = c.text.size() / 2;
      EXPECT_EQ(write(fd, c.text.data(), half), static_cast<ssize_t>(half)) << c.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(write(fd, c.text.data() + half, c.text.size() - half), static_cast<ssize_t>(c.text.size() - half))
          << c.name;
      // Closing the last writing end is what gives the reader its end of file.
      close(fd);
    });
    // N becomes 81, which neither case expects, so the 36 or 0 checked below must come from the
    // load.
    this_run().parameters = parse_parameters("NROW = 9\nNCOLUMN = 9\n");
    EXPECT_EQ(load_parameters(fifo.c_str()), 0) << c.name;
    writer.join();
    EXPECT_EQ(this_run().parameters.N, c.n) << c.name;
  }
}

}  // namespace
