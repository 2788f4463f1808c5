// Expected console texts in the encoding this build writes.
#ifndef QUAVEL_TESTS_SUPPORT_ENCODING_H_
#define QUAVEL_TESTS_SUPPORT_ENCODING_H_

#include <string>

// UTF-8 text converted to Shift_JIS (code page 932) with the C library's
// iconv; throws when the conversion is not possible.
std::string to_shift_jis(const std::string& utf8);

// The text as this build prints it: UTF-8 as it is, or Shift_JIS.
std::string in_build_encoding(const std::string& utf8);

#endif  // QUAVEL_TESTS_SUPPORT_ENCODING_H_
