// What a stopped batch keeps, so that the same study can go on later: the
// partial file.
//
// A partial file is the CSV text of the runs done in order (header
// included, when the study writes one; nothing when it keeps no rows),
// followed by one line of its own, the last:
//
//   #quavel-lab partial {"format":1,"study":{...},"done":R,"csv_bytes":B,"tallies":[...]}
//
// `study` is the study's identity: everything its rows depend on (the nine
// parameters, boards, grid, seeds, part, protocol, the join, whether rows
// and a header are written), so that a resume with other options is
// refused; `done` the runs of the part done; `csv_bytes` the length of the
// CSV text before the line; `tallies` the counts of those runs, one per
// combination of the part (summary.h), with their seconds and, where the
// plan pairs, their tours by seed. A batch resumed from it (BatchControl)
// gives the same rows and the same counts as one that never stopped.
#ifndef QUAVEL_STUDY_BATCH_PARTIAL_H_
#define QUAVEL_STUDY_BATCH_PARTIAL_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "study/batch.h"
#include "study/batch_plan.h"
#include "study/output_file.h"
#include "study/summary.h"

// What the rows of a study depend on, as JSON; `rows`: where the study
// writes a row per run ("file", "standard output", "" for nowhere),
// `header`: with the CSV header first.
nlohmann::json study_identity(const BatchPlan& plan, const std::string& rows, bool header);

// The partial file's last line (with its line end) for a batch that
// stopped with `control` (done, tallies) after `csv_bytes` bytes of CSV.
std::string partial_state_line(const nlohmann::json& identity, const BatchControl& control, uint64_t csv_bytes);

// Keeps a stopped batch in its partial file `path`: the rows written so far
// to `rows` (null when the study keeps none) with the state line after
// them, moved to `path`, or the state line alone. Returns "" or the
// sentence of what failed.
std::string keep_partial_study(const nlohmann::json& identity, const BatchControl& control, OutputFile* rows,
                               const std::string& path);

// A partial file as read back.
struct PartialStudy {
  uint64_t done = 0;       // runs of the part done
  uint64_t csv_bytes = 0;  // the CSV text before the state line
  std::vector<CombinationSummary> tallies;  // one per combination of the part
};

// Reads the partial file `path` of the study `identity` whose plan is
// `plan`. Returns "" or a sentence for the user: the file cannot be read,
// is not a partial file (or was cut or changed), or is of another study
// (the first thing that differs named).
std::string read_partial_study(const std::string& path, const BatchPlan& plan, const nlohmann::json& identity,
                               PartialStudy* partial);

// Copies the first `bytes` bytes of the file `path` (the partial file's
// rows) to *out. Returns "" or "cannot read PATH: reason".
std::string copy_partial_rows(const std::string& path, uint64_t bytes, std::ostream* out);

// Puts what was read into `control` for run_batch to go on from.
void resume_from(PartialStudy partial, BatchControl* control);

// --- Tallies apart from a partial file --------------------------------------
// For parts of a study run elsewhere (Dask's workers), whose counts are put
// together without their rows.

// {"first": F, "tallies": [...]}: the tallies of combinations F, F + 1, ...
// of the study (numbered as part_combinations numbers them).
nlohmann::json tallies_json(const std::vector<CombinationSummary>& tallies, uint64_t first_combination);

// Reads tallies_json's document back; `plan` gives the combinations'
// parameters. Returns "" or what is wrong with the document.
std::string read_tallies(const nlohmann::json& document, const BatchPlan& plan,
                         std::vector<CombinationSummary>* tallies, uint64_t* first_combination);

// Adds the tallies of `part` (from first_part on) to *whole (from
// *first_whole on), extending *whole to cover both: the counts of the two
// sets of runs together. Seconds are the larger of the two (parts run side
// by side).
void merge_tallies(const std::vector<CombinationSummary>& part, uint64_t first_part,
                   std::vector<CombinationSummary>* whole, uint64_t* first_whole, const BatchPlan& plan);

#endif  // QUAVEL_STUDY_BATCH_PARTIAL_H_
