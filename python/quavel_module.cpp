// quavel for Python: the core's network and the study library's runs,
// batches, summaries, pictures and replays, called from Python through
// pybind11. This file only converts: nothing of the network or of a study
// is written here. The network's state is read through the engine's
// accessors (network/engine.h), a batch's plan comes from the library's one
// builder (make_batch_plan), its rows are written by the library into the
// frame's numpy arrays as the workers finish them (study/run_columns.h),
// and summaries, SVG pictures, replay pages and traces are the library's.
//
// Each call that runs a network makes a run record of its own (control/
// run.h) and makes it current only while it works, so calls from several
// Python threads, a Network beside a batch, or Dask workers in one process
// never share a network. Runs, batches and the wait for a parameter file
// run with the GIL released.
//
// Failures come back as Python exceptions: TypeError for a value of the
// wrong type (a bool or a float where a whole number goes, an object that
// was not made by its constructor), ValueError for values the library
// refuses (with its English message, in Python's words where it names an
// option of the lab), MemoryError for what does not fit or memory that was
// refused, FileNotFoundError for a parameter file that cannot be read, and
// an exception raised by the caller's own objects (an __index__ that
// fails, Ctrl-C) as it was raised. Nothing here prints, and nothing ends
// the interpreter.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/console.h"
#include "control/messages.h"
#include "control/run.h"
#include "network/engine.h"
#include "params/parameters.h"
#include "platform/memory.h"
#include "report/tour_closing.h"
#include "report/tour_verify.h"
#include "study/batch.h"
#include "study/batch_partial.h"
#include "study/batch_plan.h"
#include "study/hunt.h"
#include "study/grid.h"
#include "study/move_shape.h"
#include "study/output_file.h"
#include "study/parameter_file.h"
#include "study/protocol_options.h"
#include "study/replay.h"
#include "study/replay_html.h"
#include "study/run_columns.h"
#include "study/run_table.h"
#include "study/seeded_run.h"
#include "study/statistics.h"
#include "study/summary.h"
#include "study/svg_picture.h"
#include "study/tour_check.h"
#include "study/values.h"

namespace py = pybind11;

namespace {

// The lab's words for memory that was refused part way through the work.
constexpr char kOutOfMemory[] = "out of memory: an allocation was refused, the work is not done";

// The encoding of the program's console text in this build.
constexpr const char* kTextEncoding = QUAVEL_SHIFT_JIS ? "cp932" : "utf-8";

// Carries a message to the translator registered in the module below, which turns it into
// MemoryError. It has no base class, so a handler for std::exception does not catch it.
struct MemoryRefused {
  std::string message;
};

// An exception Python sees as MemoryError with the lab's message (pybind11
// would say only "std::bad_alloc").
[[noreturn]] void throw_memory_error(const std::string& message) { throw MemoryRefused{message}; }

// An object whose C++ value was never made: Cls.__new__(Cls) without
// __init__. Every argument of the module's classes is checked for it
// (made_by_constructor).
constexpr char kNotConstructed[] =
    "this object was not made by its constructor (Cls.__new__(Cls) without __init__): it has no value to use";

// The library's words for the lab's options, in the words of this module's
// arguments.
std::string python_words(std::string message) {
  static const std::pair<const char*, const char*> words[] = {
      {"bad --set '", "bad grid entry '"},
      {"--set NROW and --board both choose the board: use one of them",
       "grid NROW and boards both choose the board: give one of them"},
      {"--set NCOLUMN and --board both choose the board: use one of them",
       "grid NCOLUMN and boards both choose the board: give one of them"},
      {" is set twice by --set", " is in the grid twice"},
      {"(--large-grid allows more)", "(large_grid=True allows more)"},
      {"give --large-grid to run more", "give large_grid=True to run more"},
      {"bad --part '", "bad part '"},
      {"bad seed range '", "bad seeds '"},
  };
  for (const auto& [lab, python] : words) {
    const size_t at = message.find(lab);
    if (at != std::string::npos) message.replace(at, std::string(lab).size(), python);
  }
  return message;
}

// A Python object's type name, for messages.
std::string type_name(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// True for Python's and numpy's bools, which are not whole numbers here.
bool is_bool(const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) return true;
  static PyObject* numpy_bool = [] {
    try {
      return py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
    } catch (const py::error_already_set&) {
      return static_cast<PyObject*>(nullptr);
    }
  }();
  return numpy_bool != nullptr && PyObject_IsInstance(value.ptr(), numpy_bool) == 1;
}

// A whole number from a Python object: an int, or anything that stands for
// one (numpy's integers, anything with __index__); a bool (numpy's too), a
// float or a text is a TypeError, as in Python. An __index__ that raises
// raises here as it did.
py::int_ whole_number(const std::string& what, const py::handle& value) {
  if (is_bool(value) || PyIndex_Check(value.ptr()) == 0) {
    throw py::type_error(what + " needs a whole number, not " + type_name(value));
  }
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(index);
}

// A whole number in 32 bits, or ValueError.
int32_t int32_from(const std::string& key, const py::handle& value) {
  const py::int_ whole = whole_number(key, value);
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(key + " = " + py::repr(whole).cast<std::string>() + " is not a whole number in 32 bits");
  }
  return static_cast<int32_t>(number);
}

// A seed 0 ... 4294967295, refused with the lab's message.
uint32_t seed_from(const py::handle& value) {
  uint32_t seed = 0;
  const std::string problem = read_seed(py::repr(whole_number("the seed", value)).cast<std::string>(), &seed);
  if (!problem.empty()) throw py::value_error(problem);
  return seed;
}

// "WIDTHxHEIGHT" from (width, height) or from the text itself.
std::string board_text_from(const py::handle& board) {
  if (py::isinstance<py::str>(board)) return board.cast<std::string>();
  if (!py::isinstance<py::sequence>(board) || py::len(board) != 2) {
    throw py::type_error("a board is (width, height) or 'WIDTHxHEIGHT', not " + py::repr(board).cast<std::string>());
  }
  const py::sequence sides = py::reinterpret_borrow<py::sequence>(board);
  return py::str(whole_number("a board's width", sides[0])).cast<std::string>() + "x" +
         py::str(whole_number("a board's height", sides[1])).cast<std::string>();
}

// A file name as Python's open takes it: str, bytes or os.PathLike, in the
// file system's encoding (surrogateescape), no NUL byte.
std::string file_name_from(const py::object& path) {
  const py::object os = py::module_::import("os");
  const std::string name = os.attr("fsencode")(path).cast<std::string>();
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return name;
}

// A message that may hold a file name's bytes, as Python text.
py::str message_text(const std::string& message) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(message.data(), static_cast<py::ssize_t>(message.size())));
}

[[noreturn]] void raise(PyObject* kind, const std::string& message) {
  PyErr_SetObject(kind, message_text(message).ptr());
  throw py::error_already_set();
}

// --- The statistics of a summary (study/statistics.h) -------------------------

// The library's Histogram of whole numbers: a numpy array of integers read
// as it is (any shape, flattened as numpy does), anything else value by
// value as whole numbers in 64 bits; bools, floats and texts are a
// TypeError.
Histogram histogram_of(const py::handle& values) {
  Histogram histogram;
  if (py::isinstance<py::array>(values)) {
    const py::array array = py::reinterpret_borrow<py::array>(values);
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'O') {
      throw py::type_error("percentile needs whole numbers, not an array of " +
                           py::str(array.dtype()).cast<std::string>());
    }
    if (kind == 'i' || (kind == 'u' && array.itemsize() < 8)) {
      const auto whole = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
      const int64_t* data = whole.data();
      for (py::ssize_t k = 0; k < whole.size(); ++k) ++histogram[data[k]];
      return histogram;
    }
  }
  for (const py::handle value : py::iter(values)) {
    const py::int_ whole = whole_number("percentile", value);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow != 0) throw py::value_error("percentile: " + py::repr(whole).cast<std::string>() + " is past 64 bits");
    ++histogram[number];
  }
  return histogram;
}

double percentile_of(const py::object& values, const py::object& percent_value) {
  const py::int_ whole = whole_number("percent", percent_value);
  int overflow = 0;
  const long long percent = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow != 0 || percent < 0 || percent > 100) {
    throw py::value_error("percent = " + py::repr(whole).cast<std::string>() + " is not 0 ... 100");
  }
  const Histogram histogram = histogram_of(values);
  if (histogram.empty()) throw py::value_error("percentile of no values");
  return percentile(histogram, static_cast<int>(percent));
}

// --- Parameters --------------------------------------------------------------

Parameters with_n(Parameters p) {
  // N is derived from the extents, so it is set again wherever the fields are filled one by one;
  // otherwise it could disagree with NROW and NCOLUMN.
  p.N = square_count(p.NROW, p.NCOLUMN);
  return p;
}

std::string key_list() {
  std::string keys;
  for (const ParameterKey& key : kParameterKeys) keys += std::string(keys.empty() ? "" : ", ") + key.name;
  return keys;
}

Parameters make_parameters(const py::kwargs& keywords) {
  Parameters p = bundled_parameters();
  bool extent_given = false;
  py::object board = py::none();
  for (const auto& [name, value] : keywords) {
    const std::string key = py::str(name);
    if (key == "board") {
      board = py::reinterpret_borrow<py::object>(value);
      continue;
    }
    bool known = false;
    for (const ParameterKey& entry : kParameterKeys) {
      if (key != entry.name) continue;
      p.*entry.field = int32_from(entry.name, value);
      known = true;
      extent_given = extent_given || key == "NROW" || key == "NCOLUMN";
    }
    if (!known) {
      throw py::type_error("Parameters() got an unexpected keyword '" + key + "': the keys are " + key_list() +
                           " and board");
    }
  }
  if (!board.is_none()) {
    if (extent_given) throw py::value_error("board and NROW or NCOLUMN both choose the board: give one of them");
    const std::string problem = read_board(board_text_from(board), &p.NROW, &p.NCOLUMN);
    if (!problem.empty()) throw py::value_error(problem);
  }
  return with_n(p);
}

Parameters parameters_from_file(const py::object& path, bool as_read) {
  const std::string name = file_name_from(path);
  Parameters p;
  bool unreadable = false, stopped = false;
  std::string problem;
  {
    // A FIFO without a writer keeps the reading waiting: other threads run
    // meanwhile, and Ctrl-C stops it (KeyboardInterrupt, as raised).
    py::gil_scoped_release release;
    problem = read_parameters_waiting(
        name, as_read, "as_read=True", &p, &unreadable,
        [] {
          py::gil_scoped_acquire acquire;
          return PyErr_CheckSignals() == 0;
        },
        &stopped);
  }
  if (stopped) throw py::error_already_set();
  if (unreadable) raise(PyExc_FileNotFoundError, problem);
  if (!problem.empty()) raise(PyExc_ValueError, problem);
  return p;
}

Parameters parameters_from_text(const py::object& text, bool as_read) {
  if (!py::isinstance<py::bytes>(text) && !py::isinstance<py::str>(text)) {
    throw py::type_error("from_text needs str or bytes, not " + type_name(text));
  }
  const std::string bytes = text.cast<std::string>();
  Parameters p;
  const std::string problem = check_parameter_bytes(bytes, "<text>", as_read, "as_read=True", &p);
  if (!problem.empty()) throw py::value_error(problem);
  return p;
}

// The parameters as the file holds them, in the sample file's layout.
std::string parameters_text(const Parameters& p) {
  std::string text;
  for (const ParameterKey& key : kParameterKeys) {
    std::string name = key.name;
    // Pads each key to ten characters, one more than the longest, CHECK_MAX, so the equals signs
    // line up: NROW, six blanks, then "= 6".
    name.resize(10, ' ');
    text += name + "= " + std::to_string(p.*key.field) + "\n";
  }
  return text;
}

// Written as a constructor call with all nine keys, so that it can be evaluated to get equal
// parameters. N is left out because the constructor derives it.
std::string parameters_repr(const Parameters& p) {
  std::string text = "quavel.Parameters(";
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
    text += std::string(k > 0 ? ", " : "") + kParameterKeys[k].name + "=" + std::to_string(p.*kParameterKeys[k].field);
  }
  return text + ")";
}

// The nine values in table order, without N. Equality, hashing and pickling all rest on this
// tuple, so two objects that compare equal also hash equal. A change in the order of
// kParameterKeys would make older pickles load into the wrong fields.
py::tuple parameters_tuple(const Parameters& p) {
  py::tuple values(std::size(kParameterKeys));
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) values[k] = p.*kParameterKeys[k].field;
  return values;
}

Parameters parameters_of_tuple(const py::tuple& values) {
  if (values.size() != std::size(kParameterKeys)) throw py::value_error("Parameters: nine values to unpickle");
  Parameters p;
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
    p.*kParameterKeys[k].field = int32_from(kParameterKeys[k].name, values[k]);
  }
  return with_n(p);
}

Parameters parameters_replace(const Parameters& p, const py::kwargs& keywords) {
  py::kwargs all;
  // Spells the present values out as keywords, so that the constructor's checks also cover the
  // changed copy.
  for (const ParameterKey& key : kParameterKeys) all[key.name] = p.*key.field;
  // A new board replaces both extents.
  if (keywords.contains("board")) {
    // make_parameters refuses board together with NROW or NCOLUMN, so the copied extents must go.
    // They go before the caller's keywords are added: replace(board=(8, 8), NROW=6) puts NROW back
    // and is refused like the same constructor call.
    all.attr("pop")("NROW");
    all.attr("pop")("NCOLUMN");
  }
  for (const auto& [name, value] : keywords) all[name] = value;
  return make_parameters(all);
}

// "" or the lab's sentence for a network that does not fit, `threads` at once.
void check_fits(const Parameters& p, int threads) {
  const std::string problem = state_fits(p, threads);
  // A sentence from state_fits ends the call as MemoryError; an empty one lets the caller go on to
  // allocate.
  if (!problem.empty()) throw_memory_error(problem);
}

// The lab's refusal of a board whose square count wraps, for pictures and replays.
void check_not_wrapping(const Parameters& p, const char* what) {
  if (!board_wraps(p.NROW, p.NCOLUMN)) return;
  throw py::value_error(std::string(what) + ": board " + board_text(p.NROW, p.NCOLUMN) + " (" +
                        board_words(p.NROW, p.NCOLUMN) + ") has " +
                        std::to_string(static_cast<int64_t>(p.NROW) * p.NCOLUMN) +
                        " squares, more than 2147483647: the program's square count wraps to N = " +
                        std::to_string(p.N));
}

// --- One run -------------------------------------------------------------

struct RunResult {
  Parameters parameters;
  SeededRun run;
  std::vector<std::vector<int32_t>> cycles;
  std::vector<int32_t> walk;
  bool has_text = false;
  std::string text;  // the console text, in the build's encoding
};

// The most bytes the console text of a run of `p` can take: a sweep
// counter for every sweep up to CHECK_MAX, each no longer than the last,
// the walk's entries and the closing lines.
uint64_t text_bound(const Parameters& p) {
  char counter[64], entry[64];
  const int counter_bytes = std::snprintf(counter, sizeof counter, message_sweep_counter, std::max(p.CHECK_MAX, 1));
  const int entry_bytes = std::snprintf(entry, sizeof entry, message_walk_entry, std::max(p.N, 1));
  const uint64_t sweeps = p.CHECK_MAX > 0 ? static_cast<uint64_t>(p.CHECK_MAX) : 0;
  const uint64_t squares = p.N > 0 ? static_cast<uint64_t>(p.N) : 0;
  return sweeps * static_cast<uint64_t>(counter_bytes) + (squares + 1) * static_cast<uint64_t>(entry_bytes + 1) +
         1024;
}

RunResult run_one(const Parameters& p, const py::object& seed_value, bool keep_text) {
  const uint32_t seed = seed_from(seed_value);
  check_fits(p, 1);
  if (keep_text) {
    const uint64_t bound = text_bound(p);
    const uint64_t budget = memory_budget();
    const uint64_t network = engine_bytes(p.N);
    if (bound > (budget > network ? budget - network : 0)) {
      throw_memory_error("the run's console text may take up to " + std::to_string((bound >> 20) + 1) +
                         " MB (a line for each of CHECK_MAX = " + std::to_string(p.CHECK_MAX) +
                         " sweeps), more than the " + std::to_string(budget >> 20) +
                         " MB this machine can give: run(..., text=False) keeps no text");
    }
  }
  RunResult result;
  result.parameters = p;
  result.has_text = keep_text;
  py::gil_scoped_release release;
  Run record;
  const RunScope scope(&record);
  if (keep_text) {
    console_capture(&result.text);
  } else {
    console_silence(true);
  }
  result.run = run_seeded(p, seed);
  release_run_state();
  result.walk = record.walk;
  // Cycles only where a test passed: the moves of an unsettled network are
  // whatever the last sweep left.
  if (result.run.settled_at >= 0 && p.N > 0) result.cycles = shape_of(p.N, result.run.moves).cycle_squares;
  return result;
}

std::string run_svg(const RunResult& r) {
  const Parameters& p = r.parameters;
  check_not_wrapping(p, "cannot draw it");
  const MoveShape shape = shape_of(p.N, r.run.moves);
  return svg_picture(p.NROW, p.NCOLUMN, r.run.moves, shape, run_caption(p.NROW, p.NCOLUMN, r.run, shape));
}

// The run again, recorded for a replay page or a trace, written to `path`
// by the library as the lab writes --html and --trace.
void write_recorded(const RunResult& r, const py::object& path_value, bool html) {
  const Parameters& p = r.parameters;
  if (html) check_not_wrapping(p, "cannot replay it");
  const std::string path = file_name_from(path_value);
  std::string problem = check_output_path(path, "");
  if (!problem.empty()) raise(PyExc_OSError, problem);
  const RecordedOutputs outputs{html, false, !html};
  problem = replay_fits(p, outputs);
  if (!problem.empty()) throw_memory_error(problem);
  {
    py::gil_scoped_release release;
    Run record;
    const RunScope scope(&record);
    console_silence(true);
    start_seeded(p, r.run.seed);
    Replay replay;
    replay.record_flips = html;
    replay.record_bands = html;
    replay.record_trace = !html;
    const SeededRun run = finish_recorded_run(r.run.seed, &replay);
    release_run_state();
    problem = write_replay_files(p, run, replay, html ? path : "", "", html ? "" : path);
  }
  if (!problem.empty()) raise(PyExc_OSError, problem);
}

py::tuple run_state(const RunResult& r) {
  py::list moves;
  for (const Move& move : r.run.moves) moves.append(py::make_tuple(move.a, move.b));
  return py::make_tuple(parameters_tuple(r.parameters), r.run.seed, static_cast<int>(r.run.outcome), r.run.sweeps,
                        r.run.settled_at, r.run.last_flip, r.run.period, moves, r.cycles, r.walk,
                        r.has_text ? py::object(py::bytes(r.text)) : py::object(py::none()));
}

RunResult run_of_state(const py::tuple& state) {
  if (state.size() != 11) throw py::value_error("RunResult: eleven values to unpickle");
  RunResult r;
  r.parameters = parameters_of_tuple(state[0].cast<py::tuple>());
  r.run.seed = state[1].cast<uint32_t>();
  const int outcome = state[2].cast<int>();
  if (outcome < 0 || outcome > 2) throw py::value_error("RunResult: not an outcome");
  r.run.outcome = static_cast<Outcome>(outcome);
  r.run.sweeps = state[3].cast<int64_t>();
  r.run.settled_at = state[4].cast<int64_t>();
  r.run.last_flip = state[5].cast<int64_t>();
  r.run.period = state[6].cast<int64_t>();
  for (const py::handle move : state[7]) {
    const auto pair = move.cast<std::pair<int32_t, int32_t>>();
    r.run.moves.push_back(Move{pair.first, pair.second});
  }
  r.cycles = state[8].cast<std::vector<std::vector<int32_t>>>();
  r.walk = state[9].cast<std::vector<int32_t>>();
  r.has_text = !state[10].is_none();
  if (r.has_text) r.text = state[10].cast<std::string>();
  return r;
}

bool same_run(const RunResult& a, const RunResult& b) {
  const auto moves_equal = [](const std::vector<Move>& x, const std::vector<Move>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const Move& m, const Move& n) { return m.a == n.a && m.b == n.b; });
  };
  return parameters_tuple(a.parameters).equal(parameters_tuple(b.parameters)) && a.run.seed == b.run.seed &&
         a.run.outcome == b.run.outcome && a.run.sweeps == b.run.sweeps && a.run.settled_at == b.run.settled_at &&
         a.run.last_flip == b.run.last_flip && a.run.period == b.run.period && moves_equal(a.run.moves, b.run.moves) &&
         a.cycles == b.cycles && a.walk == b.walk && a.has_text == b.has_text && a.text == b.text;
}

// --- Solving: seeds in order until a tour, or one run repaired and joined ---

struct Solution {
  RunResult run;            // the run that gave the tour (joined: the one run)
  int64_t runs = 1;         // runs tried
  std::vector<int32_t> tour;  // the squares from square 1, each once
  bool joined = false;
  TourClosing closing;      // joined: the lab's repair and join
  double network_seconds = 0;
};

Solution solve(const Parameters& p, const py::object& from_value, int64_t max_runs, bool join) {
  const uint32_t from = seed_from(from_value);
  if (max_runs < 1) throw py::value_error("max_runs needs at least 1 run");
  check_not_wrapping(p, "cannot solve it");
  std::string problem = tourless_board(p.NROW, p.NCOLUMN);
  if (!problem.empty()) throw py::value_error(problem);
  check_fits(p, 1);
  Solution solution;
  solution.joined = join;
  {
    py::gil_scoped_release release;
    Run record;
    const RunScope scope(&record);
    console_silence(true);
    for (int64_t k = 0; k < (join ? 1 : max_runs); ++k) {
      const uint32_t seed = from + static_cast<uint32_t>(k);  // wraps after 4294967295
      const auto begin = std::chrono::steady_clock::now();
      const SeededRun run = run_seeded(p, seed);
      solution.network_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      solution.runs = k + 1;
      solution.run.parameters = p;
      solution.run.run = run;
      solution.run.walk = record.walk;
      if (run.settled_at >= 0 && p.N > 0) solution.run.cycles = shape_of(p.N, run.moves).cycle_squares;
      release_run_state();
      if (join) {
        solution.closing = close_tour(p.NROW, p.NCOLUMN, run.moves, true);
        problem = solution.closing.verified ? "" : "seed " + std::to_string(seed) + ": no tour: " + solution.closing.problem;
        solution.tour = solution.closing.tour;
        break;
      }
      if (run.outcome != Outcome::kTour) continue;
      std::vector<int32_t> squares = record.walk;
      if (squares.size() > 1 && squares.back() == squares.front()) squares.pop_back();
      if (!verify_tour(p.NROW, p.NCOLUMN, squares).empty()) continue;
      solution.tour = squares;
      break;
    }
  }
  if (join && !problem.empty()) throw py::value_error(problem);
  if (solution.tour.empty()) {
    throw py::value_error("no tour in " + std::to_string(max_runs) + " runs from seed " + std::to_string(from));
  }
  return solution;
}

std::string solution_svg(const Solution& s) {
  const Parameters& p = s.run.parameters;
  if (!s.joined) return run_svg(s.run);
  std::vector<Move> moves;
  for (size_t k = 0; k < s.tour.size(); ++k) {
    const int32_t a = s.tour[k], b = s.tour[(k + 1) % s.tour.size()];
    moves.push_back(Move{std::max(a, b), std::min(a, b)});
  }
  std::vector<std::string> caption = run_caption(p.NROW, p.NCOLUMN, s.run.run, shape_of(p.N, s.run.run.moves));
  const TourClosing& c = s.closing;
  caption.push_back("lab: a closed tour after the repair (" + std::to_string(c.moves_changed) + " moves changed) and " +
                    std::to_string(c.joins) + " joins of " + std::to_string(c.cycles_before) + " cycles, verified");
  return svg_picture(p.NROW, p.NCOLUMN, moves, shape_of(p.N, moves), caption,
                     {{"moves the repair chose", c.repaired_moves}, {"moves the joins chose", c.joined_moves}});
}

// --- A network stepped from Python ----------------------------------------

class Network {
 public:
  Network(const Parameters& p, const py::object& seed_value) : parameters_(p), seed_(seed_from(seed_value)) {
    check_fits(p, 1);
    const RunScope scope(&run_);
    run_.console_silent = true;
    start_seeded(p, seed_);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Holds the GIL throughout, so other Python threads wait until the sweeps are done. A count of 0
  // is allowed and changes nothing.
  void sweep(int64_t count) {
    if (count < 0) throw py::value_error("sweep(count) needs count >= 0");
    const RunScope scope(&run_);
    for (int64_t i = 0; i < count; ++i) {
      ::sweep();
      // Counted one by one, so that the number is still right when Ctrl-C ends the call part way.
      // Signals are looked at after sweeps 1024, 2048 and so on within one call; a call of 1000
      // sweeps runs to its end.
      ++sweeps_;
      // A long call still stops at Ctrl-C.
      if ((i & 1023) == 1023 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  bool is_settled() {
    const RunScope scope(&run_);
    return is_unsettled() == 0;
  }

  int64_t neurons() {
    const RunScope scope(&run_);
    return neuron_count();
  }

  // Each neuron's value of `read` (an accessor of the engine) into a new array.
  template <typename T, typename Read>
  py::array_t<T> per_neuron(Read read) {
    const RunScope scope(&run_);
    const int64_t count = neuron_count();
    py::array_t<T> array(static_cast<py::ssize_t>(count));
    T* out = array.mutable_data();
    for (int64_t k = 0; k < count; ++k) out[k] = static_cast<T>(read(k));
    return array;
  }

  py::array_t<int32_t> potentials() { return per_neuron<int32_t>(neuron_potential); }
  py::array_t<uint8_t> outputs() { return per_neuron<uint8_t>(neuron_output); }

  py::array_t<int32_t> squares() {
    const RunScope scope(&run_);
    const int64_t count = neuron_count();
    py::array_t<int32_t> array({static_cast<py::ssize_t>(count), py::ssize_t{2}});
    auto out = array.mutable_unchecked<2>();
    for (int64_t k = 0; k < count; ++k) {
      out(k, 0) = neuron_square_a(k);
      out(k, 1) = neuron_square_b(k);
    }
    return array;
  }

  py::array_t<int32_t> flips() {
    const RunScope scope(&run_);
    const std::span<const int32_t> flipped = last_sweep_flips();
    py::array_t<int32_t> array(static_cast<py::ssize_t>(flipped.size()));
    std::copy(flipped.begin(), flipped.end(), array.mutable_data());
    return array;
  }

  py::array_t<int32_t> chosen_moves() {
    const RunScope scope(&run_);
    std::vector<SquarePair> moves;
    // Collected in a vector first, because the array needs its number of rows when it is made.
    // With no chosen move its shape is (0, 2).
    list_chosen_moves(&moves);
    py::array_t<int32_t> array({static_cast<py::ssize_t>(moves.size()), py::ssize_t{2}});
    auto out = array.mutable_unchecked<2>();
    for (size_t i = 0; i < moves.size(); ++i) {
      out(static_cast<py::ssize_t>(i), 0) = moves[i].a;
      out(static_cast<py::ssize_t>(i), 1) = moves[i].b;
    }
    return array;
  }

  int64_t chosen_count() {
    const RunScope scope(&run_);
    std::vector<int32_t> chosen;
    list_chosen_neurons(&chosen);
    return static_cast<int64_t>(chosen.size());
  }

  const Parameters& parameters() const { return parameters_; }
  uint32_t seed() const { return seed_; }
  int64_t sweeps() const { return sweeps_; }

 private:
  Run run_;
  Parameters parameters_;
  uint32_t seed_ = 0;
  int64_t sweeps_ = 0;
};

// --- Batches ---------------------------------------------------------------

// A batch's plan from the Python layer's texts, by the library's builder;
// its refusals as Python exceptions.
// The protocol's texts from Python: (protocol, start, schedule, stop), ""
// where not given.
ProtocolTexts protocol_texts(const std::vector<std::string>& texts) {
  ProtocolTexts protocol;
  if (texts.size() == 4) protocol = ProtocolTexts{texts[0], texts[1], texts[2], texts[3]};
  return protocol;
}

BatchPlan plan_of(const Parameters& p, const std::string& seeds, const std::vector<std::string>& boards,
                  const std::vector<std::string>& sets, bool large_grid, const std::string& part, int threads,
                  bool join, const std::vector<std::string>& protocol = {}, bool summary_only = false) {
  BatchOptions options;
  options.protocol = protocol_texts(protocol);
  options.summary_only = summary_only;
  options.parameters = p;
  options.seeds = seeds;
  options.boards = boards;
  options.sets = sets;
  options.large_grid = large_grid;
  options.part = part;
  options.threads = threads;
  options.join = join;
  // The lab's plan: a board one network cannot take is refused; otherwise
  // fewer threads run, which changes nothing in the rows.
  const PlannedBatch planned = make_batch_plan(options);
  if (!planned.problem.empty()) {
    if (planned.memory) throw_memory_error(planned.problem);
    throw py::value_error(python_words(planned.problem));
  }
  return planned.plan;
}

const char* dtype_of(ColumnType type) {
  switch (type) {
    case ColumnType::kInt32:
    case ColumnType::kCode:
      return "int32";
    case ColumnType::kInt64:
      return "int64";
    case ColumnType::kFloat64:
      return "float64";
    case ColumnType::kBool:
      return "bool";
  }
  return "";
}

// The columns of a plan's rows: [(name, kind, may_be_empty, ordered,
// categories)], kind the dtype of the values ("int32", "int64", "float64",
// "bool") or "category" for codes (int32) into the categories.
py::list column_kinds_of(const BatchPlan& plan) {
  py::list kinds;
  for (const TypedColumn& column : typed_columns(plan)) {
    kinds.append(py::make_tuple(column.name, column.type == ColumnType::kCode ? "category" : dtype_of(column.type),
                                column.may_be_empty, column.ordered,
                                column.open ? py::object(py::none()) : py::object(py::cast(column.categories))));
  }
  return kinds;
}

// The exception of a batch or hunt that its client stopped (a Dask part
// whose client was interrupted): an Exception, so that the worker that ran
// it carries on. Made with the module.
PyObject* stopped_error = nullptr;

// What a batch from Python sees of itself while it runs: Ctrl-C (Python's
// signal handlers, run here on the thread that holds the GIL), the
// caller's progress callback and, on Dask's workers, a stop asked from the
// client (`stop_asked`, a callable that answers True). Called by the batch
// about four times a second with the GIL released.
struct PythonWatch {
  py::object progress;    // None, or called with (done, total, seconds)
  py::object stop_asked;  // None, or called with no argument
  std::atomic<bool> stop{false};
  bool failed = false;    // a Python exception is pending (KeyboardInterrupt, or the callback's)

  void look(uint64_t done, uint64_t total, double seconds) {
    if (failed) return;
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) {
      failed = true;
    } else {
      try {
        if (!progress.is_none()) progress(done, total, seconds);
        if (!stop_asked.is_none() && stop_asked().cast<bool>()) stop = true;
      } catch (py::error_already_set& e) {
        e.restore();
        failed = true;
      }
    }
    if (failed) stop = true;
  }
};

// A study's rows as typed columns, written by the batch's workers straight
// into numpy arrays: {"columns": [(name, kind, may_be_empty, ordered,
// categories, values, empty)], "seconds": [per combination with runs],
// "threads": the plan's, "summary": the JSON text of the summary, "tallies":
// the tallies' document (tallies_json)}, empty an array of bools or None.
// Without rows (rows=False) there are no columns and no paired comparisons:
// the counts alone, in memory that does not grow with the runs.
//
// `partial` (not ""): a batch that is stopped (Ctrl-C, the progress
// callback raising, stop_asked) keeps what it did there as the lab does
// (study/batch_partial.h: its rows as CSV, when it has rows), says so in
// one line on standard error and raises the exception that stopped it;
// with `resume`, the batch goes on from the file (its columns then hold
// the rest of the study's rows; "resumed" tells how many were done).
py::dict batch_columns(const Parameters& p, const std::string& seeds, const std::vector<std::string>& boards,
                       const std::vector<std::string>& sets, bool large_grid, const std::string& part, int threads,
                       bool join, const std::vector<std::string>& protocol, bool rows, const py::object& progress,
                       const py::object& stop_asked, const std::string& partial, bool resume) {
  const BatchPlan plan = plan_of(p, seeds, boards, sets, large_grid, part, threads, join, protocol, !rows);
  const nlohmann::json identity = study_identity(plan, rows && !partial.empty() ? "file" : "", true);
  BatchControl control;
  PartialStudy resumed;
  if (resume) {
    const std::string problem = read_partial_study(partial, plan, identity, &resumed);
    if (!problem.empty()) raise(PyExc_ValueError, problem);
  }
  const RunSpan runs = part_runs(plan);
  const uint64_t done_before = std::min(resumed.done, runs.end - runs.first);
  const auto count = static_cast<py::ssize_t>(rows ? runs.end - runs.first - done_before : 0);
  if (rows) {
    const std::string problem = columns_fit(plan);
    if (!problem.empty()) throw_memory_error(problem);
  }
  const std::vector<TypedColumn> columns = rows ? typed_columns(plan) : std::vector<TypedColumn>{};
  std::vector<py::array> values, empties;
  std::vector<ColumnArray> arrays;
  for (const TypedColumn& column : columns) {
    values.push_back(py::array(py::dtype(dtype_of(column.type)), std::vector<py::ssize_t>{count}));
    const bool masked = column.may_be_empty && column.type != ColumnType::kCode;
    empties.push_back(masked ? py::array(py::dtype("bool"), std::vector<py::ssize_t>{count}) : py::array());
    arrays.push_back(ColumnArray{values.back().mutable_data(),
                                 masked ? static_cast<uint8_t*>(empties.back().mutable_data()) : nullptr});
  }
  // The rows as CSV text too, for a partial file to keep should the batch stop.
  std::unique_ptr<OutputFile, OutputFileDeleter> file;
  std::ostream* csv = nullptr;
  if (rows && !partial.empty()) {
    std::string problem = open_output_file(partial, &file);
    if (!problem.empty()) raise(PyExc_OSError, problem);
    csv = &output_stream(*file);
    if (resume) {
      problem = copy_partial_rows(partial, resumed.csv_bytes, csv);
      if (!problem.empty()) raise(PyExc_OSError, problem);
    } else {
      *csv << csv_header(plan.join, !plan.protocol.is_programs());
    }
  }
  if (resume) resume_from(std::move(resumed), &control);
  PythonWatch watch;
  watch.progress = progress;
  watch.stop_asked = stop_asked;
  control.stop = &watch.stop;
  control.progress = [&watch](const BatchProgress& at) { watch.look(at.done, at.total, at.seconds); };
  std::vector<CombinationSummary> summaries;
  std::vector<std::vector<int32_t>> lengths;
  {
    py::gil_scoped_release release;
    std::unique_ptr<ColumnWriter> writer = rows ? std::make_unique<ColumnWriter>(plan, arrays) : nullptr;
    summaries = run_batch(plan, csv, nullptr, writer.get(), &control);
    if (writer) lengths = writer->finish(static_cast<uint64_t>(count));
  }
  if (control.stopped && (watch.failed || watch.stop)) {
    std::string kept;
    if (!partial.empty()) {
      const std::string problem = keep_partial_study(identity, control, file.get(), partial);
      kept = problem.empty() ? ", kept in " + partial + "; resume=" + partial + " goes on from there"
                             : "; " + problem;
    } else {
      kept = "; nothing kept (resume=PATH keeps them)";
    }
    // A part that its client stopped says nothing: the client does.
    if (!watch.failed) raise(stopped_error, "the batch was stopped by its client");
    const std::string line = "quavel: stopped after " + std::to_string(control.done) + " of " +
                             std::to_string(control.total) + " runs" + kept + "\n";
    PySys_WriteStderr("%s", line.c_str());
    throw py::error_already_set();
  }
  if (watch.failed) throw py::error_already_set();  // the callback raised as the batch ended
  if (resume && !partial.empty()) std::remove(partial.c_str());  // the study is whole: nothing left to resume
  py::list result;
  for (size_t c = 0; c < columns.size(); ++c) {
    py::object categories = py::cast(columns[c].categories);
    if (columns[c].open) {
      py::list texts;
      for (const std::vector<int32_t>& one : lengths) texts.append(lengths_text(one));
      categories = texts;
    }
    const bool masked = columns[c].may_be_empty && columns[c].type != ColumnType::kCode;
    result.append(py::make_tuple(columns[c].name,
                                 columns[c].type == ColumnType::kCode ? "category" : dtype_of(columns[c].type),
                                 columns[c].may_be_empty, columns[c].ordered, categories, values[c],
                                 masked ? py::object(empties[c]) : py::object(py::none())));
  }
  py::list seconds;
  for (const CombinationSummary& s : summaries) seconds.append(s.seconds);
  py::dict out;
  out["columns"] = result;
  out["seconds"] = seconds;
  out["threads"] = plan.threads;
  out["resumed"] = done_before;
  out["summary"] = summary_json(plan, summaries).dump();
  out["tallies"] = tallies_json(control.tallies, part_combinations(plan).first).dump();
  return out;
}

// The tallies' documents of parts of one study (batch_columns' "tallies")
// put together: the tallies' document of all their runs.
std::string merge_tallies_of(const Parameters& p, const std::string& seeds, const std::vector<std::string>& boards,
                             const std::vector<std::string>& sets, bool large_grid, bool join,
                             const std::vector<std::string>& protocol, const std::vector<std::string>& documents) {
  const BatchPlan plan = plan_of(p, seeds, boards, sets, large_grid, "", 1, join, protocol, true);
  std::vector<CombinationSummary> whole;
  uint64_t first_whole = 0;
  for (const std::string& text : documents) {
    std::vector<CombinationSummary> part;
    uint64_t first = 0;
    std::string problem;
    try {
      problem = read_tallies(nlohmann::json::parse(text), plan, &part, &first);
    } catch (const nlohmann::json::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) raise(PyExc_ValueError, "tallies: " + problem);
    merge_tallies(part, first, &whole, &first_whole, plan);
  }
  return tallies_json(whole, first_whole).dump();
}

// The summary document (quavel-lab batch --json's) of a tallies' document
// of the whole study.
std::string summary_of_tallies(const Parameters& p, const std::string& seeds, const std::vector<std::string>& boards,
                               const std::vector<std::string>& sets, bool large_grid, int threads, bool join,
                               const std::vector<std::string>& protocol, const std::string& text) {
  BatchPlan plan = plan_of(p, seeds, boards, sets, large_grid, "", 1, join, protocol, true);
  plan.threads = threads;
  std::vector<CombinationSummary> tallies, with_runs;
  uint64_t first = 0;
  const std::string problem = read_tallies(nlohmann::json::parse(text), plan, &tallies, &first);
  if (!problem.empty()) raise(PyExc_ValueError, "tallies: " + problem);
  for (CombinationSummary& s : tallies) {
    if (s.runs > 0) with_runs.push_back(std::move(s));
  }
  return summary_json(plan, with_runs).dump();
}

// A hunt (study/hunt.h) from Python: quavel-lab hunt --json's document,
// with Ctrl-C, a progress callback and stop_asked as for a batch, and
// `partial` / `resume` as the lab's --partial / --resume.
std::string hunt_of(const Parameters& params, uint64_t tours, const py::object& from_seed, uint64_t max_runs,
                    int threads, const std::vector<std::string>& protocol_text, const py::object& progress,
                    const py::object& stop_asked, const std::string& partial, bool resume) {
  if (tours < 1) raise(PyExc_ValueError, "tours needs at least 1 tour");
  HuntPlan plan;
  plan.parameters = params;
  const std::string problem = read_protocol(protocol_texts(protocol_text), &plan.protocol, &plan.parameters);
  if (!problem.empty()) raise(PyExc_ValueError, problem);
  plan.first_seed = seed_from(from_seed);
  plan.tours = tours;
  plan.max_runs = max_runs;
  plan.threads = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  while (plan.threads > 1 && !state_fits(plan.parameters, plan.threads).empty()) --plan.threads;
  const std::string fits = state_fits(plan.parameters, plan.threads);
  if (!fits.empty()) throw_memory_error(fits);
  const std::string tourless = tourless_board(plan.parameters.NROW, plan.parameters.NCOLUMN);
  if (!tourless.empty()) raise(PyExc_ValueError, tourless);
  HuntControl control;
  if (resume) {
    const std::string unread = read_hunt_partial(partial, plan, &control);
    if (!unread.empty()) raise(PyExc_ValueError, unread);
  }
  PythonWatch watch;
  watch.progress = progress;
  watch.stop_asked = stop_asked;
  control.stop = &watch.stop;
  control.progress = [&watch](const HuntProgress& at) { watch.look(at.runs, at.tours, at.seconds); };
  {
    py::gil_scoped_release release;
    run_hunt(plan, &control);
  }
  const uint64_t found = control.tour_seeds.size();
  if (control.stopped && (watch.failed || watch.stop)) {
    std::string kept = "; nothing kept (resume=PATH keeps them)";
    if (!partial.empty()) {
      const std::string unwritten = write_text_file(partial, hunt_partial_text(plan, control));
      kept = unwritten.empty() ? ", kept in " + partial + "; resume=" + partial + " goes on from there"
                               : "; " + unwritten;
    }
    if (!watch.failed) raise(stopped_error, "the hunt was stopped by its client");
    const std::string line = "quavel: stopped after " + std::to_string(control.runs) + " runs and " +
                             std::to_string(found) + " of " + std::to_string(plan.tours) + " tours" + kept + "\n";
    PySys_WriteStderr("%s", line.c_str());
    throw py::error_already_set();
  }
  if (watch.failed) throw py::error_already_set();  // the callback raised as the hunt ended
  if (resume && !partial.empty()) std::remove(partial.c_str());
  nlohmann::json document = hunt_result_json(plan, control);
  document["threads"] = plan.threads;
  return document.dump();
}

// The summary of a frame's rows, by the library, as the text of the JSON
// document of quavel-lab batch --json. `columns` are (values, empty or
// None, categories or None) in the order of the plan's columns, the values
// of each column's dtype; `seconds` the batch's per combination, or empty.
std::string summary_of_columns(const Parameters& p, const std::string& seeds, const std::vector<std::string>& boards,
                               const std::vector<std::string>& sets, bool large_grid, const std::string& part,
                               int threads, bool join, const py::list& columns, const std::vector<double>& seconds,
                               py::ssize_t count, const std::vector<std::string>& protocol) {
  BatchPlan plan = plan_of(p, seeds, boards, sets, large_grid, part, threads, join, protocol);
  plan.threads = threads;  // as the batch had them, which the document tells
  const std::vector<TypedColumn> kinds = typed_columns(plan);
  if (py::len(columns) != kinds.size()) throw py::value_error("summary: the frame does not have the study's columns");
  std::vector<ColumnArray> arrays;
  std::vector<std::vector<std::string>> categories;
  std::vector<py::array> kept;
  for (size_t c = 0; c < kinds.size(); ++c) {
    const py::tuple column = columns[c].cast<py::tuple>();
    py::array values = column[0].cast<py::array>();
    if (values.ndim() != 1 || values.shape(0) != count || !values.dtype().is(py::dtype(dtype_of(kinds[c].type))) ||
        (values.flags() & py::array::c_style) == 0) {
      throw py::value_error("summary: the column " + kinds[c].name + " needs " + std::to_string(count) + " values of " +
                            dtype_of(kinds[c].type));
    }
    kept.push_back(values);
    uint8_t* empty = nullptr;
    if (!column[1].is_none()) {
      py::array mask = column[1].cast<py::array>();
      if (mask.ndim() != 1 || mask.shape(0) != count || !mask.dtype().is(py::dtype("bool"))) {
        throw py::value_error("summary: the mask of " + kinds[c].name + " needs " + std::to_string(count) + " bools");
      }
      kept.push_back(mask);
      empty = static_cast<uint8_t*>(const_cast<void*>(mask.data()));
    } else if (kinds[c].may_be_empty && kinds[c].type != ColumnType::kCode) {
      throw py::value_error("summary: the column " + kinds[c].name + " needs its mask");
    }
    arrays.push_back(ColumnArray{const_cast<void*>(values.data()), empty});
    categories.push_back(column[2].is_none() ? std::vector<std::string>{}
                                             : column[2].cast<std::vector<std::string>>());
  }
  std::vector<CombinationSummary> summaries;
  std::string problem;
  {
    py::gil_scoped_release release;
    const ColumnReader reader(plan, arrays, categories, &problem);
    if (problem.empty()) {
      problem = summarize_rows(
          plan, static_cast<uint64_t>(count), [&](uint64_t k, RunRow* row) { return reader.read_row(k, row); },
          &summaries);
    }
  }
  if (!problem.empty()) throw py::value_error("summary: " + problem);
  if (seconds.size() == summaries.size()) {
    for (size_t k = 0; k < summaries.size(); ++k) summaries[k].seconds = seconds[k];
  }
  return summary_json(plan, summaries).dump();
}

// The boards' texts ordered by size as a batch's board column has them.
std::vector<std::string> boards_in_order(const std::vector<std::string>& texts) {
  std::vector<BoardSize> boards;
  for (const std::string& text : texts) {
    BoardSize board;
    const std::string problem = read_board(text, &board.nrow, &board.ncolumn);
    if (!problem.empty()) throw py::value_error(problem);
    boards.push_back(board);
  }
  BatchPlan plan;
  plan.boards = boards;
  plan.parameters = bundled_parameters();
  // The board column's categories of a plan of these boards.
  for (const TypedColumn& column : typed_columns(plan)) {
    if (column.name == "board") return column.categories;
  }
  return {};
}

// The cycle lengths each text of the cycle_lengths column holds.
std::vector<std::vector<int32_t>> lengths_of(const std::vector<std::string>& texts) {
  std::vector<std::vector<int32_t>> all;
  for (const std::string& text : texts) {
    all.emplace_back();
    const std::string problem = read_lengths_text(text, &all.back());
    if (!problem.empty()) throw py::value_error(problem);
  }
  return all;
}

// The column kinds of a plain and a joined batch, for reading CSV files.
py::list csv_column_kinds(bool join, const std::vector<std::string>& protocol) {
  BatchPlan plan;
  plan.parameters = bundled_parameters();
  plan.boards = {BoardSize{6, 6}};
  plan.join = join;
  const std::string problem = read_protocol(protocol_texts(protocol), &plan.protocol, &plan.parameters);
  if (!problem.empty()) raise(PyExc_ValueError, problem);
  return column_kinds_of(plan);
}

// True unless `src` is an object of class T whose value was never made:
// Cls.__new__(Cls) without __init__. pybind11 would hand such an object's
// methods memory it allocates on the spot, uninitialized.
template <class T>
bool made_by_constructor(py::handle src) {
  const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return true;
  auto* instance = reinterpret_cast<py::detail::instance*>(src.ptr());
  return instance->get_value_and_holder(info).holder_constructed();
}

}  // namespace

// The module's classes are read through this check first.
#define QUAVEL_CHECKED_CASTER(T)                                                    \
  namespace pybind11::detail {                                                      \
  template <>                                                                       \
  struct type_caster<T> : type_caster_base<T> {                                     \
    bool load(handle src, bool convert) {                                           \
      if (!made_by_constructor<T>(src)) throw type_error(kNotConstructed);          \
      return type_caster_base<T>::load(src, convert);                               \
    }                                                                               \
  };                                                                                \
  }
QUAVEL_CHECKED_CASTER(Parameters)
QUAVEL_CHECKED_CASTER(RunResult)
QUAVEL_CHECKED_CASTER(Solution)
QUAVEL_CHECKED_CASTER(Network)

PYBIND11_MODULE(_quavel, m) {
  // Ctrl-C is the interpreter's: a batch sees it through PyErr_CheckSignals.
  stopped_error = PyErr_NewException("quavel._quavel.Stopped", PyExc_Exception, nullptr);
  m.attr("Stopped") = py::reinterpret_borrow<py::object>(stopped_error);
  leave_ending_signals_alone();
  m.doc() = "The core of quavel and its study library, called from Python (the package quavel wraps it).";
  m.attr("TEXT_ENCODING") = kTextEncoding;
  m.attr("VERSION") = QUAVEL_VERSION;
  py::list keys;
  for (const ParameterKey& key : kParameterKeys) keys.append(key.name);
  m.attr("PARAMETER_KEYS") = py::tuple(keys);
  m.attr("RATE_ROUNDING") = kRateRounding;

  // A refused allocation inside pybind11's own instance registration still
  // ends the interpreter: that is pybind11's code, not this module's.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const MemoryRefused& refused) {
      PyErr_SetString(PyExc_MemoryError, refused.message.c_str());
    } catch (const std::bad_alloc&) {
      PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
    }
  });

  py::class_<Parameters> parameters(m, "Parameters", R"doc(
The nine parameters of a run: NROW, NCOLUMN, A, UTP, LTP, UMAX, UMIN,
CHECKER, CHECK_MAX (and N = NROW * NCOLUMN, derived).

Parameters() takes any of the nine keys as keywords, and board=(width,
height) (or "WIDTHxHEIGHT") for NROW and NCOLUMN; keys not given take the
values of the sample file Quavel.cfg (6 x 6, A=1, UTP=3, LTP=-3, UMAX=10,
UMIN=-10, CHECKER=10, CHECK_MAX=2000). Parameters.from_file reads a parameter
file and Parameters.from_text its text, checked against the format (nine
"KEY = VALUE" lines in order, nothing else): a file the program would read
otherwise than it seems to say (a comment, a lowercase key, text after a
value) is a ValueError naming its lines, unless as_read=True, which takes
the program's own reading.

Parameters are values: immutable, comparable, hashable and picklable;
replace() gives a copy with the keys it is given changed. str() is the text of
a parameter file that holds them.)doc");
  parameters
      .def(py::init(&make_parameters),
           "Takes the keywords NROW=6, NCOLUMN=6, A=1, UTP=3, LTP=-3, UMAX=10, UMIN=-10, CHECKER=10, "
           "CHECK_MAX=2000 and board=None, each optional.\n\nRaises ValueError for a value outside 32 bits or a bad board, TypeError for an unknown "
           "key or a value that is not a whole number (bools, numpy's too, and floats are not).")
      .def_static("from_file", &parameters_from_file, py::arg("path"), py::kw_only(), py::arg("as_read") = false,
                  "Reads a parameter file, named as open() takes it (str, bytes or os.PathLike). FileNotFoundError "
                  "when it cannot be read (with the system's reason); ValueError naming the lines that break the "
                  "format, unless as_read=True, which takes the program's reading of any file. A FIFO is read as "
                  "the program reads it, from when its writer comes: the wait holds no lock, and Ctrl-C ends it.")
      .def_static("from_text", &parameters_from_text, py::arg("text"), py::kw_only(), py::arg("as_read") = false,
                  "Reads the text (str or bytes) of a parameter file, checked as from_file checks a file.")
      .def("replace", &parameters_replace, "A copy with the given keys (and board) changed.")
      .def(
          "to_dict",
          [](const Parameters& p) {
            py::dict values;
            for (const ParameterKey& key : kParameterKeys) values[key.name] = p.*key.field;
            return values;
          },
          "The nine keys and their values, in file order.")
      .def_property_readonly(
          "N", [](const Parameters& p) { return p.N; }, "NROW * NCOLUMN in 32-bit wrap-around.")
      .def_property_readonly(
          "board", [](const Parameters& p) { return py::make_tuple(p.NROW, p.NCOLUMN); },
          "(width, height) = (NROW, NCOLUMN).")
      .def("__str__", &parameters_text)
      .def("__repr__", &parameters_repr)
      .def("__eq__",
           [](const Parameters& a, const py::object& other) -> py::object {
             if (!py::isinstance<Parameters>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(parameters_tuple(a).equal(parameters_tuple(other.cast<const Parameters&>())));
           })
      .def("__hash__", [](const Parameters& p) { return py::hash(parameters_tuple(p)); })
      .def(py::pickle([](const Parameters& p) { return parameters_tuple(p); }, &parameters_of_tuple));
  for (const ParameterKey& key : kParameterKeys) {
    const auto field = key.field;
    parameters.def_property_readonly(key.name, [field](const Parameters& p) { return p.*field; });
  }

  py::class_<RunResult>(m, "RunResult", R"doc(
What one run did: the outcome ("tour", "local_minimum", "no_solution"),
the sweeps run, the sweep after which a stability test passed (None when
none did), the chosen moves when the sweeps stopped, the cycles they form
(each a list of squares, the closing move back to the first implied; empty
for an unsettled network), the squares the program's walk printed, and the
text the program prints for the seed (None for run(..., text=False)).

It draws itself in a notebook (the lab's SVG picture of the run: svg()),
writes the lab's replay page (write_html) and trace (write_trace) of the
run, and is a value: picklable, equal to a result of the same run.)doc")
      .def_property_readonly("parameters", [](const RunResult& r) { return r.parameters; }, "The parameters of the run.")
      .def_property_readonly("seed", [](const RunResult& r) { return r.run.seed; }, "The seed the run started from.")
      .def_property_readonly("outcome", [](const RunResult& r) { return std::string(outcome_name(r.run.outcome)); },
                             "\"tour\", \"local_minimum\" or \"no_solution\": the program's verdict.")
      .def_property_readonly("sweeps", [](const RunResult& r) { return r.run.sweeps; }, "The sweeps run.")
      .def_property_readonly("settled_at",
                             [](const RunResult& r) -> py::object {
                               return r.run.settled_at >= 0 ? py::object(py::int_(r.run.settled_at))
                                                            : py::object(py::none());
                             },
                             "The sweep after which a stability test passed; None when none did.")
      .def_property_readonly("cycles", [](const RunResult& r) { return r.cycles; },
                             "The cycles the chosen moves form, each a list of squares; empty for an unsettled "
                             "network.")
      .def_property_readonly(
          "moves",
          [](const RunResult& r) {
            py::list moves;
            for (const Move& move : r.run.moves) moves.append(py::make_tuple(move.a, move.b));
            return moves;
          },
          "The chosen moves (a, b), a > b, in visiting order.")
      .def_property_readonly(
          "walk", [](const RunResult& r) { return r.walk; }, "The squares the program's walk printed, in order.")
      .def_property_readonly(
          "text",
          [](const RunResult& r) -> py::object {
            if (!r.has_text) return py::none();
            return py::reinterpret_steal<py::str>(PyUnicode_Decode(
                r.text.data(), static_cast<py::ssize_t>(r.text.size()), kTextEncoding, "strict"));
          },
          "The program's console text for the seed, as quavel-lab run prints it (None when not kept).")
      .def_property_readonly(
          "text_bytes",
          [](const RunResult& r) -> py::object { return r.has_text ? py::object(py::bytes(r.text)) : py::none(); },
          "The same text as bytes, in the build's encoding (TEXT_ENCODING).")
      .def("svg", &run_svg, "The lab's SVG picture of the run (quavel-lab run --svg), as text.")
      .def("_repr_svg_", &run_svg)
      .def(
          "write_html", [](const RunResult& r, const py::object& path) { write_recorded(r, path, true); },
          py::arg("path"),
          "Writes the lab's page that replays the run sweep by sweep (quavel-lab run --html) to `path`: the run "
          "is run again from its seed and recorded. OSError when the file cannot be written, MemoryError when "
          "the record would not fit.")
      .def(
          "write_trace", [](const RunResult& r, const py::object& path) { write_recorded(r, path, false); },
          py::arg("path"),
          "Writes the lab's trace of the run (quavel-lab run --trace, CSV) to `path`, as write_html records it.")
      .def("__eq__",
           [](const RunResult& a, const py::object& other) -> py::object {
             if (!py::isinstance<RunResult>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(same_run(a, other.cast<const RunResult&>()));
           })
      .def("__hash__", [](const RunResult& r) { return py::hash(py::make_tuple(parameters_tuple(r.parameters), r.run.seed, r.run.sweeps)); })
      .def(py::pickle(&run_state, &run_of_state))
      .def("__repr__", [](const RunResult& r) {
        return "quavel.RunResult(seed=" + std::to_string(r.run.seed) + ", outcome='" + outcome_name(r.run.outcome) +
               "', sweeps=" + std::to_string(r.run.sweeps) + ", settled_at=" +
               (r.run.settled_at >= 0 ? std::to_string(r.run.settled_at) : "None") + ")";
      });

  m.def(
      "run",
      [](const Parameters& p, const py::object& seed, bool text) { return run_one(p, seed, text); },
      py::arg("params"), py::arg("seed"), py::kw_only(), py::arg("text") = true, R"doc(
Runs the network once from `seed` (0 ... 4294967295) exactly as the program
does, and returns what it did. The GIL is released while it runs.

The console text that quavel-lab run prints is kept (RunResult.text) unless
text=False. It takes a line for every sweep, about 14 bytes each: a run whose
text could take more memory than the machine can give (CHECK_MAX sweeps of
it) is refused before it starts, with MemoryError, unless text=False.

Raises ValueError for a seed outside 32 bits, TypeError for one that is not
a whole number, MemoryError when the network (or its text) cannot fit in
this machine's memory.)doc");

  py::class_<Solution>(m, "Solution", R"doc(
A verified closed tour (solve): the run it came from, the tour as squares
from square 1, and with join=True the figures of the lab's repair and join
of the run's moves (quavel-lab solve --join). It draws itself in a notebook
as quavel-lab solve --svg draws it.)doc")
      .def_property_readonly("run", [](const Solution& s) { return s.run; }, "The run (RunResult) of the tour's seed.")
      .def_property_readonly("seed", [](const Solution& s) { return s.run.run.seed; }, "The seed of the tour's run.")
      .def_property_readonly("runs", [](const Solution& s) { return s.runs; }, "Runs tried, the tour's included.")
      .def_property_readonly("tour", [](const Solution& s) { return s.tour; },
                             "The tour's squares from square 1, each once; the closing move back implied.")
      .def_property_readonly("joined", [](const Solution& s) { return s.joined; },
                             "True when the tour is the lab's repair and join of the run's moves.")
      .def_property_readonly(
          "figures",
          [](const Solution& s) -> py::object {
            if (!s.joined) return py::none();
            const TourClosing& c = s.closing;
            py::dict figures;
            figures["network_outcome"] = outcome_name(s.run.run.outcome);
            figures["network_sweeps"] = s.run.run.sweeps;
            figures["network_seconds"] = s.network_seconds;
            figures["squares_repaired"] = c.squares_repaired;
            figures["moves_changed"] = c.moves_changed;
            figures["moves_dropped"] = c.moves_dropped;
            figures["moves_added"] = c.moves_added;
            figures["repair_seconds"] = c.repair_seconds;
            figures["cycles"] = c.cycles_before;
            figures["joins"] = c.joins;
            figures["long_exchanges"] = c.long_exchanges;
            figures["join_seconds"] = c.join_seconds;
            figures["verified"] = c.verified;
            figures["verify_seconds"] = c.verify_seconds;
            return figures;
          },
          "With join=True, the figures of each stage as quavel-lab solve --join prints them; else None.")
      .def("svg", &solution_svg, "The lab's SVG picture of the tour (quavel-lab solve --svg), as text.")
      .def("_repr_svg_", &solution_svg)
      .def("__repr__", [](const Solution& s) {
        return "quavel.Solution(seed=" + std::to_string(s.run.run.seed) + ", runs=" + std::to_string(s.runs) +
               ", squares=" + std::to_string(s.tour.size()) + (s.joined ? ", joined=True" : "") + ")";
      });

  m.def(
      "solve",
      [](const Parameters& p, const py::object& seed, const py::object& max_runs, bool join) {
        return solve(p, seed, int32_from("max_runs", max_runs), join);
      },
      py::arg("params"), py::arg("seed"), py::kw_only(), py::arg("max_runs") = 1000, py::arg("join") = false,
      R"doc(
quavel-lab solve: tries the seeds from `seed` on, in order, until a run ends
in a tour that passes the check by the board's geometry (at most max_runs
runs). With join=True, runs `seed` only and closes its moves into one tour
by the lab's repair and join, verified (quavel-lab solve --join): the
figures of each stage in Solution.figures.

Raises ValueError for a board with no closed tour at all (with the reason),
when no run of max_runs ends in a tour, or when the join gives none.)doc");

  py::class_<Network>(m, "Network", R"doc(
Network(params, seed): the network of a run, started from `seed`, to step
from Python. After n calls of sweep() its state is the engine's after n
sweeps of that run.

potentials (int32), outputs (0 or 1), squares (each neuron's two squares
a > b) and flips (the neurons the last sweep flipped) are arrays made when
asked, read through the engine's accessors: copies of the state as it is.
Neurons are in visiting order: b = 1 ... N, and for each b its moves to
a > b, ascending.)doc")
      .def(py::init([](const Parameters& p, const py::object& seed) { return std::make_unique<Network>(p, seed); }),
           py::arg("params"), py::arg("seed"))
      .def(
          "sweep", [](Network& n, const py::object& count) { n.sweep(whole_number("count", count).cast<int64_t>()); },
          py::arg("count") = 1, "Runs `count` sweeps (1 by default) of every neuron.")
      .def(
          "is_settled", [](Network& n) { return n.is_settled(); },
          "The program's stability test: True iff no chosen move would change its potential and exactly N moves "
          "are chosen.")
      .def(
          "chosen_moves", [](Network& n) { return n.chosen_moves(); },
          "The chosen moves as an array of rows (a, b), visiting order.")
      .def_property_readonly(
          "chosen_count", [](Network& n) { return n.chosen_count(); }, "The number of chosen moves now.")
      .def_property_readonly(
          "potentials", [](Network& n) { return n.potentials(); }, "The potentials now (int32), a copy.")
      .def_property_readonly(
          "outputs", [](Network& n) { return n.outputs(); }, "The outputs now, 0 or 1 (uint8), a copy.")
      .def_property_readonly(
          "squares", [](Network& n) { return n.squares(); },
          "Each neuron's squares (a, b), a > b: shape (neurons, 2).")
      .def_property_readonly(
          "flips", [](Network& n) { return n.flips(); }, "The neurons whose output the last sweep flipped.")
      .def_property_readonly("neurons", [](Network& n) { return n.neurons(); }, "The number of neurons: moves a > b.")
      .def_property_readonly(
          "sweeps", [](const Network& n) { return n.sweeps(); }, "Sweeps run so far.")
      .def_property_readonly("seed", [](const Network& n) { return n.seed(); }, "The seed the network started from.")
      .def_property_readonly("parameters", [](const Network& n) { return n.parameters(); }, "The parameters of the network.")
      .def("__repr__", [](const Network& n) {
        return "quavel.Network(board=" + board_text(n.parameters().NROW, n.parameters().NCOLUMN) +
               ", seed=" + std::to_string(n.seed()) + ", sweeps=" + std::to_string(n.sweeps()) + ")";
      });

  m.def("rate_text", [](double rate) { return rate_text(rate); }, py::arg("rate"), R"doc(
A rate (0 ... 1) as quavel-lab's summaries print it: three decimals, or as
many as show its first two significant digits when it, or its distance from
1, is below 0.01: rate_text(1 / 3000) is '0.00033', not '0.000', and
rate_text(1 - 1 / 3000) is '0.99967'.)doc");
  m.def("percentile", &percentile_of, py::arg("values"), py::arg("percent"), R"doc(
The percent-th percentile (a whole number 0 ... 100) of whole numbers (a
sequence, or a numpy array of integers), as quavel-lab's summaries give it:
interpolated linearly between the two nearest ranks (numpy's and pandas'
default "linear" method), the rank found in integers, so that whole results
come out whole and exact.

Raises TypeError for values that are not whole numbers (bools and floats
included), ValueError for no values or a percent outside 0 ... 100.)doc");
  m.def("_batch_columns", &batch_columns, py::arg("params"), py::arg("seeds"), py::arg("boards"), py::arg("sets"),
        py::arg("large_grid"), py::arg("part"), py::arg("threads"), py::arg("join"),
        py::arg("protocol") = std::vector<std::string>{}, py::arg("rows") = true, py::arg("progress") = py::none(),
        py::arg("stop_asked") = py::none(), py::arg("partial") = "", py::arg("resume") = false);
  m.def("_merge_tallies", &merge_tallies_of);
  m.def("_clopper_pearson", [](int64_t successes, int64_t trials) {
    if (trials < 1 || successes < 0 || successes > trials) throw py::value_error("needs 0 <= successes <= trials, trials > 0");
    const Interval interval = clopper_pearson_interval(successes, trials);
    return py::make_tuple(interval.low, interval.high);
  });
  m.def("_summary_of_tallies", &summary_of_tallies);
  m.def("_hunt", &hunt_of, py::arg("params"), py::arg("tours"), py::arg("from_seed"), py::arg("max_runs"),
        py::arg("threads"), py::arg("protocol"), py::arg("progress") = py::none(), py::arg("stop_asked") = py::none(),
        py::arg("partial") = "", py::arg("resume") = false);
  m.def("_summary", &summary_of_columns, py::arg("params"), py::arg("seeds"), py::arg("boards"), py::arg("sets"),
        py::arg("large_grid"), py::arg("part"), py::arg("threads"), py::arg("join"), py::arg("columns"),
        py::arg("seconds"), py::arg("count"), py::arg("protocol") = std::vector<std::string>{});
  m.def("_csv_column_kinds", &csv_column_kinds, py::arg("join"), py::arg("protocol") = std::vector<std::string>{});
  m.def("_boards_in_order", &boards_in_order);
  m.def("_lengths_of", &lengths_of);
  m.def("_memory_budget", &memory_budget);
  m.attr("GRID_LIMIT") = kGridLimit;
}
