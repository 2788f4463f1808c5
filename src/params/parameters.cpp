#include "params/parameters.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <utility>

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

Parameters bundled_parameters() {
  Parameters p;
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) p.*kParameterKeys[k].field = kBundledValues[k];
  p.N = square_count(p.NROW, p.NCOLUMN);
  return p;
}

namespace {

constexpr size_t kKeys = std::size(kParameterKeys);

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_word(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// A piece of a line as the finding quotes it: printable ASCII as it is,
// other bytes as \xNN, cut after 40 characters.
std::string quoted(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown = "'";
  size_t k = 0;
  for (; k < text.size() && k < 40; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= 32 && c < 127) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  return shown + (k < text.size() ? "...'" : "'");
}

bool same_letters(std::string_view word, const char* key) {
  size_t k = 0;
  for (; key[k] != '\0'; ++k) {
    if (k >= word.size()) return false;
    char c = word[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != key[k]) return false;
  }
  return k == word.size();
}

std::string key_list() {
  std::string list;
  for (size_t k = 0; k < kKeys; ++k) list += std::string(k == 0 ? "" : k + 1 == kKeys ? " and " : ", ") + kParameterKeys[k].name;
  return list;
}

// What one entry line says, when it says it in the format.
struct EntryLine {
  int key = -1;          // index into kParameterKeys; -1: no key recognised
  bool exact = false;    // the key is written exactly (capitals)
  std::string problem;   // "" when the line follows the format
  bool has_value = false;
  bool out_of_range = false;  // the value is a number past 32 bits
  int32_t value = 0;
};

// Reads one line (its line end removed) that is not blank.
EntryLine read_entry_line(std::string_view line) {
  EntryLine entry;
  size_t at = 0;
  std::string problem;
  if (line.substr(0, 3) == "\xef\xbb\xbf") {
    problem = "a byte-order mark before the key";
    at = 3;
  }
  const size_t text_start = at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at > text_start && problem.empty()) problem = "white space before the key (a key starts its line)";
  if (line.substr(at, 1) == "#" || line.substr(at, 1) == ";" || line.substr(at, 2) == "//") {
    entry.problem = "a comment line " + quoted(line.substr(at)) + ": the format has no comments";
    return entry;
  }
  const size_t word_start = at;
  while (at < line.size() && is_word(line[at])) ++at;
  const std::string_view word = line.substr(word_start, at - word_start);
  for (size_t k = 0; k < kKeys && entry.key < 0; ++k) {
    if (word == kParameterKeys[k].name) {
      entry.key = static_cast<int>(k);
      entry.exact = true;
    } else if (same_letters(word, kParameterKeys[k].name)) {
      entry.key = static_cast<int>(k);
    }
  }
  if (entry.key < 0) {
    entry.problem = word.empty() ? "expected a key, found " + quoted(line.substr(at))
                                 : quoted(word) + " is not a key (the keys are " + key_list() + ")";
    return entry;
  }
  const std::string key = kParameterKeys[entry.key].name;
  if (!entry.exact) {
    entry.problem = quoted(word) + " is not a key: keys are written in capitals, " + key;
    return entry;
  }
  if (!problem.empty()) {
    entry.problem = problem;
    return entry;
  }
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at >= line.size() || line[at] != '=') {
    entry.problem = "expected '=' after " + key + ", found " +
                    (at >= line.size() ? std::string("the end of the line") : quoted(line.substr(at)));
    return entry;
  }
  ++at;
  while (at < line.size() && is_blank(line[at])) ++at;
  const size_t number_start = at;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) ++at;
  const size_t digits_start = at;
  int64_t magnitude = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    if (magnitude <= (int64_t{1} << 40)) magnitude = magnitude * 10 + (line[at] - '0');
  }
  if (at == digits_start) {
    entry.problem = "expected a whole number after '" + key + " =', found " +
                    (number_start >= line.size() ? std::string("the end of the line") : quoted(line.substr(number_start)));
    return entry;
  }
  const std::string_view number = line.substr(number_start, at - number_start);
  const int64_t value = line[number_start] == '-' ? -magnitude : magnitude;
  const size_t after_number = at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at < line.size()) {
    entry.problem = "text after the value of " + key + ": " + quoted(line.substr(after_number));
    return entry;
  }
  if (value < INT32_MIN || value > INT32_MAX) {
    entry.problem = key + " = " + std::string(number) + " is not a whole number in 32 bits (-2147483648 to 2147483647)";
    entry.out_of_range = true;
    return entry;
  }
  entry.has_value = true;
  entry.value = static_cast<int32_t>(value);
  return entry;
}

}  // namespace

ParameterCheck check_parameter_file(std::string_view file_bytes) {
  ParameterCheck check;
  auto note = [&check](int64_t line, std::string problem) {
    if (check.findings.size() < kParameterFindingLimit) {
      check.findings.push_back(ParameterFinding{line, std::move(problem)});
    } else {
      ++check.more;
    }
  };
  const Parameters read = parse_parameters(file_bytes);
  // The content ends at a Ctrl-Z; the program reads nothing after it.
  const size_t ctrl_z = file_bytes.find(kCtrlZ);
  const std::string_view content = file_bytes.substr(0, ctrl_z);

  int64_t written_line[kKeys] = {};  // the line of each entry in the format, 0: none
  int32_t written[kKeys] = {};
  bool seen[kKeys] = {};
  size_t next = 0;                   // the key expected next
  int64_t line_number = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const bool has_end = end != std::string_view::npos;
    if (!has_end) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (has_end && !line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF
    // A carriage return alone is white space to the program, so the line
    // reads on as if it were two; the format has it only before a line feed.
    if (line.find('\r') != std::string_view::npos) {
      note(line_number, "a carriage return without a line feed after it (lines end in LF or CR LF)");
    }
    for (size_t piece_start = 0; piece_start <= line.size();) {
      size_t piece_end = line.find('\r', piece_start);
      if (piece_end == std::string_view::npos) piece_end = line.size();
      const std::string_view piece = line.substr(piece_start, piece_end - piece_start);
      piece_start = piece_end + 1;
      if (piece.find_first_not_of(" \t") == std::string_view::npos) {
        if (next == 0) note(line_number, "a blank line before the first entry (the file starts with NROW)");
        continue;
      }
      const EntryLine entry = read_entry_line(piece);
      std::string problem = entry.problem;
      if (entry.key >= 0) {
        const size_t k = static_cast<size_t>(entry.key);
        const std::string key = kParameterKeys[k].name;
        std::string order;
        if (next >= kKeys) {
          order = "an entry after the last one, CHECK_MAX, which the program does not read";
        } else if (seen[k]) {
          order = key + " a second time";
        } else if (k != next) {
          order = key + " where " + kParameterKeys[next].name + " belongs (the keys come in the order " + key_list() +
                  ")";
        }
        if (!seen[k] && next < kKeys && k >= next) {
          for (size_t m = next; m <= k; ++m) seen[m] = true;
          next = k + 1;
        }
        if (!order.empty() && problem.empty()) problem = order;
        if (entry.out_of_range && order.empty()) {
          problem += ": the program reads it as " + std::to_string(read.*kParameterKeys[k].field);
        }
        if (problem.empty() && entry.has_value) {
          written_line[k] = line_number;
          written[k] = entry.value;
        }
      } else if (next >= kKeys) {
        problem = "text after the last entry, which the program does not read: " + quoted(piece);
      }
      if (!problem.empty()) note(line_number, problem);
    }
  }
  if (ctrl_z != std::string_view::npos && ctrl_z + 1 < file_bytes.size()) {
    note(1 + std::count(content.begin(), content.end(), '\n'),
         "text after a Ctrl-Z byte, which ends the file for the program");
  }
  if (next < kKeys) {
    std::string missing;
    for (size_t k = next; k < kKeys; ++k) {
      missing += std::string(k == next ? "" : ", ") + kParameterKeys[k].name + " (the program reads " +
                 std::to_string(read.*kParameterKeys[k].field) + ")";
    }
    note(line_number > 0 ? line_number : 1, "the file ends without " + missing);
  }
  for (size_t k = 0; k < kKeys; ++k) {
    const int32_t program = read.*kParameterKeys[k].field;
    if (written_line[k] > 0 && program != written[k]) {
      note(written_line[k], std::string("the program reads ") + kParameterKeys[k].name + " as " +
                                std::to_string(program) + ", not " + std::to_string(written[k]) +
                                ": a line before it does not follow the format");
    }
  }
  std::stable_sort(check.findings.begin(), check.findings.end(),
                   [](const ParameterFinding& a, const ParameterFinding& b) { return a.line < b.line; });
  return check;
}

int read_parameter_bytes(const char* file_name, std::string* bytes) {
  bytes->clear();
  const int fd = open_file(file_name);
  if (fd < 0) return errno;
  char chunk[65536];
  int error = 0;
  for (;;) {
    const long got = read_file(fd, chunk, sizeof chunk);
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (bytes->size() + static_cast<size_t>(got) > kParameterFileLimit) {
      error = EFBIG;
      break;
    }
    bytes->append(chunk, static_cast<size_t>(got));
  }
  close_file(fd);
  return error;
}
