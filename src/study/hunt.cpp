#include "study/hunt.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "control/console.h"
#include "control/run.h"
#include "study/batch_plan.h"
#include "study/grid.h"
#include "study/protocol_options.h"
#include "study/seeded_run.h"
#include "study/statistics.h"
#include "study/tour_check.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHuntMark[] = "#quavel-lab partial hunt ";

// A chunk of seeds as its worker leaves it.
struct HuntChunk {
  uint64_t runs = 0;              // runs done from the chunk's first
  std::vector<uint64_t> tours;    // their offsets from the hunt's first seed
  bool given_up = false;          // a run was given up: the chunk ends after `runs`
};

struct HuntWork {
  const HuntPlan* plan = nullptr;
  uint64_t first = 0;  // offset of the first run of this hunt (after the resumed ones)
  uint64_t end = 0;    // offset past the last run allowed
  uint64_t chunk = 1;
  std::atomic<uint64_t> next_chunk{0};
  std::atomic<bool> halt{false};
  std::mutex mutex;
  std::condition_variable finished_one;
  std::map<uint64_t, HuntChunk> finished;
  uint64_t running = 0;
  std::exception_ptr failure;
};

// A network's tour: the run ended in "solved" and its walk, checked by the
// board's geometry alone, is a closed tour.
bool network_tour(const Parameters& p, uint32_t seed) {
  const SeededRun run = run_seeded(p, seed, false);
  if (run.outcome != Outcome::kTour || this_run().abandoned) return false;
  std::vector<int32_t> squares = this_run().walk;
  if (squares.size() > 1 && squares.back() == squares.front()) squares.pop_back();
  return verify_tour(p.NROW, p.NCOLUMN, squares).empty();
}

void hunt_chunks(HuntWork& work) {
  Run record;
  const RunScope scope(&record);
  record.abandon = &work.halt;
  record.protocol = work.plan->protocol;
  console_silence(true);
  const Parameters& p = work.plan->parameters;
  try {
    while (!work.halt.load()) {
      const uint64_t c = work.next_chunk.fetch_add(1);
      const uint64_t first = work.first + c * work.chunk;
      if (first >= work.end) break;
      const uint64_t last = std::min(work.end, first + work.chunk);
      HuntChunk result;
      for (uint64_t offset = first; offset < last; ++offset) {
        const uint32_t seed = work.plan->first_seed + static_cast<uint32_t>(offset);
        const bool tour = network_tour(p, seed);
        if (record.abandoned) {
          result.given_up = true;
          break;
        }
        if (tour) result.tours.push_back(offset);
        ++result.runs;
      }
      const bool given_up = result.given_up;
      std::lock_guard<std::mutex> lock(work.mutex);
      work.finished.emplace(c, std::move(result));
      work.finished_one.notify_one();
      if (given_up) break;
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(work.mutex);
    if (!work.failure) work.failure = std::current_exception();
    work.halt = true;
  }
  release_run_state();
  std::lock_guard<std::mutex> lock(work.mutex);
  --work.running;
  work.finished_one.notify_one();
}

}  // namespace

SeedSpan hunt_seeds(uint32_t first_seed, uint64_t max_runs, uint64_t part, uint64_t part_count) {
  const uint64_t seeds_left = uint64_t{4294967296} - first_seed;
  const uint64_t count = max_runs == 0 ? seeds_left : std::min(seeds_left, max_runs);
  const RunSpan span = part_span(count, part, part_count);
  return SeedSpan{static_cast<uint32_t>(first_seed + span.first), span.end - span.first};
}

void run_hunt(const HuntPlan& plan, HuntControl* control) {
  HuntWork work;
  work.plan = &plan;
  work.end = hunt_seeds(plan.first_seed, plan.max_runs).count;
  work.first = std::min(control->resumed_runs, work.end);
  // Chunks of at most 64 runs and about 2^26 neuron updates at the worst,
  // so that the tours come out in order soon after they are found.
  const uint64_t neurons = 4 * static_cast<uint64_t>(std::max(plan.parameters.N, 1));
  const uint64_t worst = neurons * (static_cast<uint64_t>(std::max(plan.parameters.CHECK_MAX, 1)) + 1);
  work.chunk = std::clamp<uint64_t>((uint64_t{1} << 26) / worst, 1, 64);

  std::vector<uint32_t>& tours = control->tour_seeds;
  tours = control->resumed_tours;
  const auto begin = Clock::now();
  const auto seconds = [&] { return control->resumed_seconds + std::chrono::duration<double>(Clock::now() - begin).count(); };
  for (const uint32_t seed : tours) {
    if (control->found) control->found(seed);
  }
  uint64_t runs = work.first;
  const bool done_before = tours.size() >= plan.tours || runs >= work.end;

  std::vector<std::thread> threads;
  struct Joiner {
    std::vector<std::thread>& threads;
    HuntWork& work;
    ~Joiner() {
      work.halt = true;
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } joiner{threads, work};
  for (int t = 0; t < std::max(plan.threads, 1) && !done_before; ++t) {
    try {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        ++work.running;
      }
      threads.emplace_back(hunt_chunks, std::ref(work));
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        --work.running;
      }
      if (threads.empty()) throw std::bad_alloc();
      break;
    }
  }

  HuntProgress progress;
  double last_progress = -1;
  const auto report = [&] {
    progress.runs = runs;
    progress.tours = tours.size();
    progress.seconds = seconds();
    last_progress = progress.seconds;
    if (control->progress) control->progress(progress);
  };
  uint64_t merged = 0;  // chunks
  bool over = done_before;
  while (!over) {
    std::vector<HuntChunk> ready;
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(work.mutex);
      work.finished_one.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return work.running == 0 || (!work.finished.empty() && work.finished.begin()->first == merged);
      });
      if (work.failure) break;
      while (!work.finished.empty() && work.finished.begin()->first == merged + ready.size()) {
        ready.push_back(std::move(work.finished.begin()->second));
        work.finished.erase(work.finished.begin());
        if (ready.back().given_up) break;
      }
      ended = work.running == 0;
    }
    for (const HuntChunk& chunk : ready) {
      for (const uint64_t offset : chunk.tours) {
        tours.push_back(plan.first_seed + static_cast<uint32_t>(offset));
        if (control->found) control->found(tours.back());
        if (tours.size() >= plan.tours) {
          runs = offset + 1;
          over = true;
          break;
        }
      }
      if (over) break;
      runs = work.first + merged * work.chunk + chunk.runs;
      ++merged;
      if (chunk.given_up) {
        over = true;
        break;
      }
    }
    if (runs >= work.end) over = true;
    if (control->stop != nullptr && control->stop->load()) work.halt = true;
    if (ended) over = true;  // every chunk done in order is merged
    if (over) break;
    if (seconds() - last_progress >= 0.25) report();
  }
  work.halt = true;
  for (std::thread& thread : threads) thread.join();
  if (work.failure) std::rethrow_exception(work.failure);
  report();
  control->runs = runs;
  control->seconds = seconds();
  control->stopped = tours.size() < plan.tours && runs < work.end;
}

nlohmann::json hunt_identity(const HuntPlan& plan) {
  nlohmann::json parameters;
  for (int k = 0; k < kParameterKeyCount; ++k) parameters[kParameterKeys[k].name] = parameter_value(plan.parameters, k);
  return {{"parameters", parameters},
          {"protocol", protocol_json(plan.protocol)},
          {"from_seed", plan.first_seed},
          {"tours", plan.tours},
          {"max_runs", plan.max_runs}};
}

nlohmann::json hunt_result_json(const HuntPlan& plan, const HuntControl& control) {
  const uint64_t found = control.tour_seeds.size();
  const Interval interval = control.runs > 0 ? clopper_pearson_interval(static_cast<int64_t>(found),
                                                                         static_cast<int64_t>(control.runs))
                                             : Interval{0, 1};
  return {{"parameters", hunt_identity(plan)["parameters"]},
          {"protocol", protocol_json(plan.protocol)},
          {"from_seed", plan.first_seed},
          {"tours_wanted", plan.tours},
          {"seeds", control.tour_seeds},
          {"runs", control.runs},
          {"tours", found},
          {"rate", control.runs > 0 ? static_cast<double>(found) / static_cast<double>(control.runs) : 0.0},
          {"interval95", {interval.low, interval.high}},
          {"seconds", control.seconds}};
}

std::string hunt_partial_text(const HuntPlan& plan, const HuntControl& control) {
  const nlohmann::json state = {{"format", 1},
                                {"hunt", hunt_identity(plan)},
                                {"runs", control.runs},
                                {"tours", control.tour_seeds},
                                {"seconds", control.seconds}};
  return kHuntMark + state.dump() + "\n";
}

std::string read_hunt_partial(const std::string& path, const HuntPlan& plan, HuntControl* control) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot resume from " + path + ": " + std::strerror(errno);
  std::string line;
  std::getline(in, line);
  const std::string not_partial = "cannot resume from " + path + ": it is not the partial file of a stopped hunt";
  if (!line.starts_with(kHuntMark)) return not_partial;
  try {
    const nlohmann::json state = nlohmann::json::parse(line.substr(sizeof kHuntMark - 1));
    if (state.at("format").get<int>() != 1) return not_partial + " of this version";
    const nlohmann::json theirs = state.at("hunt");
    const nlohmann::json ours = hunt_identity(plan);
    for (const auto& [key, value] : ours.items()) {
      if (!theirs.contains(key) || theirs.at(key) != value) {
        return "cannot resume from " + path + ": it is of another hunt (its " + key + " " +
               (theirs.contains(key) ? theirs.at(key).dump() : std::string("null")) + ", not " + value.dump() +
               "); give the options of the hunt that stopped";
      }
    }
    control->resumed_runs = state.at("runs").get<uint64_t>();
    control->resumed_tours = state.at("tours").get<std::vector<uint32_t>>();
    control->resumed_seconds = state.at("seconds").get<double>();
  } catch (const nlohmann::json::exception&) {
    return not_partial;
  }
  return "";
}
