// The manual pages (doc/man) render without a warning, and quavel(1) shows
// the program's own messages. (quavel-lab(1) is checked against the lab's
// --help by tools/lab/tests/manual_test.cpp.)
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "control/messages.h"
#include "support/process.h"

namespace {

const char* const kPages[] = {"quavel.1", "quavel-lab.1", "quavel-plot.1"};

std::string page_path(const std::string& name) { return std::string(QUAVEL_SOURCE_DIR) + "/doc/man/" + name; }

// `text` with every run of white space made one space.
std::string squeezed(const std::string& text) {
  std::string result;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (result.empty() || result.back() == ' ')) continue;
    result += space ? ' ' : c;
  }
  return result;
}

TEST(ManualPages, RenderWithoutWarnings) {
  if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  for (const char* name : kPages) {
    // -ww: every warning; -z: the text is not needed, only what troff says.
    const ProcessResult r = run_process({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", page_path(name)});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << name;
  }
}

// The page shows the result messages and the fatal ones as the program
// prints them.
TEST(ManualPages, QuavelShowsTheProgramsMessages) {
  if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  if (QUAVEL_SHIFT_JIS) GTEST_SKIP() << "the page is UTF-8, the messages of this build Shift_JIS";
  // -P-cbou: plain text, no bold or underlining.
  const ProcessResult r = run_process({"/usr/bin/groff", "-man", "-Tutf8", "-P-cbou", page_path("quavel.1")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = squeezed(r.out);
  const std::string file_missing = message_file_missing;  // "\n%s..."
  const std::string missing_ending = file_missing.substr(file_missing.find("%s") + 2);
  const std::string out_of_memory = message_out_of_memory;  // ends with its line end
  const std::string shown[] = {
      std::string(message_solved + 1),  // after its leading line end
      std::string(message_local_minimum + 1),
      std::string(message_no_solution),
      "\\nFILE" + missing_ending,
      out_of_memory.substr(0, out_of_memory.size() - 1),
      "[%3d]->",
  };
  for (const std::string& text : shown) EXPECT_NE(page.find(text), std::string::npos) << text;
  const std::string counter = message_sweep_counter;  // "%d...\r"
  EXPECT_NE(page.find("N" + counter.substr(2, counter.size() - 3)), std::string::npos) << counter;
}

}  // namespace
