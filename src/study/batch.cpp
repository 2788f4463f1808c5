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
  bool given_up = false;  // the batch stopped while a run of it went on: the runs after `runs` are not done
};

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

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
  uint64_t part_first = 0;   // the first run of this batch, from which the sink's places count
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
  // The caller's stop (BatchControl::stop): no thread takes a further
  // chunk, and every chunk taken is run to its end, so that the chunks done
  // are the first ones; runs on their own (chunks of one) are given up
  // instead, and the chunks done in order end before the first of those.
  std::atomic<bool> halt{false};
  uint64_t running = 0;  // worker threads that have not ended (under mutex)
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
  // A chunk of one run may take long: it is given up when the batch halts,
  // and its tally goes with it, so that what is handed over is exactly the
  // runs done. Longer chunks are short enough to finish.
  const bool alone = work.chunk == 1;
  if (alone) record.abandon = &work.halt;
  record.protocol = work.plan.protocol;
  try {
    while (!work.stop.load() && !work.halt.load()) {
      const uint64_t c = work.next_chunk.fetch_add(1);
      if (c >= work.chunk_count) break;
      {
        std::unique_lock<std::mutex> lock(work.mutex);
        work.room.wait(lock, [&] { return work.stop.load() || work.halt.load() || c < work.written + work.ahead; });
      }
      // A chunk taken is run even when the batch halts: the chunks done
      // stay the first ones.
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
        if (record.abandoned) {
          result.given_up = true;
          break;
        }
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
        if (work.sink != nullptr) work.sink->take(row, job - work.part_first);
        if (work.keep_rows) result.rows.push_back(std::move(row));
        ++result.runs;
      }
      if (alone && holding) {
        result.tallies.push_back(std::move(held));
        holding = false;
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
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    --work.running;
  }
  work.finished_one.notify_one();
  work.room.notify_all();
}

// Most runs a chunk may hold: a thread's share of the part split in 64, at
// most 256, and at most about 2^27 neuron updates at the worst (every
// sweep up to CHECK_MAX, and as many again looking for a repeat after
// them), so that a batch that is stopped finishes its chunks under way in
// a fraction of a second. The rows do not depend on it.
uint64_t chunk_size(const BatchWork& work, uint64_t total, uint64_t thread_count) {
  uint64_t chunk = std::clamp<uint64_t>(total / (thread_count * 64), 1, 256);
  for (const Parameters& p : work.combinations) {
    const uint64_t neurons = 4 * static_cast<uint64_t>(std::max(p.N, 1));
    const uint64_t sweeps = 2 * static_cast<uint64_t>(std::max(p.CHECK_MAX, 1)) + 2;
    const uint64_t worst = neurons * sweeps;
    chunk = std::min<uint64_t>(chunk, std::max<uint64_t>(1, (uint64_t{1} << 27) / worst));
  }
  return chunk;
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
                                          RowSink* sink, BatchControl* control) {
  // Only the combinations of this part are built: a grid may have millions.
  const RunSpan part = part_combinations(plan);
  std::vector<Parameters> combinations;
  combinations.reserve(static_cast<size_t>(part.end - part.first));
  for (uint64_t i = part.first; i < part.end; ++i) combinations.push_back(plan_combination(plan, i));
  const uint64_t per_combination = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  const RunSpan whole = part_runs(plan);
  // A resumed batch starts after the runs its partial file holds.
  const uint64_t resumed = control != nullptr ? std::min(control->resumed_runs, whole.end - whole.first) : 0;
  BatchWork work(plan, combinations, part.first, per_combination, RunSpan{whole.first + resumed, whole.end});
  const uint64_t total = work.span.end - work.span.first;
  const uint64_t thread_count =
      std::max<uint64_t>(1, std::min<uint64_t>(static_cast<uint64_t>(std::max(plan.threads, 1)), total));
  // Threads take runs in chunks, so that handing results over costs little
  // beside runs that take microseconds; chunks stay small against each
  // thread's share, so that all threads finish at nearly the same time.
  work.chunk = chunk_size(work, total, thread_count);
  work.chunk_count = (total + work.chunk - 1) / work.chunk;
  work.ahead = 4 * thread_count;
  work.write_csv = csv != nullptr;
  work.keep_rows = rows != nullptr;
  work.sink = sink;
  work.part_first = work.span.first;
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
  for (uint64_t t = 0; t < thread_count && total > 0; ++t) {
    // A thread that cannot be started (memory refused) leaves the work to
    // those that did start: the rows do not depend on how many there are.
    try {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        ++work.running;
      }
      threads.emplace_back(run_chunks, std::ref(work));
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(work.mutex);
      --work.running;
      if (threads.empty()) throw std::bad_alloc();
      break;
    } catch (const std::bad_alloc&) {
      {
        std::lock_guard<std::mutex> lock(work.mutex);
        --work.running;
      }
      if (threads.empty()) throw;
      break;
    }
  }

  std::vector<CombinationSummary> summaries(combinations.size());
  std::vector<double> earliest_start(combinations.size(), 0);
  std::vector<double> latest_finish(combinations.size(), 0);
  std::vector<int64_t> runs_here(combinations.size(), 0);  // runs of this batch, resumed ones not counted
  for (size_t i = 0; i < summaries.size(); ++i) summaries[i].parameters = combinations[i];
  // Paired comparisons need each run's tour by seed: a bit per run.
  if (work.keep_tours) {
    for (CombinationSummary& summary : summaries) summary.tours.assign(static_cast<size_t>(per_combination), false);
  }
  if (control != nullptr && resumed > 0) {
    for (size_t i = 0; i < summaries.size() && i < control->resumed.size(); ++i) {
      const CombinationSummary& before = control->resumed[i];
      merge_summary(before, &summaries[i]);
      summaries[i].seconds = before.seconds;
      if (work.keep_tours && before.tours.size() == summaries[i].tours.size()) summaries[i].tours = before.tours;
    }
  }

  const auto add_tally = [&](const WorkerTally& tally) {
    const size_t i = tally.combination;
    earliest_start[i] = runs_here[i] == 0 ? tally.started : std::min(earliest_start[i], tally.started);
    latest_finish[i] = std::max(latest_finish[i], tally.finished);
    runs_here[i] += tally.summary.runs;
    merge_summary(tally.summary, &summaries[i]);
  };

  BatchProgress progress;
  progress.total = whole.end - whole.first;
  progress.resumed = resumed;
  progress.done = resumed;
  double last_progress = -1;  // the first call comes at once
  const auto report = [&] {
    progress.seconds = since(work.begin);
    last_progress = progress.seconds;
    if (control != nullptr && control->progress) control->progress(progress);
  };

  // This thread merges the chunks in order as they come in: it writes out
  // their text and adds their tallies. Once the batch halts, it goes on
  // until every thread has ended and the chunks done in order are merged.
  uint64_t written = 0;  // chunks
  bool gap = false;      // a chunk given up: nothing after it is merged
  std::vector<ChunkResult> ready;
  while (written < work.chunk_count && !gap) {
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(work.mutex);
      work.finished_one.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return work.stop.load() || work.running == 0 ||
               (!work.finished.empty() && work.finished.begin()->first == written);
      });
      if (work.failure) break;
      while (!work.finished.empty() && work.finished.begin()->first == written + ready.size()) {
        const bool given_up = work.finished.begin()->second.given_up;
        ready.push_back(std::move(work.finished.begin()->second));
        work.finished.erase(work.finished.begin());
        if (given_up) break;
      }
      ended = work.running == 0 && work.finished.empty();
      if (work.running == 0 && !work.finished.empty() && work.finished.begin()->first != written + ready.size()) {
        ended = true;  // the chunks left lie past one that was not done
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
      progress.done += result.runs;
      if (result.given_up) gap = true;
    }
    // A chunk given up is not written: the next batch runs it from its start.
    written += ready.size() - (gap ? 1 : 0);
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
    if (control != nullptr && control->stop != nullptr && control->stop->load() && !work.halt.load()) {
      work.halt = true;
      work.room.notify_all();
    }
    if (ended) break;
    if (since(work.begin) - last_progress >= 0.25) report();
  }
  stop_threads(work);  // all done, or the output is lost: no thread starts another run
  for (std::thread& thread : threads) thread.join();
  if (work.failure) std::rethrow_exception(work.failure);
  // Held tallies count chunks that were all run to their end: with the
  // chunks given up, only chunks of one run, which hand theirs over alone.
  for (const WorkerTally& tally : work.last_tallies) add_tally(tally);
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (runs_here[i] > 0) summaries[i].seconds += latest_finish[i] - earliest_start[i];
  }
  report();
  if (control != nullptr) {
    control->total = progress.total;
    control->done = progress.done;
    control->stopped = progress.done < progress.total;
    control->tallies = summaries;
  }
  std::vector<CombinationSummary> with_runs;
  for (CombinationSummary& summary : summaries) {
    if (summary.runs == 0) continue;  // outside this part, or not reached
    with_runs.push_back(std::move(summary));
  }
  return with_runs;
}
