// The program's settings and the file they come from.
//
// The parameter file holds nine entries in this fixed order, each matched
// the way a scanf pattern "KEY = %d\n" matches text:
//
//   NROW      = 6
//   NCOLUMN   = 6
//   A         = 1
//   UTP       = 3
//   LTP       = -3
//   UMAX      = 10
//   UMIN      = -10
//   CHECKER   = 10
//   CHECK_MAX = 2000
//
// - A key and its "=" match character for character, case included; a key
//   is never preceded by skipped white space, so a leading blank line or
//   space makes every entry fail.
// - Any run of white space (bytes 9 to 13 and 32, line ends included)
//   matches any amount, none included, around the "=" and after the value.
// - A value is an optional sign and decimal digits, accumulated modulo 2^32
//   with no overflow test. A sign without digits is consumed, nothing stored.
// - An entry that fails part way keeps what it matched consumed; the first
//   character that did not match is where the next entry starts. Fields
//   whose entry failed stay 0. Nothing after the ninth entry is read.
// - The bytes are read as a text file of the original console: a carriage
//   return followed by a line feed reads as one line feed, and byte 26
//   (Ctrl-Z) ends the content.
//
// The record lives in the current run (control/run.h), written only by the
// reader and read everywhere else.
#ifndef QUAVEL_PARAMS_PARAMETERS_H_
#define QUAVEL_PARAMS_PARAMETERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The nine parameters and the derived square count; all 0 until read.
struct Parameters {
  int32_t NROW = 0;       // board extent along x: squares are numbered in runs of NROW
  int32_t NCOLUMN = 0;    // board extent along y
  int32_t A = 0;          // gain of the degree term in a neuron's change of potential
  int32_t UTP = 0;        // upper trip point: a potential above it turns the output on
  int32_t LTP = 0;        // lower trip point: a potential below it turns the output off
  int32_t UMAX = 0;       // upper clamp of a potential; the random start reaches UMAX + 1
  int32_t UMIN = 0;       // lower clamp of a potential and bottom of the random start
  int32_t CHECKER = 0;    // sweeps between stability tests; 0: only after the last sweep
  int32_t CHECK_MAX = 0;  // largest number of sweeps; 0 or less: none
  int32_t N = 0;          // derived: NROW * NCOLUMN (32-bit wrap-around), not in the file
};

// The nine keys in file order, as the file spells them, with the field each
// fills: the one list of them that readers and tools share.
struct ParameterKey {
  const char* name;          // "NROW", ..., "CHECK_MAX"
  int32_t Parameters::*field;
};
inline constexpr ParameterKey kParameterKeys[] = {
    {"NROW", &Parameters::NROW}, {"NCOLUMN", &Parameters::NCOLUMN},   {"A", &Parameters::A},
    {"UTP", &Parameters::UTP},   {"LTP", &Parameters::LTP},           {"UMAX", &Parameters::UMAX},
    {"UMIN", &Parameters::UMIN}, {"CHECKER", &Parameters::CHECKER}, {"CHECK_MAX", &Parameters::CHECK_MAX},
};

// The values of the bundled parameter file Quavel.cfg (the typical 6 x 6
// run), in file order.
inline constexpr int32_t kBundledValues[] = {6, 6, 1, 3, -3, 10, -10, 10, 2000};

// N from the board's extents: NROW * NCOLUMN in 32-bit wrap-around.
inline int32_t square_count(int32_t nrow, int32_t ncolumn) {
  return static_cast<int32_t>(static_cast<uint32_t>(nrow) * static_cast<uint32_t>(ncolumn));
}

// Reads the raw bytes of a parameter file and returns the record they give,
// N included. Never fails: unmatched fields are 0.
Parameters parse_parameters(std::string_view file_bytes);

// The bundled file's parameters, N included.
Parameters bundled_parameters();

// The format of a parameter file as people write it, which files for the
// tools must follow so that the program reads what the file seems to say:
// the nine entries in order, one to a line, each "KEY = VALUE" with the key
// in capitals at the start of its line, optional spaces or tabs around "="
// and after the value, and the value a whole number in 32 bits with an
// optional sign. Lines of spaces and tabs may stand between the entries and
// after the last, not before the first. Lines end in LF or CR LF; one Ctrl-Z
// may end the file. Nothing else: no comments, no other keys, nothing after
// a value. A file in this format reads by the program's rules (above) as it
// is written; the check names each line that is not.
struct ParameterFinding {
  int64_t line = 0;     // 1-based line of the file the problem is on
  std::string problem;  // what is wrong, in English, for people
};
struct ParameterCheck {
  std::vector<ParameterFinding> findings;  // by line; empty: the file follows the format
  int64_t more = 0;                        // further problems past kParameterFindingLimit, not listed
};
constexpr size_t kParameterFindingLimit = 20;

// Checks the raw bytes of a parameter file against the format. Besides the
// lines that do not follow it, names every entry that the program reads as
// a value other than the one written (an earlier line threw its reading
// off), and what it reads for entries the file lacks.
ParameterCheck check_parameter_file(std::string_view file_bytes);

// The most bytes read_parameter_bytes takes: a file in the format is a few
// hundred bytes, and /dev/zero is not a parameter file.
constexpr size_t kParameterFileLimit = size_t{1} << 20;

// Reads the whole named file into *bytes, as read_parameter_file opens and
// reads it (a FIFO until its last writer closes it). Returns 0, or the
// system's error number when the file could not be opened or read (a
// directory: EISDIR), or EFBIG when it holds more than kParameterFileLimit
// bytes; *bytes is then unspecified.
int read_parameter_bytes(const char* file_name, std::string* bytes);

// Opens and reads the named file into *read. Returns 0 when the file was
// opened and read (whatever its content), 1 when it could not be opened or
// read as a file (a directory, for one); *read is then unchanged. A FIFO is
// read from when a writer has opened it, until the last writer closes it.
int read_parameter_file(const char* file_name, Parameters* read);

// read_parameter_file into the current run's parameters.
int load_parameters(const char* file_name);

// Chooses the parameter file by the argument count (program name included):
// 1 reads "Quavel.cfg", 2 reads the argument, any other count reads nothing.
// Returns 0, or 1 when the file could not be read (the caller says so).
int select_parameter_file(int argc, char** argv);

#endif  // QUAVEL_PARAMS_PARAMETERS_H_
