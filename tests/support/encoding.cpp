/*
 * Turns the UTF-8 texts that tests expect into the bytes the program prints; a compile-time switch
 * picks either a conversion by iconv or the text unchanged.
 */
#include "support/encoding.h"

#include <iconv.h>

#include <stdexcept>

std::string to_shift_jis(const std::string& utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert to CP932");
  std::string in = utf8;
  // A CP932 character takes at most two bytes and a UTF-8 one at least one, so double the input
  // length is enough room.
  std::string out(in.size() * 2 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  size_t done = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  if (done == static_cast<size_t>(-1) || in_left != 0) throw std::runtime_error("iconv failed on " + utf8);
  out.resize(out.size() - out_left);
  return out;
}

std::string in_build_encoding(const std::string& utf8) {
#if QUAVEL_SHIFT_JIS
  return to_shift_jis(utf8);
#else
  return utf8;
#endif
}
