#include "params/parameters.h"

#include "control/run.h"
#include "platform/files.h"

namespace {

// Entry i of the file is matched as the scanf pattern "KEY = %d\n" with the
// key padded to ten characters: key, spaces (any white space), "=", white
// space, a value, white space.

constexpr int kEnd = -1;     // no more characters
constexpr char kCtrlZ = 26;  // ends the content of a text file

// A stream of characters read the way a text file is read: CR LF is one LF
// and Ctrl-Z ends it. The bytes come from memory, or from a file descriptor
// in chunks so that a huge file is never held whole.
struct TextSource {
  const char* bytes;  // the bytes not yet consumed start at bytes[pos]
  size_t pos;
  size_t len;
  int fd;             // -1: all bytes are in memory
  bool failed;        // a read from fd failed
  char chunk[4096];   // buffer for bytes read from fd
};

// Makes at least two bytes available at pos when the file has them, so that
// a CR LF pair is seen whole even across a chunk boundary.
void fill(TextSource& in) {
  if (in.fd < 0 || in.len - in.pos >= 2) return;
  size_t kept = in.len - in.pos;
  for (size_t i = 0; i < kept; ++i) in.chunk[i] = in.bytes[in.pos + i];
  in.bytes = in.chunk;
  in.pos = 0;
  in.len = kept;
  while (in.len < 2) {
    long got = read_file(in.fd, in.chunk + in.len, sizeof in.chunk - in.len);
    if (got < 0) in.failed = true;
    if (got <= 0) {
      in.fd = -1;
      return;
    }
    in.len += static_cast<size_t>(got);
  }
}

// The next character without consuming it, kEnd at the end of the content.
// *width receives the number of bytes it stands for.
int peek(TextSource& in, size_t* width) {
  fill(in);
  *width = 1;
  if (in.pos >= in.len || in.bytes[in.pos] == kCtrlZ) return kEnd;
  char c = in.bytes[in.pos];
  if (c == '\r' && in.pos + 1 < in.len && in.bytes[in.pos + 1] == '\n') {
    *width = 2;
    return '\n';
  }
  return static_cast<unsigned char>(c);
}

int peek(TextSource& in) {
  size_t width;
  return peek(in, &width);
}

void advance(TextSource& in) {
  size_t width;
  if (peek(in, &width) != kEnd) in.pos += width;
}

bool is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

void skip_space(TextSource& in) {
  while (is_space(peek(in))) advance(in);
}

// Matches one pattern of literal characters, white space and one %d against
// the stream, as scanf does; stops at the first mismatch, leaving the
// mismatching character unread. Stores the converted value, if any.
void match_entry(TextSource& in, const char* pattern, int32_t* value) {
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (is_space(static_cast<unsigned char>(*p))) {
      skip_space(in);
    } else if (p[0] == '%' && p[1] == 'd') {
      ++p;
      skip_space(in);
      bool negative = false;
      if (peek(in) == '+' || peek(in) == '-') {
        negative = peek(in) == '-';
        advance(in);
      }
      if (peek(in) < '0' || peek(in) > '9') return;
      uint32_t magnitude = 0;
      for (int c = peek(in); c >= '0' && c <= '9'; c = peek(in)) {
        magnitude = magnitude * 10u + static_cast<uint32_t>(c - '0');
        advance(in);
      }
      *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    } else {
      if (peek(in) != static_cast<unsigned char>(*p)) return;
      advance(in);
    }
  }
}

// Matches entry `key` the way its pattern "KEY = %d\n" would.
void match_key_entry(TextSource& in, const char* key, int32_t* value) {
  char pattern[32];
  size_t length = 0;
  for (const char* c = key; *c != '\0'; ++c) pattern[length++] = *c;
  const char tail[] = " = %d\n";
  for (const char* c = tail; *c != '\0'; ++c) pattern[length++] = *c;
  pattern[length] = '\0';
  match_entry(in, pattern, value);
}

Parameters parse(TextSource& in) {
  Parameters read;
  for (const ParameterKey& key : kParameterKeys) match_key_entry(in, key.name, &(read.*key.field));
  read.N = square_count(read.NROW, read.NCOLUMN);
  return read;
}

}  // namespace

Parameters parse_parameters(std::string_view file_bytes) {
  TextSource in;
  in.bytes = file_bytes.data();
  in.pos = 0;
  in.len = file_bytes.size();
  in.fd = -1;
  in.failed = false;
  return parse(in);
}

int read_parameter_file(const char* file_name, Parameters* read) {
  int fd = open_file(file_name);
  if (fd < 0) return 1;
  TextSource in;
  in.bytes = in.chunk;
  in.pos = 0;
  in.len = 0;
  in.fd = fd;
  in.failed = false;
  const Parameters parsed = parse(in);
  close_file(fd);
  if (in.failed) return 1;  // a directory opens but cannot be read
  *read = parsed;
  return 0;
}

int load_parameters(const char* file_name) { return read_parameter_file(file_name, &this_run().parameters); }

int select_parameter_file(int argc, char** argv) {
  if (argc == 1) return load_parameters("Quavel.cfg");
  if (argc == 2) return load_parameters(argv[1]);
  return 0;
}
