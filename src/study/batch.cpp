#include "study/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <string>
#include <thread>

#include "control/run.h"
#include "study/move_shape.h"
#include "study/run_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs of one combination tallied by the worker that ran them, and when
// they ran, in seconds since the batch began. A worker keeps adding to its
// tally while its runs stay in the combination, across chunks, and hands
// it over when they leave it (or it ends): the tallies only add up, in any
// order.
struct WorkerTally {
  size_t combination = 0;      // index into the part's combinations
  CombinationSummary summary;  // of the worker's runs of it; tours left empty
  double started = 0;          // the first of them starting
  double finished = 0;         // the last of them ending
};

// A chunk of runs as its worker leaves it: the rows' CSV text, the
// tallies its worker handed over with it, each run's tour when the
// plan pairs combinations, and the rows themselves when the caller keeps
// them. The merge appends and adds; nothing of a run is left to do.
struct ChunkResult {
  std::string csv;
  std::vector<WorkerTally> tallies;  // handed over: their combinations' runs on this worker ended
  std::vector<uint8_t> tours;  // by run of the chunk
  std::vector<RunRow> rows;
  uint64_t runs = 0;
};

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

void show_progress(uint64_t done, uint64_t total, double seconds) {
  std::fprintf(stderr, "\rquavel-lab: %llu of %llu runs, %.1f runs/s ", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  std::fflush(stderr);
}

// True once `stream` has lost text. std::cout writes through C's stdout,
// whose buffer takes the next text after a failed write as if all were
// well: only stdout's error flag tells.
bool output_lost(const std::ostream& stream) { return !stream || (&stream == &std::cout && std::ferror(stdout)); }

// What the threads of one batch share: the runs to do, handed out in
// chunks, and the chunks done, until the merging thread writes them out.
// Run j of the part's span is combination j / per_combination with seed
// first_seed + j % per_combination, so run order is output order.
struct BatchWork {
  BatchWork(const BatchPlan& batch_plan, const std::vector<Parameters>& part_combinations, uint64_t first,
            uint64_t seeds, RunSpan runs)
      : plan(batch_plan), combinations(part_combinations), first_combination(first), per_combination(seeds),
        span(runs) {}

  const BatchPlan& plan;
  const std::vector<Parameters>& combinations;  // the part's, from combination `first_combination` on
  uint64_t first_combination = 0;
  uint64_t per_combination = 0;  // seeds per combination
  RunSpan span;                  // the part's runs
  uint64_t chunk = 1;            // runs a thread takes at a time
  uint64_t chunk_count = 0;
  Clock::time_point begin;

  std::atomic<uint64_t> next_chunk{0};
  std::mutex mutex;
  std::condition_variable finished_one;
  bool write_csv = false;    // the workers write the rows' CSV text
  bool keep_rows = false;    // ... and keep the rows
  bool keep_tours = false;   // ... and each run's tour (the plan pairs)
  RowSink* sink = nullptr;   // takes each row on its worker
  std::map<uint64_t, ChunkResult> finished;  // by chunk number, until merged
  // Chunks written out so far, and how far past them a thread may run: the
  // results waiting to be written stay a few chunks per thread however far
  // the writing lags (a slow reader of --csv -, a thread descheduled while
  // holding the next chunk in order). The thread holding chunk `written`
  // never waits, so the batch always moves on.
  uint64_t written = 0;
  uint64_t ahead = 1;
  std::condition_variable room;
  // A failure on any thread (memory refused) stops every thread after its
  // current run; the first one is thrown again by the merging thread once
  // all have ended, so the batch fails as a whole instead of ending the
  // process mid-way.
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  // The tallies the workers held when they ended.
  std::vector<WorkerTally> last_tallies;
};

// A worker thread: takes chunk after chunk and runs it on a record of its
// own, until there are none left or the batch stops.
void run_chunks(BatchWork& work) {
  Run record;
  const RunScope scope(&record);
  ShapeScratch scratch;
  WorkerTally held;  // of the combination of this worker's last run
  bool holding = false;
  try {
    while (!work.stop.load()) {
      const uint64_t c = work.next_chunk.fetch_add(1);
      if (c >= work.chunk_count) break;
      {
        std::unique_lock<std::mutex> lock(work.mutex);
        work.room.wait(lock, [&] { return work.stop.load() || c < work.written + work.ahead; });
      }
      if (work.stop.load()) break;
      ChunkResult result;
      const uint64_t first = work.span.first + c * work.chunk;
      const uint64_t end = std::min(work.span.end, first + work.chunk);
      if (work.write_csv) result.csv.reserve(static_cast<size_t>(end - std::min(end, first)) * 112);
      for (uint64_t job = first; job < end && !work.stop.load(); ++job) {
        const auto combination = static_cast<size_t>(job / work.per_combination - work.first_combination);
        const uint32_t seed = work.plan.first_seed + static_cast<uint32_t>(job % work.per_combination);
        const double started = since(work.begin);
        RunRow row = study_run(work.combinations[combination], seed, work.plan.join, &scratch);
        const double finished = since(work.begin);
        if (!holding || held.combination != combination) {
          if (holding) result.tallies.push_back(std::move(held));
          held = WorkerTally{};
          held.combination = combination;
          held.started = started;
          holding = true;
        }
        held.finished = std::max(held.finished, finished);
        tally_run(row, work.plan.first_seed, &held.summary);
        if (work.keep_tours) result.tours.push_back(row.outcome == Outcome::kTour);
        if (work.write_csv) append_csv_row(row, &result.csv);
        if (work.sink != nullptr) work.sink->take(row, job - work.span.first);
        if (work.keep_rows) result.rows.push_back(std::move(row));
        ++result.runs;
      }
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        work.finished.emplace(c, std::move(result));
      }
      work.finished_one.notify_one();
    }
    if (holding) {
      std::lock_guard<std::mutex> lock(work.mutex);
      work.last_tallies.push_back(std::move(held));
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(work.mutex);
    if (!work.failure) work.failure = std::current_exception();
    work.stop = true;
  }
  work.finished_one.notify_one();
  work.room.notify_all();
}

// Stops the batch's threads after their current run, waking those that
// wait for room.
void stop_threads(BatchWork& work) {
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    work.stop = true;
  }
  work.room.notify_all();
}

}  // namespace

std::vector<CombinationSummary> run_batch(const BatchPlan& plan, std::ostream* csv, std::vector<RunRow>* rows,
                                          RowSink* sink) {
  // Only the combinations of this part are built: a grid may have millions.
  const RunSpan part = part_combinations(plan);
  std::vector<Parameters> combinations;
  combinations.reserve(static_cast<size_t>(part.end - part.first));
  for (uint64_t i = part.first; i < part.end; ++i) combinations.push_back(plan_combination(plan, i));
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  BatchWork work(plan, combinations, part.first, per_combination, part_runs(plan));
  const uint64_t total = work.span.end - work.span.first;
  const uint64_t thread_count =
      std::max<uint64_t>(1, std::min<uint64_t>(static_cast<uint64_t>(std::max(plan.threads, 1)), total));
  // Threads take runs in chunks, so that handing results over costs little
  // beside runs that take microseconds; chunks stay small against each
  // thread's share, so that all threads finish at nearly the same time.
  work.chunk = std::clamp<uint64_t>(total / (thread_count * 64), 1, 256);
  work.chunk_count = (total + work.chunk - 1) / work.chunk;
  work.ahead = 4 * thread_count;
  work.write_csv = csv != nullptr;
  work.keep_rows = rows != nullptr;
  work.sink = sink;
  work.keep_tours = pairs_anything(plan);
  work.begin = Clock::now();

  std::vector<std::thread> threads;
  // Joins the threads however this function is left, so that a failure
  // here or in a thread never leaves one running (std::terminate).
  struct Joiner {
    std::vector<std::thread>& threads;
    BatchWork& work;
    ~Joiner() {
      stop_threads(work);
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  } joiner{threads, work};
  for (uint64_t t = 0; t < thread_count; ++t) {
    // A thread that cannot be started (memory refused) leaves the work to
    // those that did start: the rows do not depend on how many there are.
    try {
      threads.emplace_back(run_chunks, std::ref(work));
    } catch (const std::system_error&) {
      if (threads.empty()) throw std::bad_alloc();
      break;
    } catch (const std::bad_alloc&) {
      if (threads.empty()) throw;
      break;
    }
  }

  std::vector<CombinationSummary> summaries(combinations.size());
  std::vector<double> earliest_start(combinations.size(), 0);
  std::vector<double> latest_finish(combinations.size(), 0);
  for (size_t i = 0; i < summaries.size(); ++i) summaries[i].parameters = combinations[i];
  // Paired comparisons need each run's tour by seed: a bit per run.
  if (pairs_anything(plan)) {
    for (CombinationSummary& summary : summaries) summary.tours.assign(static_cast<size_t>(per_combination), false);
  }

  const auto add_tally = [&](const WorkerTally& tally) {
    const size_t i = tally.combination;
    earliest_start[i] = summaries[i].runs == 0 ? tally.started : std::min(earliest_start[i], tally.started);
    latest_finish[i] = std::max(latest_finish[i], tally.finished);
    merge_summary(tally.summary, &summaries[i]);
  };

  // This thread merges the chunks in order as they come in: it writes out
  // their text and adds their tallies.
  uint64_t written = 0;  // chunks
  uint64_t runs_done = 0;
  double last_progress = -1;  // the line shows at once, then every half second
  std::vector<ChunkResult> ready;
  while (written < work.chunk_count) {
    {
      std::unique_lock<std::mutex> lock(work.mutex);
      work.finished_one.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return work.stop.load() || (!work.finished.empty() && work.finished.begin()->first == written);
      });
      if (work.failure) break;
      while (!work.finished.empty() && work.finished.begin()->first == written + ready.size()) {
        ready.push_back(std::move(work.finished.begin()->second));
        work.finished.erase(work.finished.begin());
      }
    }
    for (size_t k = 0; k < ready.size(); ++k) {
      ChunkResult& result = ready[k];
      for (const WorkerTally& tally : result.tallies) add_tally(tally);
      if (work.keep_tours) {
        const uint64_t first = work.span.first + (written + k) * work.chunk;
        for (size_t j = 0; j < result.tours.size(); ++j) {
          const uint64_t job = first + j;
          summaries[static_cast<size_t>(job / per_combination - part.first)].tours[static_cast<size_t>(job % per_combination)] =
              result.tours[j] != 0;
        }
      }
      if (csv != nullptr) csv->write(result.csv.data(), static_cast<std::streamsize>(result.csv.size()));
      if (rows != nullptr) {
        for (RunRow& row : result.rows) rows->push_back(std::move(row));
      }
      runs_done += result.runs;
    }
    written += ready.size();
    if (!ready.empty()) {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        work.written = written;
      }
      work.room.notify_all();
    }
    ready.clear();
    // Rows that cannot be written (a full disk, a reader that went away)
    // make the rest of the batch pointless: stop, and let the caller report.
    if (csv != nullptr && output_lost(*csv)) break;
    if (plan.progress && since(work.begin) - last_progress >= 0.5) {
      last_progress = since(work.begin);
      show_progress(runs_done, total, last_progress);
    }
  }
  stop_threads(work);  // all done, or the output is lost: no thread starts another run
  for (std::thread& thread : threads) thread.join();
  if (work.failure) std::rethrow_exception(work.failure);
  for (const WorkerTally& tally : work.last_tallies) add_tally(tally);
  if (plan.progress) std::fprintf(stderr, "\r%60s\r", "");
  std::vector<CombinationSummary> with_runs;
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (summaries[i].runs == 0) continue;  // outside this part
    summaries[i].seconds = latest_finish[i] - earliest_start[i];
    with_runs.push_back(std::move(summaries[i]));
  }
  return with_runs;
}
