#include "study/run_columns.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "platform/memory.h"
#include "study/grid.h"
#include "study/move_shape.h"
#include "study/protocol_options.h"
#include "study/run_table.h"
#include "study/values.h"

namespace {

// What a column holds of a row, found once by its name.
enum Field {
  kOther,  // a number column written from its CSV cell, not read back (cycles, longest_cycle_share)
  kBoard,
  kNrow,
  kNcolumn,
  kSeed,
  kSettledAt,
  kSweeps,
  kOutcome,
  kForm,
  kCycleLengths,
  kParameter,
  kLastFlip,
  kEnd,
  kPeriod,
  kUnsettledSquares,
  kLabSquaresRepaired,
  kLabMovesChanged,
  kLabCycles,
  kLabJoins,
  kLabTour,
  kStart,     // the protocol's names (protocol_options.h), under a protocol other than the program's
  kSchedule,
  kStop,
};

Field field_of(const CsvColumn& column) {
  if (column.key >= 0) return kParameter;
  static const std::pair<const char*, Field> named[] = {
      {"board", kBoard},
      {"nrow", kNrow},
      {"ncolumn", kNcolumn},
      {"seed", kSeed},
      {"settled_at", kSettledAt},
      {"sweeps", kSweeps},
      {"outcome", kOutcome},
      {"form", kForm},
      {"cycle_lengths", kCycleLengths},
      {"last_flip", kLastFlip},
      {"end", kEnd},
      {"period", kPeriod},
      {"unsettled_squares", kUnsettledSquares},
      {"lab_squares_repaired", kLabSquaresRepaired},
      {"lab_moves_changed", kLabMovesChanged},
      {"lab_cycles", kLabCycles},
      {"lab_joins", kLabJoins},
      {"lab_tour", kLabTour},
      {"start", kStart},
      {"schedule", kSchedule},
      {"stop", kStop},
  };
  for (const auto& [name, field] : named) {
    if (std::strcmp(column.name, name) == 0) return field;
  }
  return kOther;
}

// The values of the columns of few texts, in their order.
constexpr Outcome kOutcomeOrder[] = {Outcome::kTour, Outcome::kLocalMinimum, Outcome::kNoSolution};
std::vector<std::string> outcome_categories() {
  std::vector<std::string> names;
  for (Outcome outcome : kOutcomeOrder) names.emplace_back(outcome_name(outcome));
  return names;
}
std::vector<std::string> form_categories() { return {form_name(Form::kCycles), form_name(Form::kOther)}; }
std::vector<std::string> end_categories() { return {end_name(End::kRepeats), end_name(End::kDrifting)}; }
std::vector<std::string> protocol_categories(Field field) {
  if (field == kStart) return {start_name(StartRule::kPotentials), start_name(StartRule::kOutputs)};
  if (field == kSchedule) return {schedule_name(Schedule::kSequential), schedule_name(Schedule::kParallel)};
  return {stop_name(StopRule::kTest), stop_name(StopRule::kStill)};
}
bool is_protocol(Field field) { return field == kStart || field == kSchedule || field == kStop; }

// The plan's columns: the CSV's, with the protocol's under another one
// than the program's.
const std::vector<CsvColumn>& plan_columns(const BatchPlan& plan) {
  return csv_columns(plan.join, !plan.protocol.is_programs());
}

// Every board the plan runs: its boards, or with NROW or NCOLUMN in the
// grid every board of their values; by size, then width.
std::vector<BoardSize> plan_boards(const BatchPlan& plan) {
  std::vector<BoardSize> boards;
  for (const BoardSize& board : plan.boards) {
    std::vector<int32_t> widths{board.nrow}, heights{board.ncolumn};
    for (const GridAxis& axis : plan.axes) {
      if (axis.key == kKeyNrow) widths = axis.values;
      if (axis.key == kKeyNcolumn) heights = axis.values;
    }
    for (int32_t width : widths) {
      for (int32_t height : heights) boards.push_back(BoardSize{width, height});
    }
  }
  const auto order = [](const BoardSize& b) {
    return std::make_tuple(static_cast<int64_t>(b.nrow) * b.ncolumn, b.nrow, b.ncolumn);
  };
  std::sort(boards.begin(), boards.end(), [&](const BoardSize& a, const BoardSize& b) { return order(a) < order(b); });
  boards.erase(std::unique(boards.begin(), boards.end(),
                           [](const BoardSize& a, const BoardSize& b) {
                             return a.nrow == b.nrow && a.ncolumn == b.ncolumn;
                           }),
               boards.end());
  return boards;
}

std::atomic<uint64_t> writers{0};

// A worker's copy of the codes of cycle lengths it has met, so that a row
// whose lengths came before takes no lock.
struct LengthsCache {
  uint64_t writer = 0;
  std::map<std::vector<int32_t>, int32_t> codes;
};
thread_local LengthsCache lengths_cache;

int32_t narrow(const char* name, int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) {
    throw std::out_of_range(std::string("the column ") + name + " holds 32-bit values, not " + std::to_string(value));
  }
  return static_cast<int32_t>(value);
}

int32_t index_of(const std::vector<std::string>& categories, const std::string& text) {
  for (size_t k = 0; k < categories.size(); ++k) {
    if (categories[k] == text) return static_cast<int32_t>(k);
  }
  return -1;
}

}  // namespace

std::vector<TypedColumn> typed_columns(const BatchPlan& plan) {
  std::vector<TypedColumn> columns;
  for (const CsvColumn& c : plan_columns(plan)) {
    TypedColumn column;
    column.name = c.name;
    column.may_be_empty = c.may_be_empty;
    const Field field = field_of(c);
    if (!c.text) {
      column.type = c.real ? ColumnType::kFloat64 : field == kSeed ? ColumnType::kInt64 : ColumnType::kInt32;
    } else if (field == kLabTour) {
      column.type = ColumnType::kBool;
    } else {
      column.type = ColumnType::kCode;
      column.ordered = field != kCycleLengths;
      column.open = field == kCycleLengths;
      if (field == kBoard) {
        for (const BoardSize& board : plan_boards(plan)) column.categories.push_back(board_text(board.nrow, board.ncolumn));
      }
      if (field == kOutcome) column.categories = outcome_categories();
      if (field == kForm) column.categories = form_categories();
      if (field == kEnd) column.categories = end_categories();
      if (is_protocol(field)) column.categories = protocol_categories(field);
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

uint64_t typed_row_bytes(const std::vector<TypedColumn>& columns) {
  uint64_t bytes = 0;
  for (const TypedColumn& column : columns) {
    switch (column.type) {
      case ColumnType::kInt32:
      case ColumnType::kCode:
        bytes += 4;
        break;
      case ColumnType::kInt64:
      case ColumnType::kFloat64:
        bytes += 8;
        break;
      case ColumnType::kBool:
        bytes += 1;
        break;
    }
    if (column.may_be_empty && column.type != ColumnType::kCode) bytes += 1;
  }
  return bytes;
}

std::string columns_fit(const BatchPlan& plan) {
  const RunSpan runs = part_runs(plan);
  const uint64_t rows = runs.end - runs.first;
  const uint64_t per_row = typed_row_bytes(typed_columns(plan));
  const uint64_t budget = memory_budget();
  if (rows <= budget / per_row) return "";
  const unsigned __int128 bytes = static_cast<unsigned __int128>(rows) * per_row;
  const uint64_t megabytes = bytes >> 20 > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>((bytes + (1u << 20) - 1) >> 20);
  return "the " + std::to_string(rows) + " rows of the batch need about " + std::to_string(megabytes) +
         " MB as columns, more than the " + std::to_string(budget >> 20) + " MB this machine can give";
}

ColumnWriter::ColumnWriter(const BatchPlan& plan, std::vector<ColumnArray> arrays)
    : plan_(plan), columns_(typed_columns(plan)), arrays_(std::move(arrays)), boards_(plan_boards(plan)),
      id_(++writers) {
  if (arrays_.size() != columns_.size()) throw std::invalid_argument("ColumnWriter: an array for every column");
  for (const CsvColumn& c : plan_columns(plan)) fields_.push_back(field_of(c));
}

int32_t ColumnWriter::lengths_code(const std::vector<int32_t>& lengths) {
  if (lengths_cache.writer != id_) {
    lengths_cache.writer = id_;
    lengths_cache.codes.clear();
  }
  const auto cached = lengths_cache.codes.find(lengths);
  if (cached != lengths_cache.codes.end()) return cached->second;
  int32_t code = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [entry, added] = codes_.emplace(lengths, static_cast<int32_t>(lengths_.size()));
    if (added) lengths_.push_back(&entry->first);
    code = entry->second;
  }
  lengths_cache.codes.emplace(lengths, code);
  return code;
}

void ColumnWriter::take(const RunRow& row, uint64_t place) {
  const std::vector<CsvColumn>& csv = plan_columns(plan_);
  for (size_t c = 0; c < columns_.size(); ++c) {
    const TypedColumn& column = columns_[c];
    const ColumnArray& array = arrays_[c];
    switch (column.type) {
      case ColumnType::kInt32:
      case ColumnType::kInt64:
      case ColumnType::kFloat64: {
        const CsvCell cell = csv[c].cell(row, csv[c].key);
        if (column.may_be_empty) array.empty[place] = cell.empty ? 1 : 0;
        if (column.type == ColumnType::kInt32) {
          static_cast<int32_t*>(array.values)[place] = narrow(csv[c].name, cell.number);
        } else if (column.type == ColumnType::kInt64) {
          static_cast<int64_t*>(array.values)[place] = cell.number;
        } else {
          static_cast<double*>(array.values)[place] = cell.real;
        }
        break;
      }
      case ColumnType::kBool:
        static_cast<uint8_t*>(array.values)[place] = csv[c].cell(row, csv[c].key).text == "true" ? 1 : 0;
        break;
      case ColumnType::kCode: {
        int32_t code = -1;
        if (fields_[c] == kBoard) {
          const auto found = std::find_if(boards_.begin(), boards_.end(), [&](const BoardSize& b) {
            return b.nrow == row.board.nrow && b.ncolumn == row.board.ncolumn;
          });
          if (found == boards_.end()) throw std::logic_error("a row's board is not one of the plan's");
          code = static_cast<int32_t>(found - boards_.begin());
        } else if (fields_[c] == kCycleLengths) {
          if (!row.cycle_lengths.empty()) code = lengths_code(row.cycle_lengths);
        } else {
          const CsvCell cell = csv[c].cell(row, csv[c].key);
          if (!cell.empty) code = index_of(column.categories, cell.text);
        }
        static_cast<int32_t*>(array.values)[place] = code;
        break;
      }
    }
  }
}

std::vector<std::vector<int32_t>> ColumnWriter::finish(uint64_t count) {
  std::vector<int32_t> order(lengths_.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return *lengths_[a] < *lengths_[b]; });
  std::vector<int32_t> code_of(order.size());
  std::vector<std::vector<int32_t>> lengths;
  for (size_t k = 0; k < order.size(); ++k) {
    code_of[order[k]] = static_cast<int32_t>(k);
    lengths.push_back(*lengths_[order[k]]);
  }
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (fields_[c] != kCycleLengths) continue;
    int32_t* codes = static_cast<int32_t*>(arrays_[c].values);
    for (uint64_t k = 0; k < count; ++k) {
      if (codes[k] >= 0) codes[k] = code_of[codes[k]];
    }
  }
  return lengths;
}

ColumnReader::ColumnReader(const BatchPlan& plan, std::vector<ColumnArray> arrays,
                           const std::vector<std::vector<std::string>>& categories, std::string* problem)
    : plan_(plan), columns_(typed_columns(plan)), arrays_(std::move(arrays)) {
  problem->clear();
  if (arrays_.size() != columns_.size() || categories.size() != columns_.size()) {
    throw std::invalid_argument("ColumnReader: an array and categories for every column");
  }
  for (const CsvColumn& c : plan_columns(plan)) fields_.push_back(field_of(c));
  values_.resize(columns_.size());
  lengths_.resize(columns_.size());
  for (size_t c = 0; c < columns_.size() && problem->empty(); ++c) {
    const Field field = static_cast<Field>(fields_[c]);
    if (field == kCycleLengths) {
      for (const std::string& text : categories[c]) {
        lengths_[c].emplace_back();
        *problem = read_lengths_text(text, &lengths_[c].back());
        if (!problem->empty()) break;
      }
      continue;
    }
    if (field != kOutcome && field != kForm && field != kEnd && !is_protocol(field)) continue;
    const std::vector<std::string> known = field == kOutcome ? outcome_categories()
                                           : field == kForm  ? form_categories()
                                           : field == kEnd   ? end_categories()
                                                             : protocol_categories(field);
    for (const std::string& text : categories[c]) {
      const int32_t index = index_of(known, text);
      if (index < 0) {
        *problem = "the column " + columns_[c].name + " holds '" + text + "', not one of its values";
        break;
      }
      values_[c].push_back(index);
    }
  }
}

std::string ColumnReader::read(uint64_t place, RunRow* row) const {
  *row = RunRow{};
  row->joined = plan_.join;
  row->protocol = plan_.protocol;
  for (size_t c = 0; c < columns_.size(); ++c) {
    const TypedColumn& column = columns_[c];
    const ColumnArray& array = arrays_[c];
    const bool empty = column.may_be_empty && column.type != ColumnType::kCode && array.empty[place] != 0;
    int64_t number = 0;
    if (column.type == ColumnType::kInt32) number = static_cast<const int32_t*>(array.values)[place];
    if (column.type == ColumnType::kInt64) number = static_cast<const int64_t*>(array.values)[place];
    if (column.type == ColumnType::kBool) number = static_cast<const uint8_t*>(array.values)[place] != 0;
    int32_t code = -1;
    if (column.type == ColumnType::kCode) {
      code = static_cast<const int32_t*>(array.values)[place];
      const size_t known = fields_[c] == kCycleLengths ? lengths_[c].size() : values_[c].size();
      if (fields_[c] != kBoard && (code < -1 || (code >= 0 && static_cast<size_t>(code) >= known))) {
        return "row " + std::to_string(place) + ": the column " + column.name + " has no category " +
               std::to_string(code);
      }
      if (code < 0 && !column.may_be_empty) {
        return "row " + std::to_string(place) + ": the column " + column.name + " is empty";
      }
    }
    const int value = code >= 0 && !values_[c].empty() ? values_[c][static_cast<size_t>(code)] : -1;
    switch (static_cast<Field>(fields_[c])) {
      case kOther:
      case kBoard:
        break;
      case kNrow:
        row->board.nrow = static_cast<int32_t>(number);
        break;
      case kNcolumn:
        row->board.ncolumn = static_cast<int32_t>(number);
        break;
      case kSeed:
        if (number < 0 || number > UINT32_MAX) {
          return "row " + std::to_string(place) + ": seed " + std::to_string(number) + " is not a seed";
        }
        row->seed = static_cast<uint32_t>(number);
        break;
      case kSettledAt:
        row->settled_at = empty ? -1 : number;
        break;
      case kSweeps:
        row->sweeps = number;
        break;
      case kOutcome:
        row->outcome = kOutcomeOrder[value];
        break;
      case kForm:
        row->form = code < 0 ? Form::kUnsettled : value == 0 ? Form::kCycles : Form::kOther;
        break;
      case kCycleLengths:
        if (code >= 0) row->cycle_lengths = lengths_[c][static_cast<size_t>(code)];
        break;
      case kParameter:
        parameter_field(row->parameters, plan_columns(plan_)[c].key) = static_cast<int32_t>(number);
        break;
      case kLastFlip:
        row->last_flip = number;
        break;
      case kEnd:
        row->end = code < 0 ? End::kSettled : value == 0 ? End::kRepeats : End::kDrifting;
        break;
      case kPeriod:
        row->period = empty ? 0 : number;
        break;
      case kUnsettledSquares:
        row->unsettled_squares = number;
        break;
      case kLabSquaresRepaired:
        row->closing.squares_repaired = number;
        break;
      case kLabMovesChanged:
        row->closing.moves_changed = number;
        break;
      case kLabCycles:
        row->closing.cycles_before = empty ? -1 : number;
        break;
      case kLabJoins:
        row->closing.joins = empty ? 0 : number;
        break;
      case kLabTour:
        row->closing.verified = number != 0;
        break;
      case kStart:
      case kSchedule:
      case kStop:
        break;  // the plan's protocol, which the row takes below
    }
  }
  row->parameters.N = square_count(row->parameters.NROW, row->parameters.NCOLUMN);
  return "";
}
