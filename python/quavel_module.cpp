// quavel for Python: the core's network and the lab's seeded runs and
// batches, called from Python through pybind11. Nothing of the network is
// written here: every run is the core's, every row the lab's.
//
// Each call that runs a network makes a run record of its own (control/
// run.h) and makes it current only while it works, so calls from several
// Python threads, a Network beside a batch, or Dask workers in one process
// never share a network. Batches run with the GIL released.
//
// Failures come back as Python exceptions with the lab's English messages:
// ValueError for parameters, seeds and boards the lab refuses,
// MemoryError for a network that does not fit or memory that was refused,
// FileNotFoundError for a parameter file that cannot be read, ValueError
// for one that breaks the format (unless as_read=True). Nothing here
// prints, and nothing ends the interpreter.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "control/console.h"
#include "control/run.h"
#include "control/run_loop.h"
#include "network/engine.h"
#include "params/parameters.h"
#include "study/batch.h"
#include "study/batch_plan.h"
#include "study/grid.h"
#include "study/move_shape.h"
#include "study/parameter_file.h"
#include "study/run_table.h"
#include "study/seeded_run.h"
#include "study/values.h"

namespace py = pybind11;

namespace {

// The lab's words for memory that was refused part way through the work.
constexpr char kOutOfMemory[] = "out of memory: an allocation was refused, the work is not done";

// The encoding of the program's console text in this build.
constexpr const char* kTextEncoding = QUAVEL_SHIFT_JIS ? "cp932" : "utf-8";

struct MemoryRefused {
  std::string message;
};

// An exception Python sees as MemoryError with the lab's message (pybind11
// would say only "std::bad_alloc").
void throw_memory_error(const std::string& message) { throw MemoryRefused{message}; }

// A whole number from a Python object: an int, or anything that stands for
// one (numpy's integers); a bool or a float is a TypeError, as in Python.
py::int_ whole_number(const std::string& what, const py::handle& value) {
  if (py::isinstance<py::bool_>(value) || PyIndex_Check(value.ptr()) == 0) {
    throw py::type_error(what + " needs a whole number, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  return py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
}

// A whole number in 32 bits, or ValueError.
int32_t int32_from(const char* key, const py::handle& value) {
  const py::int_ whole = whole_number(key, value);
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(std::string(key) + " = " + std::string(py::repr(whole)) +
                          " is not a whole number in 32 bits");
  }
  return static_cast<int32_t>(number);
}

// A seed 0 ... 4294967295, refused with the lab's message.
uint32_t seed_from(const py::handle& value) {
  uint32_t seed = 0;
  const std::string problem = read_seed(py::repr(whole_number("the seed", value)), &seed);
  if (!problem.empty()) throw py::value_error(problem);
  return seed;
}

// "WIDTHxHEIGHT" from (width, height) or from the text itself.
std::string board_text_from(const py::handle& board) {
  if (py::isinstance<py::str>(board)) return board.cast<std::string>();
  if (!py::isinstance<py::sequence>(board) || py::len(board) != 2) {
    throw py::type_error("a board is (width, height) or 'WIDTHxHEIGHT'");
  }
  const py::sequence sides = py::reinterpret_borrow<py::sequence>(board);
  return std::string(py::str(sides[0])) + "x" + std::string(py::str(sides[1]));
}

// --- Parameters --------------------------------------------------------------

Parameters with_n(Parameters p) {
  p.N = square_count(p.NROW, p.NCOLUMN);
  return p;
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
      throw py::type_error("Parameters() got an unexpected keyword '" + key +
                           "': the keys are NROW, NCOLUMN, A, UTP, LTP, UMAX, UMIN, CHECKER, CHECK_MAX and board");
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
  const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
  Parameters p;
  bool unreadable = false;
  const std::string problem = read_parameters_checked(name, as_read, "as_read=True", &p, &unreadable);
  if (unreadable) {
    PyErr_SetString(PyExc_FileNotFoundError, problem.c_str());
    throw py::error_already_set();
  }
  if (!problem.empty()) throw py::value_error(problem);
  return p;
}

Parameters parameters_from_text(const py::object& text, bool as_read) {
  const std::string bytes =
      py::isinstance<py::bytes>(text) ? text.cast<std::string>() : py::str(text).cast<std::string>();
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
    name.resize(10, ' ');
    text += name + "= " + std::to_string(p.*key.field) + "\n";
  }
  return text;
}

std::string parameters_repr(const Parameters& p) {
  std::string text = "quavel.Parameters(";
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
    text += std::string(k > 0 ? ", " : "") + kParameterKeys[k].name + "=" + std::to_string(p.*kParameterKeys[k].field);
  }
  return text + ")";
}

py::tuple parameters_tuple(const Parameters& p) {
  py::tuple values(std::size(kParameterKeys));
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) values[k] = p.*kParameterKeys[k].field;
  return values;
}

Parameters parameters_replace(const Parameters& p, const py::kwargs& keywords) {
  py::kwargs all;
  for (const ParameterKey& key : kParameterKeys) all[key.name] = p.*key.field;
  // A new board replaces both extents.
  if (keywords.contains("board")) {
    all.attr("pop")("NROW");
    all.attr("pop")("NCOLUMN");
  }
  for (const auto& [name, value] : keywords) all[name] = value;
  return make_parameters(all);
}

// "" or the lab's sentence for a network that does not fit, `threads` at once.
void check_fits(const Parameters& p, int threads) {
  const std::string problem = state_fits(p, threads);
  if (!problem.empty()) throw_memory_error(problem);
}

// --- One run -------------------------------------------------------------

struct RunResult {
  Parameters parameters;
  uint32_t seed = 0;
  std::string outcome;
  int64_t sweeps = 0;
  int64_t settled_at = -1;
  std::vector<std::vector<int32_t>> cycles;
  std::vector<std::pair<int32_t, int32_t>> moves;
  std::vector<int32_t> walk;
  std::string text;  // the console text, in the build's encoding
};

RunResult run_one(const Parameters& p, const py::object& seed_value) {
  const uint32_t seed = seed_from(seed_value);
  check_fits(p, 1);
  RunResult result;
  result.parameters = p;
  result.seed = seed;
  py::gil_scoped_release release;
  Run record;
  const RunScope scope(&record);
  console_capture(&result.text);
  const SeededRun run = run_seeded(p, seed);
  release_run_state();
  result.outcome = outcome_name(run.outcome);
  result.sweeps = run.sweeps;
  result.settled_at = run.settled_at;
  result.walk = record.walk;
  for (const Move& move : run.moves) result.moves.emplace_back(move.a, move.b);
  // Cycles only where a test passed: the moves of an unsettled network are
  // whatever the last sweep left.
  if (run.settled_at >= 0 && p.N > 0) result.cycles = shape_of(p.N, run.moves).cycle_squares;
  return result;
}

// --- A network stepped from Python ----------------------------------------

class Network {
 public:
  Network(const Parameters& p, const py::object& seed_value) : parameters_(p), seed_(seed_from(seed_value)) {
    check_fits(p, 1);
    const RunScope scope(&run_);
    run_.console_silent = true;
    run_.wide_lanes = true;  // potentials is a view of them as int32
    start_seeded(p, seed_);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  void sweep(int64_t count) {
    if (count < 0) throw py::value_error("sweep(count) needs count >= 0");
    const RunScope scope(&run_);
    for (int64_t i = 0; i < count; ++i) {
      ::sweep();
      ++sweeps_;
      // A long call still stops at Ctrl-C.
      if ((i & 1023) == 1023 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  bool is_settled() {
    const RunScope scope(&run_);
    return is_unsettled() == 0;
  }

  int64_t neurons() const { return static_cast<int64_t>(run_.engine.count); }

  // A read-only view of one of the engine's per-neuron arrays, keeping the
  // network alive while it lives.
  static py::array_t<int32_t> view(const py::object& self, const int32_t* data) {
    const Network& network = self.cast<const Network&>();
    py::array_t<int32_t> array({static_cast<py::ssize_t>(network.neurons())}, {sizeof(int32_t)}, data, self);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
  }

  static py::array_t<int32_t> potentials(const py::object& self) {
    return view(self, lanes_of<int32_t>(self.cast<const Network&>().run_.engine).potential);
  }

  py::array_t<uint8_t> outputs() const {
    // The engine keeps a chosen move as -1 (every bit set) for its kernels:
    // Python sees 0 and 1, as the program's table V holds them.
    py::array_t<uint8_t> array(static_cast<py::ssize_t>(neurons()));
    uint8_t* out = array.mutable_data();
    const int32_t* output = lanes_of<int32_t>(run_.engine).output;
    for (size_t k = 0; k < run_.engine.count; ++k) out[k] = output[k] != 0 ? 1 : 0;
    return array;
  }

  py::array_t<int32_t> squares() const {
    py::array_t<int32_t> array({static_cast<py::ssize_t>(neurons()), py::ssize_t{2}});
    auto out = array.mutable_unchecked<2>();
    for (size_t k = 0; k < run_.engine.count; ++k) {
      out(static_cast<py::ssize_t>(k), 0) = square_a_of(run_.engine, k);
      out(static_cast<py::ssize_t>(k), 1) = square_b_of(run_.engine, k);
    }
    return array;
  }

  py::array_t<int32_t> flips() const {
    const std::span<const int32_t> flipped(run_.engine.flips.data(), run_.engine.flip_count);
    py::array_t<int32_t> array(static_cast<py::ssize_t>(flipped.size()));
    std::copy(flipped.begin(), flipped.end(), array.mutable_data());
    return array;
  }

  py::array_t<int32_t> chosen_moves() {
    const RunScope scope(&run_);
    std::vector<SquarePair> moves;
    list_chosen_moves(&moves);
    py::array_t<int32_t> array({static_cast<py::ssize_t>(moves.size()), py::ssize_t{2}});
    auto out = array.mutable_unchecked<2>();
    for (size_t i = 0; i < moves.size(); ++i) {
      out(static_cast<py::ssize_t>(i), 0) = moves[i].a;
      out(static_cast<py::ssize_t>(i), 1) = moves[i].b;
    }
    return array;
  }

  int64_t chosen_count() const {
    int64_t count = 0;
    const int32_t* output = lanes_of<int32_t>(run_.engine).output;
    for (size_t k = 0; k < run_.engine.count; ++k) count += output[k] != 0;
    return count;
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

// Column c of the rows as an array of numbers (each cell's `field`, 0 where
// the cell is empty), marking the empty cells in is_empty.
template <typename T, typename Field>
py::array_t<T> number_column(const std::vector<RunRow>& rows, size_t c, Field CsvCell::*field, bool* is_empty) {
  py::array_t<T> numbers(static_cast<py::ssize_t>(rows.size()));
  T* out = numbers.mutable_data();
  for (size_t i = 0; i < rows.size(); ++i) {
    const CsvCell cell = csv_cell(rows[i], c);
    is_empty[i] = cell.empty;
    out[i] = cell.empty ? T{0} : static_cast<T>(cell.*field);
  }
  return numbers;
}

// The rows of a study as columns: [(name, is_text, may_be_empty, values,
// empty, is_real)], values a list of texts, an int64 array or (is_real) a
// float64 array, empty a bool array.
py::list batch_columns(const Parameters& p, const std::string& seeds, const std::vector<std::string>& boards,
                       const std::vector<std::string>& sets, bool large_grid, const std::string& part, int threads) {
  BatchOptions options;
  options.parameters = p;
  options.seeds = seeds;
  options.boards = boards;
  options.sets = sets;
  options.large_grid = large_grid;
  options.part = part;
  options.threads = threads;
  // The lab's plan: a board one network cannot take is refused; otherwise
  // fewer threads run, which changes nothing in the rows.
  const PlannedBatch planned = make_batch_plan(options);
  if (!planned.problem.empty()) {
    if (planned.memory) throw_memory_error(planned.problem);
    throw py::value_error(planned.problem);
  }
  const BatchPlan& plan = planned.plan;

  std::vector<RunRow> rows;
  {
    py::gil_scoped_release release;
    run_batch(plan, nullptr, &rows);
  }

  const std::vector<CsvColumn>& columns = csv_columns();
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::list result;
  for (size_t c = 0; c < columns.size(); ++c) {
    py::array_t<bool> empty(n);
    bool* is_empty = empty.mutable_data();
    py::object values;
    if (columns[c].text) {
      py::list texts(n);
      for (py::ssize_t i = 0; i < n; ++i) {
        CsvCell cell = csv_cell(rows[static_cast<size_t>(i)], c);
        is_empty[i] = cell.empty;
        texts[static_cast<size_t>(i)] = cell.empty ? py::object(py::none()) : py::object(py::str(cell.text));
      }
      values = texts;
    } else if (columns[c].real) {
      values = number_column<double>(rows, c, &CsvCell::real, is_empty);
    } else {
      values = number_column<int64_t>(rows, c, &CsvCell::number, is_empty);
    }
    result.append(
        py::make_tuple(columns[c].name, columns[c].text, columns[c].may_be_empty, values, empty, columns[c].real));
  }
  return result;
}

py::list column_kinds() {
  py::list kinds;
  for (const CsvColumn& column : csv_columns()) {
    kinds.append(py::make_tuple(column.name, column.text, column.may_be_empty, column.real));
  }
  return kinds;
}

}  // namespace

PYBIND11_MODULE(_quavel, m) {
  m.doc() = "The core of quavel, called from Python (the package quavel wraps it).";
  m.attr("TEXT_ENCODING") = kTextEncoding;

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

Parameters(**keys) takes any of the nine keys as keywords, and board=(width,
height) (or "WIDTHxHEIGHT") for NROW and NCOLUMN; keys not given take the
values of the sample file Quavel.cfg (6 x 6, A=1, UTP=3, LTP=-3, UMAX=10,
UMIN=-10, CHECKER=10, CHECK_MAX=2000). Parameters.from_file reads a parameter
file and Parameters.from_text its text, checked against the format (nine
"KEY = VALUE" lines in order, nothing else): a file the program would read
otherwise than it seems to say (a comment, a lowercase key, text after a
value) is a ValueError naming its lines, unless as_read=True, which takes
the program's own reading.

Parameters are values: immutable, comparable, hashable and picklable;
replace(**keys) gives a copy with some keys changed. str() is the text of
a parameter file that holds them.)doc");
  parameters.def(py::init(&make_parameters),
           "Parameters(*, NROW=6, NCOLUMN=6, A=1, UTP=3, LTP=-3, UMAX=10, UMIN=-10, CHECKER=10, CHECK_MAX=2000, "
           "board=None)\n\nRaises ValueError for a value outside 32 bits or a bad board, TypeError for an unknown key.")
      .def_static("from_file", &parameters_from_file, py::arg("path"), py::kw_only(), py::arg("as_read") = false,
                  "Reads a parameter file. FileNotFoundError when it cannot be read (with the system's reason); "
                  "ValueError naming the lines that break the format, unless as_read=True, which takes the "
                  "program's reading of any file.")
      .def_static("from_text", &parameters_from_text, py::arg("text"), py::kw_only(), py::arg("as_read") = false,
                  "Reads the text (str or bytes) of a parameter file, checked as from_file checks a file.")
      .def("replace", &parameters_replace, "A copy with the given keys (and board) changed.")
      .def("to_dict", [](const Parameters& p) {
        py::dict values;
        for (const ParameterKey& key : kParameterKeys) values[key.name] = p.*key.field;
        return values;
      }, "The nine keys and their values, in file order.")
      .def_property_readonly("N", [](const Parameters& p) { return p.N; }, "NROW * NCOLUMN in 32-bit wrap-around.")
      .def_property_readonly("board", [](const Parameters& p) { return py::make_tuple(p.NROW, p.NCOLUMN); },
                             "(width, height) = (NROW, NCOLUMN).")
      .def("__str__", &parameters_text)
      .def("__repr__", &parameters_repr)
      .def("__eq__", [](const Parameters& a, const py::object& other) -> py::object {
        if (!py::isinstance<Parameters>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(parameters_tuple(a).equal(parameters_tuple(other.cast<const Parameters&>())));
      })
      .def("__hash__", [](const Parameters& p) { return py::hash(parameters_tuple(p)); })
      .def(py::pickle([](const Parameters& p) { return parameters_tuple(p); },
                      [](const py::tuple& values) {
                        Parameters p;
                        for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
                          p.*kParameterKeys[k].field = values[k].cast<int32_t>();
                        }
                        return with_n(p);
                      }));
  for (const ParameterKey& key : kParameterKeys) {
    const auto field = key.field;
    parameters.def_property_readonly(
        key.name, [field](const Parameters& p) { return p.*field; });
  }

  py::class_<RunResult>(m, "RunResult", R"doc(
What one run did: the outcome ("tour", "local_minimum", "no_solution"),
the sweeps run, the sweep after which a stability test passed (None when
none did), the chosen moves when the sweeps stopped, the cycles they form
(each a list of squares, the closing move back to the first implied; empty
for an unsettled network), the squares the program's walk printed, and the
text the program prints for the seed.)doc")
      .def_readonly("parameters", &RunResult::parameters)
      .def_readonly("seed", &RunResult::seed)
      .def_readonly("outcome", &RunResult::outcome)
      .def_readonly("sweeps", &RunResult::sweeps)
      .def_property_readonly("settled_at", [](const RunResult& r) -> py::object {
        return r.settled_at >= 0 ? py::object(py::int_(r.settled_at)) : py::object(py::none());
      })
      .def_readonly("cycles", &RunResult::cycles)
      .def_readonly("moves", &RunResult::moves, "The chosen moves (a, b), a > b, in visiting order.")
      .def_readonly("walk", &RunResult::walk, "The squares the program's walk printed, in order.")
      .def_property_readonly("text", [](const RunResult& r) {
        return py::reinterpret_steal<py::str>(PyUnicode_Decode(r.text.data(), static_cast<py::ssize_t>(r.text.size()),
                                                              kTextEncoding, "strict"));
      }, "The program's console text for the seed, as quavel-lab run prints it.")
      .def_property_readonly("text_bytes", [](const RunResult& r) { return py::bytes(r.text); },
                             "The same text as bytes, in the build's encoding (TEXT_ENCODING).")
      .def("__repr__", [](const RunResult& r) {
        return "quavel.RunResult(seed=" + std::to_string(r.seed) + ", outcome='" + r.outcome +
               "', sweeps=" + std::to_string(r.sweeps) + ", settled_at=" +
               (r.settled_at >= 0 ? std::to_string(r.settled_at) : "None") + ")";
      });

  m.def("run", &run_one, py::arg("params"), py::arg("seed"), R"doc(
run(params, seed) -> RunResult

Runs the network once from `seed` (0 ... 4294967295) exactly as the program
does, and returns what it did, the text quavel-lab run prints included.
The GIL is released while it runs.

Raises ValueError for a seed outside 32 bits, MemoryError when the network
cannot fit in this machine's memory.)doc");

  py::class_<Network>(m, "Network", R"doc(
Network(params, seed): the network of a run, started from `seed`, to step
from Python. After n calls of sweep() its state is the engine's after n
sweeps of that run.

potentials is a read-only view of the engine's potentials (it changes as
the network sweeps: copy it to keep one); outputs (0 or 1), squares (each
neuron's two squares a > b) and flips (the neurons the last sweep flipped)
are arrays made when asked. Neurons are in visiting order: b = 1 ... N, and
for each b its moves to a > b, ascending.)doc")
      .def(py::init([](const Parameters& p, const py::object& seed) { return std::make_unique<Network>(p, seed); }),
           py::arg("params"), py::arg("seed"))
      .def("sweep", &Network::sweep, py::arg("count") = 1, "Runs `count` sweeps (1 by default) of every neuron.")
      .def("is_settled", &Network::is_settled,
           "The program's stability test: True iff no chosen move would change its potential and exactly N moves "
           "are chosen.")
      .def("chosen_moves", &Network::chosen_moves, "The chosen moves as an array of rows (a, b), visiting order.")
      .def_property_readonly("chosen_count", &Network::chosen_count, "The number of chosen moves now.")
      .def_property_readonly("potentials", &Network::potentials, "Read-only view of the potentials (int32).")
      .def_property_readonly("outputs", &Network::outputs, "The outputs, 0 or 1 (uint8).")
      .def_property_readonly("squares", &Network::squares, "Each neuron's squares (a, b), a > b: shape (neurons, 2).")
      .def_property_readonly("flips", &Network::flips, "The neurons whose output the last sweep flipped.")
      .def_property_readonly("neurons", &Network::neurons)
      .def_property_readonly("sweeps", &Network::sweeps, "Sweeps run so far.")
      .def_property_readonly("seed", &Network::seed)
      .def_property_readonly("parameters", &Network::parameters)
      .def("__repr__", [](const Network& n) {
        return "quavel.Network(board=" + board_text(n.parameters().NROW, n.parameters().NCOLUMN) +
               ", seed=" + std::to_string(n.seed()) + ", sweeps=" + std::to_string(n.sweeps()) + ")";
      });

  m.def("_batch_columns", &batch_columns, py::arg("params"), py::arg("seeds"), py::arg("boards"), py::arg("sets"),
        py::arg("large_grid"), py::arg("part"), py::arg("threads"));
  m.def("_column_kinds", &column_kinds);
  m.attr("GRID_LIMIT") = kGridLimit;
}
