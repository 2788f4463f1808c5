#include "control/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "support/encoding.h"

namespace {

// Every message as stored, against the UTF-8 text converted to the build's
// encoding by the C library, so a mistyped byte cannot pass.
TEST(Messages, StoredBytesMatchTheTexts) {
  struct Case {
    const char* stored;
    std::string utf8;
  };
  const Case cases[] = {
      {message_sweep_counter, "%d回目\r"},
      {message_solved, "\n解けました。"},
      {message_local_minimum, "\n極小解に陥ったか、または解なしです。"},
      {message_no_solution, "解がでませんでした。"},
      {message_default_file_missing, "\nQuavel.cfgが見つかりません。終了します。"},
      {message_file_missing, "\n%sが見つかりません。終了します。"},
      {message_out_of_memory, "領域の確保ができません。終了します。\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.stored), in_build_encoding(c.utf8)) << c.utf8;
}

TEST(Messages, ShiftJisConversionIsAvailableAndDistinct) {
  // The Shift_JIS build is checked against this conversion, so it must work.
  EXPECT_EQ(to_shift_jis("解けました。"), "\x89\xf0\x82\xaf\x82\xdc\x82\xb5\x82\xbd\x81\x42");
}

}  // namespace
