// Matrices the machine cannot hold, as real processes: the program must stop
// with the allocation message, once, and status 1, and neither crash, hang
// nor take the machine's memory on the way.
#include "board/square_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

#include "platform/memory.h"
#include "support/encoding.h"
#include "support/process.h"

namespace {

std::string parameter_file(const std::string& nrow, const std::string& ncolumn) {
  return "NROW      = " + nrow + "\nNCOLUMN   = " + ncolumn +
         "\nA         = 1\nUTP       = 3\nLTP       = -3\nUMAX      = 10\nUMIN      = -10\n"
         "CHECKER   = 10\nCHECK_MAX = 5\n";
}

// Bytes of one matrix of order n (table and rows), saturated at UINT64_MAX.
uint64_t matrix_bytes(int64_t n) {
  if (n < -2) return UINT64_MAX;
  const uint64_t room = static_cast<uint64_t>(n + 2);
  const uint64_t rows = n > 0 ? static_cast<uint64_t>(n) : 0;
  if (rows != 0 && room > UINT64_MAX / 4 / rows) return UINT64_MAX;
  return room * 8 + rows * room * 4;
}

TEST(MatrixMemory, BoardsBeyondTheMachineStopAtOnce) {
  const std::string refused = in_build_encoding("領域の確保ができません。終了します。\n");
  struct Case {
    const char* name;
    const char* nrow;
    const char* ncolumn;
    int64_t n;  // NROW * NCOLUMN as the program derives it, wrapped to 32 bits
  };
  const Case cases[] = {
      {"300 x 300: three matrices of 32 GB", "300", "300", 90000},
      {"N = 2^31 - 1: rows past any size arithmetic", "2147483647", "1", INT32_MAX},
      {"N wraps to 131073", "65537", "65537", 131073},
      {"N wraps to -2^31", "65536", "32768", INT32_MIN},
      {"N wraps to a negative order", "46341", "46341", -2147479015},
  };
  const std::string dir = make_temp_directory();
  for (const Case& c : cases) {
    // A machine that could give all three matrices would run the board.
    if (c.n >= -2 && matrix_bytes(c.n) <= memory_budget() / 3) {
      std::cout << "skipped, this machine could hold the matrices: " << c.name << "\n";
      continue;
    }
    write_file(dir + "/big.cfg", parameter_file(c.nrow, c.ncolumn));
    ProcessOptions options;
    options.timeout_seconds = 60;  // a hang, not a measure: it takes milliseconds
    ProcessResult r = run_process({quavel_binary(), dir + "/big.cfg"}, options);
    EXPECT_EQ(r.out, refused) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 1) << c.name << ", signal " << r.signal;
  }
}

TEST(MatrixMemory, BoardWhoseFirstTableFitsButNotAllThreeStopsAtOnce) {
  // A square board whose one matrix takes about 0.6 of what this machine
  // gives: the first fits, all three do not, with room for the machine's
  // memory to change by far more than it does between this test and the
  // program's start. Filling the first table and starting the second would
  // touch a page or two of each of some 10^4 to 10^5 rows before stopping.
  const uint64_t budget = memory_budget();
  const double squares = std::sqrt(0.6 * static_cast<double>(budget) / 4);
  const int64_t side = static_cast<int64_t>(std::sqrt(squares));
  if (side < 100 || side > 46340) GTEST_SKIP() << "a budget of " << budget << " bytes gives no such board here";
  const int64_t n = side * side;
  ASSERT_LE(matrix_bytes(n), budget);
  ASSERT_GT(3 * matrix_bytes(n), budget);
  const std::string dir = make_temp_directory();
  write_file(dir + "/big.cfg", parameter_file(std::to_string(side), std::to_string(side)));
  ProcessOptions options;
  options.timeout_seconds = 120;
  ProcessResult r = run_process({quavel_binary(), dir + "/big.cfg"}, options);
  const std::string name = std::to_string(side) + " x " + std::to_string(side);
  EXPECT_EQ(r.out, in_build_encoding("領域の確保ができません。終了します。\n")) << name;
  EXPECT_EQ(r.status, 1) << name << ", signal " << r.signal;
  // The program's own start takes a few MiB (some 20 MiB with the address
  // sanitizer); the first table's rows alone would take far more.
  EXPECT_LT(r.max_rss_kib, 48 * 1024) << name << ": peak resident memory in KiB";
}

TEST(MatrixMemory, AddressSpaceRunningOutPartWayThroughTheRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than the limits give";
#else
  // 60 x 60: each matrix is 3600 rows of 3602 entries, about 50 MiB, its
  // rows small enough to come from the heap one by one. The program itself
  // needs about 6 MiB; each limit below ends half-way through one matrix's
  // rows, or leaves room for all three.
  const std::string refused = in_build_encoding("領域の確保ができません。終了します。\n");
  struct Case {
    const char* name;
    long limit_mib;
    bool completes;
  };
  const Case cases[] = {
      {"half-way through the first matrix (adjacency)", 30, false},
      {"half-way through the second matrix (U)", 80, false},
      {"half-way through the third matrix (V)", 130, false},
      {"room for all three", 200, true},
  };
  const std::string dir = make_temp_directory();
  write_file(dir + "/sixty.cfg", parameter_file("60", "60"));
  for (const Case& c : cases) {
    ProcessOptions options;
    options.address_space_limit = c.limit_mib << 20;
    ProcessResult r = run_process({quavel_binary(), dir + "/sixty.cfg"}, options);
    EXPECT_EQ(r.err, "") << c.name;
    if (c.completes) {
      EXPECT_EQ(r.status, 0) << c.name << ", signal " << r.signal;
      EXPECT_EQ(r.out.find(refused), std::string::npos) << c.name;
      EXPECT_NE(r.out.find("\x1b[2;1H"), std::string::npos) << c.name << ": no result";
    } else {
      EXPECT_EQ(r.out, refused) << c.name;  // the message once, and nothing else
      EXPECT_EQ(r.status, 1) << c.name << ", signal " << r.signal;
    }
  }
#endif
}

}  // namespace
