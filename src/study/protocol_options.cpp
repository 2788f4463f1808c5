#include "study/protocol_options.h"

#include <nlohmann/json.hpp>

namespace {

// One option's names, in the order of the enumeration's values.
template <class E, size_t kCount>
std::string read_name(const std::string& text, const char* option, const char* const (&names)[kCount], E* value) {
  if (text.empty()) return "";
  for (size_t k = 0; k < kCount; ++k) {
    if (text == names[k]) {
      *value = static_cast<E>(k);
      return "";
    }
  }
  std::string known;
  for (size_t k = 0; k < kCount; ++k) known += std::string(k == 0 ? "" : k + 1 == kCount ? " or " : ", ") + names[k];
  return std::string(option) + " '" + text + "' is not one of its names: " + known;
}

constexpr const char* kStartNames[] = {"potentials", "outputs"};
constexpr const char* kScheduleNames[] = {"sequential", "parallel"};
constexpr const char* kStopNames[] = {"test", "still"};

}  // namespace

Parameters study_parameters(Parameters p) {
  p.A = 1;
  p.UTP = 3;
  p.LTP = 0;
  p.UMAX = 2147483647;
  p.UMIN = -2147483647 - 1;
  p.CHECKER = 1;
  p.CHECK_MAX = 1000;
  return p;
}

std::string read_protocol(const ProtocolTexts& texts, Protocol* protocol, Parameters* parameters) {
  *protocol = Protocol{};
  if (!texts.protocol.empty()) {
    if (texts.protocol != "study") {
      return "protocol '" + texts.protocol + "' is not one of its names: study (the program's own is the default)";
    }
    *protocol = Protocol{StartRule::kOutputs, Schedule::kSequential, StopRule::kStill};
    *parameters = study_parameters(*parameters);
  }
  std::string problem = read_name(texts.start, "start", kStartNames, &protocol->start);
  if (problem.empty()) problem = read_name(texts.schedule, "schedule", kScheduleNames, &protocol->schedule);
  if (problem.empty()) problem = read_name(texts.stop, "stop", kStopNames, &protocol->stop);
  return problem;
}

const char* start_name(StartRule start) { return kStartNames[static_cast<size_t>(start)]; }
const char* schedule_name(Schedule schedule) { return kScheduleNames[static_cast<size_t>(schedule)]; }
const char* stop_name(StopRule stop) { return kStopNames[static_cast<size_t>(stop)]; }

nlohmann::json protocol_json(const Protocol& protocol) {
  return {{"start", start_name(protocol.start)},
          {"schedule", schedule_name(protocol.schedule)},
          {"stop", stop_name(protocol.stop)}};
}

std::string protocol_line(const Protocol& protocol) {
  std::string line = std::string("protocol: start ") + start_name(protocol.start) +
                     (protocol.start == StartRule::kOutputs ? " (random outputs, potentials 0)" : "") + ", schedule " +
                     schedule_name(protocol.schedule) + ", stop " + stop_name(protocol.stop);
  if (protocol.stop == StopRule::kStill) {
    line += " (after the first sweep that changes nothing, CHECK_MAX sweeps at most: local_minimum is "
            "\"stable, not a tour\", no_solution \"diverged\")";
  }
  return line + "\n";
}
