#include "study/batch_partial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "study/grid.h"
#include "study/protocol_options.h"
#include "study/values.h"

namespace {

constexpr char kStateMark[] = "#quavel-lab partial ";
constexpr int kFormat = 1;

// The histograms of a tally, by their names in the file.
struct HistogramField {
  const char* name;
  Histogram CombinationSummary::*field;
};
constexpr HistogramField kHistograms[] = {
    {"settled_at", &CombinationSummary::settled_at},
    {"unsettled_sweeps", &CombinationSummary::unsettled_sweeps},
    {"repeat_periods", &CombinationSummary::repeat_periods},
    {"unsettled_squares", &CombinationSummary::unsettled_squares},
    {"longest_cycle", &CombinationSummary::longest_cycle},
    {"minimum_cycles", &CombinationSummary::minimum_cycles},
    {"minimum_lengths", &CombinationSummary::minimum_lengths},
    {"lab_moves_changed", &CombinationSummary::lab_moves_changed},
    {"lab_joins", &CombinationSummary::lab_joins},
};

// Tours by seed as hexadecimal digits, four seeds a digit.
std::string tours_text(const std::vector<bool>& tours) {
  std::string text((tours.size() + 3) / 4, '0');
  for (size_t k = 0; k < tours.size(); ++k) {
    if (!tours[k]) continue;
    char& digit = text[k / 4];
    const int value = (digit <= '9' ? digit - '0' : digit - 'a' + 10) | (1 << (k % 4));
    digit = static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
  }
  return text;
}

bool read_tours(const std::string& text, size_t count, std::vector<bool>* tours) {
  if (text.size() != (count + 3) / 4) return false;
  tours->assign(count, false);
  for (size_t k = 0; k < count; ++k) {
    const char digit = text[k / 4];
    int value = 0;
    if (digit >= '0' && digit <= '9') {
      value = digit - '0';
    } else if (digit >= 'a' && digit <= 'f') {
      value = digit - 'a' + 10;
    } else {
      return false;
    }
    (*tours)[k] = (value >> (k % 4) & 1) != 0;
  }
  return true;
}

nlohmann::json tally_json(const CombinationSummary& s) {
  nlohmann::json tally = {{"runs", s.runs},
                          {"outcomes", {s.outcomes[0], s.outcomes[1], s.outcomes[2]}},
                          {"repeats", s.repeats},
                          {"lab_tours", s.lab_tours},
                          {"seconds", s.seconds},
                          {"tours", tours_text(s.tours)}};
  for (const HistogramField& h : kHistograms) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [value, count] : s.*h.field) pairs.push_back({value, count});
    tally[h.name] = std::move(pairs);
  }
  return tally;
}

// Reads one tally; throws nlohmann's exceptions where the text is not one.
bool read_tally(const nlohmann::json& tally, size_t seeds, CombinationSummary* s) {
  s->runs = tally.at("runs").get<int64_t>();
  for (int k = 0; k < 3; ++k) s->outcomes[k] = tally.at("outcomes").at(static_cast<size_t>(k)).get<int64_t>();
  s->repeats = tally.at("repeats").get<int64_t>();
  s->lab_tours = tally.at("lab_tours").get<int64_t>();
  s->seconds = tally.at("seconds").get<double>();
  for (const HistogramField& h : kHistograms) {
    Histogram& histogram = s->*h.field;
    for (const nlohmann::json& pair : tally.at(h.name)) histogram[pair.at(0).get<int64_t>()] = pair.at(1).get<int64_t>();
  }
  const std::string tours = tally.at("tours").get<std::string>();
  if (tours.empty()) return true;
  return read_tours(tours, seeds, &s->tours);
}

// "its seeds are 0..999, not 0..99" for the first key of the identity
// whose values differ.
std::string first_difference(const nlohmann::json& theirs, const nlohmann::json& ours) {
  for (const auto& [key, value] : ours.items()) {
    const nlohmann::json other = theirs.contains(key) ? theirs.at(key) : nlohmann::json(nullptr);
    if (other != value) return "its " + key + " " + other.dump() + ", not " + value.dump();
  }
  for (const auto& [key, value] : theirs.items()) {
    if (!ours.contains(key)) return "it has " + key + " " + value.dump();
  }
  return "";
}

// The last line of the file and where it starts, reading from the end.
std::string last_line(int fd, uint64_t size, uint64_t* start, int* error) {
  std::string tail;
  uint64_t at = size;
  // The line end of the last line itself is not its start.
  while (at > 0) {
    const uint64_t step = std::min<uint64_t>(at, 1 << 16);
    std::string block(static_cast<size_t>(step), '\0');
    if (pread(fd, block.data(), block.size(), static_cast<off_t>(at - step)) != static_cast<ssize_t>(step)) {
      *error = errno != 0 ? errno : EIO;
      return "";
    }
    at -= step;
    tail = block + tail;
    const size_t end = tail.size() > 0 && tail.back() == '\n' ? tail.size() - 1 : tail.size();
    const size_t line_end = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    if (line_end != std::string::npos) {
      *start = at + line_end + 1;
      return tail.substr(line_end + 1);
    }
  }
  *start = 0;
  return tail;
}

}  // namespace

nlohmann::json study_identity(const BatchPlan& plan, const std::string& rows, bool header) {
  nlohmann::json parameters;
  for (int k = 0; k < kParameterKeyCount; ++k) parameters[kParameterKeys[k].name] = parameter_value(plan.parameters, k);
  nlohmann::json boards = nlohmann::json::array();
  for (const BoardSize& board : plan.boards) boards.push_back(board_text(board.nrow, board.ncolumn));
  nlohmann::json grid = nlohmann::json::array();
  for (const GridAxis& axis : plan.axes) grid.push_back({kParameterKeys[axis.key].name, axis.values});
  return {{"parameters", parameters},
          {"boards", boards},
          {"grid", grid},
          {"seeds", std::to_string(plan.first_seed) + ".." + std::to_string(plan.last_seed)},
          {"part", std::to_string(plan.part) + "/" + std::to_string(plan.part_count)},
          {"join", plan.join},
          {"protocol", protocol_json(plan.protocol)},
          {"summary_only", plan.summary_only},
          {"rows", rows},
          {"header", !rows.empty() && header}};
}

std::string partial_state_line(const nlohmann::json& identity, const BatchControl& control, uint64_t csv_bytes) {
  nlohmann::json tallies = nlohmann::json::array();
  for (const CombinationSummary& s : control.tallies) tallies.push_back(tally_json(s));
  const nlohmann::json state = {{"format", kFormat},
                                {"study", identity},
                                {"done", control.done},
                                {"csv_bytes", csv_bytes},
                                {"tallies", tallies}};
  return kStateMark + state.dump() + "\n";
}

std::string keep_partial_study(const nlohmann::json& identity, const BatchControl& control, OutputFile* rows,
                               const std::string& path) {
  if (rows == nullptr) return write_text_file(path, partial_state_line(identity, control, 0));
  const uint64_t bytes = output_bytes(*rows);
  output_stream(*rows) << partial_state_line(identity, control, bytes);
  return finish_output_file_as(*rows, path);
}

std::string read_partial_study(const std::string& path, const BatchPlan& plan, const nlohmann::json& identity,
                               PartialStudy* partial) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot resume from " + path + ": " + std::strerror(errno);
  struct stat info;
  int error = fstat(fd, &info) == 0 ? 0 : errno;
  uint64_t start = 0;
  const std::string line = error == 0 ? last_line(fd, static_cast<uint64_t>(info.st_size), &start, &error) : "";
  close(fd);
  if (error != 0) return "cannot resume from " + path + ": " + std::strerror(error);
  const std::string not_partial = "cannot resume from " + path + ": it is not the partial file of a stopped batch";
  if (!line.starts_with(kStateMark) || !line.ends_with("\n")) return not_partial;
  try {
    const nlohmann::json state = nlohmann::json::parse(line.substr(sizeof kStateMark - 1));
    if (state.at("format").get<int>() != kFormat) return not_partial + " of this version";
    const std::string difference = first_difference(state.at("study"), identity);
    if (!difference.empty()) {
      return "cannot resume from " + path + ": it is of another study (" + difference +
             "); give the options of the batch that stopped";
    }
    partial->done = state.at("done").get<uint64_t>();
    partial->csv_bytes = state.at("csv_bytes").get<uint64_t>();
    if (partial->csv_bytes != start) return "cannot resume from " + path + ": its rows were changed after it was written";
    const RunSpan combinations = part_combinations(plan);
    const nlohmann::json& tallies = state.at("tallies");
    if (tallies.size() != combinations.end - combinations.first) return not_partial;
    const size_t seeds = static_cast<size_t>(static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1);
    partial->tallies.clear();
    for (size_t i = 0; i < tallies.size(); ++i) {
      CombinationSummary s;
      s.parameters = plan_combination(plan, combinations.first + i);
      if (!read_tally(tallies[i], seeds, &s)) return not_partial;
      partial->tallies.push_back(std::move(s));
    }
  } catch (const nlohmann::json::exception&) {
    return not_partial;
  }
  return "";
}

std::string copy_partial_rows(const std::string& path, uint64_t bytes, std::ostream* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
  std::string block(1 << 20, '\0');
  uint64_t left = bytes;
  int error = 0;
  while (left > 0) {
    const ssize_t got = read(fd, block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size())));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
      break;
    }
    out->write(block.data(), got);
    left -= static_cast<uint64_t>(got);
  }
  close(fd);
  return error == 0 ? "" : "cannot read " + path + ": " + std::strerror(error);
}

void resume_from(PartialStudy partial, BatchControl* control) {
  control->resumed_runs = partial.done;
  control->resumed = std::move(partial.tallies);
}

nlohmann::json tallies_json(const std::vector<CombinationSummary>& tallies, uint64_t first_combination) {
  nlohmann::json list = nlohmann::json::array();
  for (const CombinationSummary& s : tallies) list.push_back(tally_json(s));
  return {{"first", first_combination}, {"tallies", list}};
}

std::string read_tallies(const nlohmann::json& document, const BatchPlan& plan,
                         std::vector<CombinationSummary>* tallies, uint64_t* first_combination) {
  try {
    *first_combination = document.at("first").get<uint64_t>();
    const uint64_t count = combination_count(plan.axes) * plan.boards.size();
    const nlohmann::json& list = document.at("tallies");
    if (*first_combination + list.size() > count) return "tallies of combinations the study does not have";
    const size_t seeds = static_cast<size_t>(static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1);
    tallies->clear();
    for (size_t i = 0; i < list.size(); ++i) {
      CombinationSummary s;
      s.parameters = plan_combination(plan, *first_combination + i);
      if (!read_tally(list[i], seeds, &s)) return "a tally that cannot be read";
      tallies->push_back(std::move(s));
    }
  } catch (const nlohmann::json::exception& e) {
    return std::string("not a document of tallies: ") + e.what();
  }
  return "";
}

void merge_tallies(const std::vector<CombinationSummary>& part, uint64_t first_part,
                   std::vector<CombinationSummary>* whole, uint64_t* first_whole, const BatchPlan& plan) {
  if (part.empty()) return;
  if (whole->empty()) *first_whole = first_part;
  const uint64_t first = std::min(*first_whole, first_part);
  const uint64_t end = std::max(*first_whole + whole->size(), first_part + part.size());
  std::vector<CombinationSummary> merged(static_cast<size_t>(end - first));
  for (size_t i = 0; i < merged.size(); ++i) merged[i].parameters = plan_combination(plan, first + i);
  const auto add = [&](const std::vector<CombinationSummary>& from, uint64_t at) {
    for (size_t i = 0; i < from.size(); ++i) {
      CombinationSummary& to = merged[static_cast<size_t>(at - first + i)];
      merge_summary(from[i], &to);
      to.seconds = std::max(to.seconds, from[i].seconds);
    }
  };
  add(*whole, *first_whole);
  add(part, first_part);
  *whole = std::move(merged);
  *first_whole = first;
}
