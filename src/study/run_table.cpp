#include "study/run_table.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <version>

#include "study/grid.h"
#include "study/move_shape.h"
#include "study/protocol_options.h"
#include "study/values.h"

namespace {

#if defined(__cpp_lib_to_chars)
// The shortest text that reads back as `value` (std::to_chars without a
// format) into text[0 ... 31]; returns its end.
char* shortest_text(double value, char* text) { return std::to_chars(text, text + 32, value).ptr; }
#else
// A standard library without std::to_chars for doubles (emscripten's):
// the same text, built from printf. The shortest digits that read back
// are the first count of correctly rounded digits that does; then, as
// std::to_chars does, the fixed or the scientific form, whichever is
// shorter (fixed on a tie).
char* shortest_text(double value, char* text) {
  char scientific[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, value);
    if (std::strtod(scientific, nullptr) == value || digits == 17) break;
  }
  // scientific: [-]D[.DDD]e(+|-)XX
  const std::string_view form(scientific);
  const size_t e = form.find('e');
  const bool negative = form[0] == '-';
  std::string mantissa;
  for (size_t k = negative ? 1 : 0; k < e; ++k) {
    if (form[k] != '.') mantissa += form[k];
  }
  const int exponent = std::atoi(scientific + e + 1);
  const auto count = static_cast<int>(mantissa.size());
  std::string fixed = negative ? "-" : "";
  if (exponent >= count - 1) {
    // A whole number: std::to_chars writes its exact digits, as %.0f does.
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", value);
    fixed = whole;
  } else if (exponent >= 0) {
    for (int k = 0; k < count; ++k) {
      if (k == exponent + 1) fixed += '.';
      fixed += mantissa[static_cast<size_t>(k)];
    }
  } else {
    fixed += "0.";
    fixed.append(static_cast<size_t>(-exponent - 1), '0');
    fixed += mantissa;
  }
  const std::string chosen = fixed.size() <= form.size() ? fixed : std::string(form);
  chosen.copy(text, chosen.size());
  return text + chosen.size();
}
#endif

CsvCell number_cell(int64_t value, bool empty = false) {
  CsvCell cell;
  cell.number = value;
  cell.empty = empty;
  return cell;
}

CsvCell text_cell(std::string text) {
  CsvCell cell;
  cell.empty = text.empty();
  cell.text = std::move(text);
  return cell;
}

CsvCell real_cell(double value, bool empty = false) {
  CsvCell cell;
  cell.real = value;
  cell.empty = empty;
  return cell;
}

// How the runs ended, after the parameters.
const std::vector<CsvColumn>& end_columns() {
  using Row = const RunRow&;
  static const std::vector<CsvColumn> columns = {
      {"last_flip", false, false, [](Row r, int) { return number_cell(r.last_flip); }},
      {"end", true, true, [](Row r, int) { return text_cell(end_name(r.end)); }},
      {"period", false, true, [](Row r, int) { return number_cell(r.period, r.end != End::kRepeats); }},
      {"longest_cycle_share", false, true,
       [](Row r, int) {
         const bool cycles = r.form == Form::kCycles && !r.cycle_lengths.empty() && r.parameters.N > 0;
         return real_cell(cycles ? static_cast<double>(r.cycle_lengths.back()) / r.parameters.N : 0, !cycles);
       },
       -1, true},
      {"unsettled_squares", false, false, [](Row r, int) { return number_cell(r.unsettled_squares); }},
  };
  return columns;
}

}  // namespace

const std::vector<CsvColumn>& csv_columns(bool join, bool protocol) {
  using Row = const RunRow&;
  static const std::vector<CsvColumn> columns = [] {
    std::vector<CsvColumn> list = {
        {"board", true, false, [](Row r, int) { return text_cell(board_text(r.board.nrow, r.board.ncolumn)); }},
        {"nrow", false, false, [](Row r, int) { return number_cell(r.board.nrow); }},
        {"ncolumn", false, false, [](Row r, int) { return number_cell(r.board.ncolumn); }},
        {"seed", false, false, [](Row r, int) { return number_cell(r.seed); }},
        {"settled_at", false, true, [](Row r, int) { return number_cell(r.settled_at, r.settled_at < 0); }},
        {"sweeps", false, false, [](Row r, int) { return number_cell(r.sweeps); }},
        {"outcome", true, false, [](Row r, int) { return text_cell(outcome_name(r.outcome)); }},
        {"form", true, true, [](Row r, int) { return text_cell(form_name(r.form)); }},
        {"cycles", false, true,
         [](Row r, int) {
           return number_cell(static_cast<int64_t>(r.cycle_lengths.size()), r.form != Form::kCycles);
         }},
        {"cycle_lengths", true, true, [](Row r, int) { return text_cell(lengths_text(r.cycle_lengths)); }},
    };
    // The nine parameters of the run, then how it ended (end_columns).
    for (int k = 0; k < kParameterKeyCount; ++k) {
      list.push_back({kParameterKeys[k].name, false, false,
                      [](Row r, int key) { return number_cell(parameter_value(r.parameters, key)); }, k});
    }
    return list;
  }();
  static const std::vector<CsvColumn> plain = [] {
    std::vector<CsvColumn> list = columns;
    list.insert(list.end(), end_columns().begin(), end_columns().end());
    return list;
  }();
  // Under another protocol than the program's, its names after the network's.
  static const std::vector<CsvColumn> protocol_columns = {
      {"start", true, false, [](Row r, int) { return text_cell(start_name(r.protocol.start)); }},
      {"schedule", true, false, [](Row r, int) { return text_cell(schedule_name(r.protocol.schedule)); }},
      {"stop", true, false, [](Row r, int) { return text_cell(stop_name(r.protocol.stop)); }},
  };
  // With --join, the lab's figures after the network's.
  const auto with_lab = [](std::vector<CsvColumn> list) {
    const std::vector<CsvColumn> lab = {
        {"lab_squares_repaired", false, false, [](Row r, int) { return number_cell(r.closing.squares_repaired); }},
        {"lab_moves_changed", false, false, [](Row r, int) { return number_cell(r.closing.moves_changed); }},
        {"lab_cycles", false, true,
         [](Row r, int) { return number_cell(r.closing.cycles_before, r.closing.cycles_before < 0); }},
        {"lab_joins", false, true,
         [](Row r, int) { return number_cell(r.closing.joins, r.closing.cycles_before < 0); }},
        {"lab_tour", true, false, [](Row r, int) { return text_cell(r.closing.verified ? "true" : "false"); }},
    };
    list.insert(list.end(), lab.begin(), lab.end());
    return list;
  };
  const auto with_protocol = [](std::vector<CsvColumn> list) {
    list.insert(list.end(), protocol_columns.begin(), protocol_columns.end());
    return list;
  };
  static const std::vector<CsvColumn> joined = with_lab(plain);
  static const std::vector<CsvColumn> protocol_plain = with_protocol(plain);
  static const std::vector<CsvColumn> protocol_joined = with_lab(with_protocol(plain));
  if (protocol) return join ? protocol_joined : protocol_plain;
  return join ? joined : plain;
}

CsvCell csv_cell(const RunRow& row, size_t column) {
  const CsvColumn& c = csv_columns(row.joined, !row.protocol.is_programs())[column];
  return c.cell(row, c.key);
}

std::string csv_header(bool join, bool protocol) {
  std::string header;
  for (const CsvColumn& column : csv_columns(join, protocol)) {
    if (!header.empty()) header += ',';
    header += column.name;
  }
  return header + "\n";
}

void append_csv_row(const RunRow& row, std::string* text) {
  std::string& line = *text;
  const std::vector<CsvColumn>& columns = csv_columns(row.joined, !row.protocol.is_programs());
  char number[32];
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ',';
    const CsvCell cell = columns[i].cell(row, columns[i].key);
    if (cell.empty) continue;
    if (columns[i].text) {
      line += cell.text;
      continue;
    }
    // A whole number as std::to_string writes it; a real one as the
    // shortest text that reads back as the same double, with a decimal
    // point also when whole ("1.0"), as pandas writes it back.
    const char* end = columns[i].real ? shortest_text(cell.real, number)
                                      : std::to_chars(number, number + sizeof number, cell.number).ptr;
    const std::string_view written(number, static_cast<size_t>(end - number));
    line += written;
    if (columns[i].real && written.find_first_of(".en") == std::string_view::npos) line += ".0";
  }
  line += '\n';
}

std::string csv_row(const RunRow& row) {
  std::string line;
  append_csv_row(row, &line);
  return line;
}
