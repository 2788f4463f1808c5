"use strict";
// The live page: the inputs, the run driven a few sweeps per frame through
// the module (live.cpp), and the board (board.js), chart and text redrawn at
// most once a frame.
(function () {
  // The fields in the parameter file's order; NROW is the width, NCOLUMN the height.
  const KEYS = ["NROW", "NCOLUMN", "A", "UTP", "LTP", "UMAX", "UMIN", "CHECKER", "CHECK_MAX"];
  // A side the page draws; the memory the network needs limits it further.
  const MAX_SIDE = 5000;
  // At full speed a frame spends this long sweeping before it draws.
  const FRAME_BUDGET_MS = 8;

  const $ = function (id) { return document.getElementById(id); };
  const status = $("status"), output = $("output"), chart = $("chart"), link = $("link");
  let M = null;        // the module
  let run = null;      // the run on the board: inputs, neurons, view
  let playing = false;
  let owed = 0;        // sweeps due at the chosen speed, not yet run
  let lastFrame = 0;
  let frames = 0;      // frames drawn while running, for the frame rate

  // --- Inputs ---------------------------------------------------------------

  function problem(id, text) {
    $("problem-" + id).textContent = text;
    $(id).classList.toggle("bad", text !== "");
    if (text) $(id).setAttribute("aria-invalid", "true"); else $(id).removeAttribute("aria-invalid");
  }

  // Reads the fields; returns {p, seed, fromClock} or null after showing
  // what is wrong beside each field that is.
  function readInputs() {
    let ok = true;
    const p = {};
    for (const key of KEYS) {
      const text = $(key).value.trim();
      const side = key === "NROW" || key === "NCOLUMN";
      let message = "";
      if (!/^[+-]?\d+$/.test(text)) {
        message = text === "" ? "needed: a whole number" : "not a whole number: \u201c" + text + "\u201d";
      } else {
        const value = Number(text);
        if (side && (value < 1 || value > MAX_SIDE)) {
          message = "the page takes 1 to " + MAX_SIDE + " squares";
        } else if (value < -2147483648 || value > 2147483647) {
          message = "the program's numbers run from -2147483648 to 2147483647";
        }
        p[key] = value;
      }
      problem(key, message);
      if (message) ok = false;
    }
    const seedText = $("seed").value.trim();
    let seed = 0, fromClock = false, seedMessage = "";
    if (seedText === "") {
      fromClock = true;
    } else if (!/^\d+$/.test(seedText) || Number(seedText) > 4294967295) {
      seedMessage = "a seed is a whole number from 0 to 4294967295 (empty: from the clock)";
    } else {
      seed = Number(seedText);
    }
    problem("seed", seedMessage);
    if (seedMessage) ok = false;
    if (ok && M) {
      const needs = M._live_megabytes(p.NROW, p.NCOLUMN), budget = M._live_budget_megabytes();
      if (needs > budget) {
        problem("NROW", "the " + p.NROW + " \u00d7 " + p.NCOLUMN + " board needs about " + needs +
                " MB for its network, more than the " + budget + " MB this page can use");
        ok = false;
      }
    }
    return ok ? {p: p, seed: seed, fromClock: fromClock} : null;
  }

  function setInputs(values) {
    for (const key in values) $(key).value = String(values[key]);
  }

  // Reads a parameter file's bytes with the program's own reader.
  function parseFile(bytes) {
    const at = M._malloc(bytes.length + 1);
    M.HEAPU8.set(bytes, at);
    M._live_parse(at, bytes.length);
    M._free(at);
    const values = {};
    KEYS.forEach(function (key, k) { values[key] = M._live_parsed(k); });
    return values;
  }

  // --- The run --------------------------------------------------------------

  function fragmentOf(p, seed) {
    let text = "board=" + p.NROW + "x" + p.NCOLUMN + "&seed=" + seed;
    for (const key of KEYS.slice(2)) text += "&" + key + "=" + p[key];
    return text;
  }

  // A new run from the inputs, at sweep 0; false when the inputs are wrong.
  function startRun() {
    const inputs = readInputs();
    if (!inputs) { stopRunning(); return false; }
    const p = inputs.p;
    // The program's clock seed: whole seconds since 1970, low 32 bits.
    const seed = inputs.fromClock ? Math.floor(Date.now() / 1000) >>> 0 : inputs.seed;
    const started = M._live_start(p.NROW, p.NCOLUMN, p.A, p.UTP, p.LTP, p.UMAX, p.UMIN, p.CHECKER, p.CHECK_MAX,
                                  seed);
    if (started !== 0) {
      problem("NROW", started === 1 ? "the board is too large for this page's memory"
                                    : "the browser refused the memory the " + p.NROW + " \u00d7 " + p.NCOLUMN +
                                      " board needs");
      run = null;
      stopRunning();
      return false;
    }
    if (inputs.fromClock) {
      $("seed").value = String(seed);
      $("seed-note").textContent = "Seed " + seed + " came from the clock.";
    } else {
      $("seed-note").textContent = "Empty: from the clock, as the program does.";
    }
    const count = M._live_neuron_count();
    const neurons = new Int32Array(count * 2);
    if (count > 0) neurons.set(M.HEAP32.subarray(M._live_neurons() >> 2, (M._live_neurons() >> 2) + 2 * count));
    run = {p: p, seed: seed, neurons: neurons, count: count, status: 0, cycles: null,
           view: quavelBoard($("board"), $("legend"), p.NROW, p.NCOLUMN)};
    const fragment = fragmentOf(p, seed);
    link.href = "#" + fragment;
    $("fragment").textContent = "#" + fragment;
    output.textContent = "";
    offerReplay();
    draw();
    return true;
  }

  // The moves' cycles when every square has exactly two chosen moves, else
  // null: each from its lowest square, first to that square's lower partner,
  // as the program's walk goes from square 1.
  function cyclesOf(n, chosen, neurons) {
    const partners = new Int32Array(2 * (n + 1)), degree = new Uint8Array(n + 1);
    for (let i = 0; i < chosen.length; ++i) {
      if (!chosen[i]) continue;
      const a = neurons[2 * i], b = neurons[2 * i + 1];
      if (degree[a] >= 2 || degree[b] >= 2) return null;
      partners[2 * a + degree[a]++] = b;
      partners[2 * b + degree[b]++] = a;
    }
    for (let s = 1; s <= n; ++s) if (degree[s] !== 2) return null;
    const cycles = [];
    for (let first = 1; first <= n; ++first) {
      if (degree[first] === 0) continue;
      const cycle = [];
      let previous = Math.max(partners[2 * first], partners[2 * first + 1]), current = first;
      while (degree[current] !== 0) {
        degree[current] = 0;
        cycle.push(current);
        const next = partners[2 * current] === previous ? partners[2 * current + 1] : partners[2 * current];
        previous = current;
        current = next;
      }
      cycles.push(cycle);
    }
    return cycles;
  }

  function outputs() {
    const at = M._live_outputs();
    return M.HEAPU8.subarray(at, at + run.count);
  }

  // The report's bytes as the program prints them, as text.
  function reportText() {
    const at = M._live_text(), length = M._live_text_length();
    return new TextDecoder("utf-8").decode(M.HEAPU8.slice(at, at + length));
  }

  function stepRun(steps) {
    if (!run || run.status !== 0) return;
    run.joined = null;
    run.status = M._live_step(steps);
    if (run.status !== 0) finish();
  }

  // One sweep: loop steps until the sweep count moves or the run ends (the
  // final test is a step without a sweep).
  function oneSweep() {
    if (!run) return;
    const before = M._live_sweeps();
    while (run.status === 0 && M._live_sweeps() === before) stepRun(1);
  }

  function finish() {
    stopRunning();
    if (run.status === 3) {
      problem("NROW", "the browser refused memory during the run");
      return;
    }
    run.text = reportText();
    run.outcome = run.status === 2 ? "no_solution" : M._live_walk_result() === 0 ? "tour" : "local_minimum";
    if (run.status === 1) run.cycles = cyclesOf(run.p.NROW * run.p.NCOLUMN, outputs(), run.neurons);
    // As a terminal shows it: the last sweep counter on row 1 (the program
    // ends it with a carriage return), the report from row 2, column 1.
    const sweeps = M._live_sweeps();
    output.textContent = (sweeps > 0 ? sweeps + "\u56de\u76ee" : "") + "\n" + run.text.replace("\x1b[2;1H", "");
    offerReplay();
  }

  // --- The replay page -------------------------------------------------------

  function ints(at, count) { return Array.from(M.HEAP32.subarray(at >> 2, (at >> 2) + count)); }

  // The run's replay page, byte for byte what quavel-lab run --html writes
  // for it (replay_html.cpp), or null when the run was too long to record.
  function replayPage() {
    if (!run || run.status !== 1 && run.status !== 2 || !M._live_recorded()) return null;
    const p = run.p, board = p.NROW + "x" + p.NCOLUMN;
    const ends = ints(M._live_flip_ends(), M._live_flip_end_count());
    const all = ints(M._live_all_flips(), ends.length ? ends[ends.length - 1] : 0);
    const flips = ends.map(function (end, k) { return all.slice(k ? ends[k - 1] : 0, end); });
    const neurons = Array.from(run.neurons);
    const settledAt = M._live_settled_at();
    // The potentials' bands: one digit a neuron at the start; each sweep's
    // changes with the neuron given as the step from the one before
    // (3 * step + change), as the lab writes them.
    const bandEnds = ints(M._live_band_ends(), ends.length);
    const bandCodes = ints(M._live_band_changes(), bandEnds.length ? bandEnds[bandEnds.length - 1] : 0);
    const bandChanges = bandEnds.map(function (end, k) {
      let previous = 0;
      return bandCodes.slice(k ? bandEnds[k - 1] : 0, end).map(function (code) {
        const step = 3 * (Math.floor(code / 3) - previous) + code % 3;
        previous = Math.floor(code / 3);
        return step;
      });
    });
    const startBands = Array.from(M.HEAPU8.subarray(M._live_start_bands(), M._live_start_bands() + run.count)).join("");
    // The keys in the order the lab's JSON library writes them (sorted).
    const record = {
      band_changes: bandChanges,
      caption: board + " (NROW " + p.NROW + " across, NCOLUMN " + p.NCOLUMN + " down), " + run.count + " neurons; " +
               KEYS.slice(2).map(function (key) { return key + " " + p[key]; }).join(", "),
      cycles: run.cycles || [],
      flips: flips,
      form: settledAt < 0 ? "" : run.cycles ? "cycles" : "other",
      ltp: p.LTP,
      ncolumn: p.NCOLUMN,
      neurons: neurons,
      nrow: p.NROW,
      outcome: run.outcome,
      seed: run.seed,
      settled_at: settledAt,
      start: ints(M._live_start_chosen(), M._live_start_count()),
      start_bands: startBands,
      tests: ints(M._live_tests(), M._live_test_count()),
      title: "quavel-lab replay: " + board + " board, seed " + run.seed,
      utp: p.UTP,
    };
    const json = JSON.stringify(record).replace(/</g, "\\u003c");
    const escape = function (text) {
      return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    };
    let page = quavelReplayParts.page;
    const put = function (mark, text) { page = page.replace(mark, function () { return text; }); };
    put("@STYLE@", quavelReplayParts.style);
    put("@BOARD@", quavelReplayParts.board);
    put("@SCRIPT@", quavelReplayParts.script);
    put("@TITLE@", escape(record.title));
    put("@RECORD@", json);
    return page;
  }

  function offerReplay() {
    const download = $("download");
    if (download.href.startsWith("blob:")) URL.revokeObjectURL(download.href);
    const page = run && run.status !== 0 ? replayPage() : null;
    download.hidden = page === null;
    if (page === null) {
      download.removeAttribute("href");
      $("replay-note").textContent = run && run.status !== 0
          ? "This run flipped too many outputs to replay." : "Once the run has ended: the replay page of it, as " +
            "quavel-lab run --html writes it.";
      return;
    }
    const name = "quavel-replay-" + run.p.NROW + "x" + run.p.NCOLUMN + "-seed-" + run.seed + ".html";
    download.href = URL.createObjectURL(new Blob([page], {type: "text/html"}));
    download.download = name;
    download.textContent = "Download the replay page (" + name + ")";
    $("replay-note").textContent = "";
  }

  // --- Drawing --------------------------------------------------------------

  function draw() {
    if (!run) return;
    showButtons();
    if (run.joined) { drawJoined(); return; }
    const chosen = outputs();
    const flipCount = M._live_flip_count(), flipsAt = M._live_flips() >> 2;
    const flipped = new Set(M.HEAP32.subarray(flipsAt, flipsAt + flipCount));
    const sweeps = M._live_sweeps();
    const end = run.status !== 0;
    const drawn = run.view.draw({neurons: run.neurons, chosen: chosen, flipped: flipped, end: end,
                                 outcome: run.outcome, cycles: end ? run.cycles : null});
    const tests = M._live_test_count(), testsAt = M._live_tests() >> 2;
    const lastTest = tests > 0 ? M.HEAP32[testsAt + tests - 1] : -1;
    let text = "Sweep " + sweeps + " of at most " + Math.max(0, run.p.CHECK_MAX) + ": " + drawn.count +
               " chosen moves";
    if (sweeps > 0) text += " (" + drawn.on + " switched on, " + drawn.off + " off)";
    if (lastTest === sweeps && tests > 0) {
      text += "; stability test " + (M._live_settled_at() === sweeps ? "passed" : "failed");
    }
    if (end && drawn.words) text += ". Outcome: " + drawn.words + ".";
    if (end && run.status === 1 && !run.cycles) text += " The chosen moves do not form cycles.";
    status.textContent = text;
    drawChart();
  }

  // --- The join -------------------------------------------------------------

  // Repairs the network's moves as they stand into a 2-factor, joins its
  // cycles into one and checks the tour (the core's tour_closing); the board
  // then shows the tour with the moves the repair and the joins chose.
  function join() {
    if (!run) return;
    stopRunning();
    const result = M._live_join();
    const figure = function (k) { return M._live_join_figure(k); };
    const joined = {ok: result === 0, squares: figure(0), changed: figure(1), cycles: figure(2), joins: figure(3)};
    if (joined.ok) {
      joined.tour = ints(M._live_join_tour(), M._live_join_length());
      joined.repaired = ints(M._live_join_repaired(), 2 * M._live_join_repaired_count());
      joined.joined = ints(M._live_join_joined(), 2 * M._live_join_joined_count());
    } else {
      const at = M._live_join_problem(), length = M._live_join_problem_length();
      joined.problem = new TextDecoder("utf-8").decode(M.HEAPU8.slice(at, at + length));
    }
    joined.sweeps = M._live_sweeps();
    run.joined = joined;
    draw();
  }

  function drawJoined() {
    const j = run.joined;
    const where = "the network's moves after sweep " + j.sweeps;
    if (!j.ok) {
      status.textContent = "Join: no tour from " + where + ": " + j.problem + ".";
      return;
    }
    const tour = j.tour, n = tour.length;
    const neurons = new Int32Array(2 * n);
    for (let k = 0; k < n; ++k) { neurons[2 * k] = tour[k]; neurons[2 * k + 1] = tour[(k + 1) % n]; }
    run.view.draw({neurons: neurons, chosen: new Uint8Array(n).fill(1), end: true, outcome: "tour", cycles: [tour],
                   marked: [{moves: j.repaired, words: "moves the repair chose"},
                            {moves: j.joined, words: "moves the joins chose"}]});
    const plural = function (count, one, many) { return count + " " + (count === 1 ? one : many); };
    const repair = j.squares === 0 ? "every square was on two moves"
        : "the repair changed " + plural(j.changed, "move", "moves") + " (" +
          plural(j.squares, "square was", "squares were") + " not on two)";
    status.textContent = "Join: a closed tour of " + n + " squares from " + where + ", verified: " + repair +
        ", then " + plural(j.joins, "join", "joins") + " of " + plural(j.cycles, "cycle", "cycles") + ".";
  }

  function drawChart() {
    const context = chart.getContext("2d");
    const w = chart.width, h = chart.height, left = 34, bottom = 16, top = 6;
    context.clearRect(0, 0, w, h);
    const length = M._live_history_length(), stride = M._live_history_stride();
    const chosenAt = M._live_history_chosen() >> 2, flipsAt = M._live_history_flips() >> 2;
    const sweeps = M._live_sweeps();
    // Each line on its own scale, its top written in its colour: a few
    // flips beside thousands of chosen moves would lie flat on the axis.
    let mostChosen = 1, mostFlips = 1;
    for (let i = 0; i < length; ++i) {
      mostChosen = Math.max(mostChosen, M.HEAP32[chosenAt + i]);
      mostFlips = Math.max(mostFlips, M.HEAP32[flipsAt + i]);
    }
    const span = Math.max(sweeps, 10);
    const x = function (sweep) { return left + (w - left - 4) * sweep / span; };
    context.font = "10px sans-serif";
    context.fillStyle = "#0072B2";
    context.fillText(String(mostChosen), 2, top + 8);
    context.fillStyle = "#E69F00";
    context.fillText(String(mostFlips), 2, top + 20);
    context.fillStyle = "#444";
    context.fillText("0", 2, h - bottom);
    context.fillText("sweep " + sweeps, w - 70, h - 3);
    context.strokeStyle = "#7f7f7f";
    context.lineWidth = 1;
    const tests = M._live_test_count(), testsAt = M._live_tests() >> 2;
    // Past a few hundred marks they would fill the axis: every one is then shown by the spacing alone.
    const every = Math.max(1, Math.ceil(tests / 300));
    context.beginPath();
    for (let i = 0; i < tests; i += every) {
      const t = x(M.HEAP32[testsAt + i]);
      context.moveTo(t, h - bottom);
      context.lineTo(t, h - bottom + 6);
    }
    context.stroke();
    // One point per pixel column (the last chosen count and the most flips
    // of the sweeps it covers): a long run's history would otherwise be
    // tens of thousands of points drawn each frame.
    const columns = Math.floor(w - left - 4) + 1;
    const chosenColumn = new Int32Array(columns).fill(-1), flipsColumn = new Int32Array(columns).fill(-1);
    for (let i = 0; i < length; ++i) {
      const c = Math.min(columns - 1, Math.floor(x(Math.min(sweeps, (i + 1) * stride)) - left));
      chosenColumn[c] = M.HEAP32[chosenAt + i];
      flipsColumn[c] = Math.max(flipsColumn[c], M.HEAP32[flipsAt + i]);
    }
    function line(values, colour, most) {
      const y = function (value) { return h - bottom - (h - bottom - top) * value / most; };
      context.strokeStyle = colour;
      context.lineWidth = 1.5;
      context.beginPath();
      let first = true;
      for (let c = 0; c < columns; ++c) {
        if (values[c] < 0) continue;
        if (first) context.moveTo(left, y(values[c]));
        context.lineTo(left + c, y(values[c]));
        first = false;
      }
      context.stroke();
    }
    line(flipsColumn, "#E69F00", mostFlips);
    line(chosenColumn, "#0072B2", mostChosen);
  }

  // --- Running --------------------------------------------------------------

  function frame(now) {
    if (!playing) return;
    const speed = Number($("speed").value);
    if (speed === 0) {
      // Full speed: sweeps in growing batches until the frame's time is up.
      const until = performance.now() + FRAME_BUDGET_MS;
      let batch = 1;
      while (run.status === 0 && performance.now() < until) {
        stepRun(batch);
        batch = Math.min(batch * 2, 4096);
      }
    } else {
      owed += Math.min(1, (now - lastFrame) / 1000) * speed;
      const due = Math.floor(owed);
      owed -= due;
      for (let i = 0; i < due && run.status === 0; ++i) oneSweep();
    }
    lastFrame = now;
    ++frames;
    draw();
    if (playing) requestAnimationFrame(frame);
  }

  function startRunning() {
    if (!run || run.status !== 0) {
      if (!startRun()) return;
    }
    if (run.status !== 0) return;
    playing = true;
    owed = 1;  // the first sweep at once
    lastFrame = performance.now();
    requestAnimationFrame(frame);
    showButtons();
  }

  function stopRunning() {
    playing = false;
    showButtons();
  }

  function showButtons() {
    $("run").disabled = playing;
    $("pause").disabled = !playing;
    $("join").disabled = !run || run.stale === true;
  }

  // Inputs changed since the run started: the next run starts anew.
  function inputsChanged() {
    const inputs = readInputs();
    if (!run) return;
    if (!inputs || JSON.stringify(inputs.p) !== JSON.stringify(run.p) ||
        (!inputs.fromClock && inputs.seed !== run.seed)) {
      run.stale = true;
      stopRunning();
    }
  }

  function runOrContinue() {
    if (run && run.stale) run = null;
    startRunning();
  }

  // --- The address ----------------------------------------------------------

  // #board=WxH&seed=S&A=...: the inputs it names (the rest from the bundled
  // file) and, with a seed, the run started at once.
  function fromAddress() {
    const hash = location.hash.replace(/^#/, "");
    if (!hash) return;
    const values = {};
    let seed = null;
    for (const part of hash.split("&")) {
      const eq = part.indexOf("=");
      if (eq < 0) continue;
      const key = decodeURIComponent(part.slice(0, eq)), value = decodeURIComponent(part.slice(eq + 1));
      if (key === "board") {
        const match = /^(.*)x(.*)$/.exec(value);
        if (match) { values.NROW = match[1]; values.NCOLUMN = match[2]; } else { values.NROW = value; }
      } else if (key === "seed") {
        seed = value;
      } else if (KEYS.indexOf(key) >= 2) {
        values[key] = value;
      }
    }
    setInputs(Object.assign({}, bundled, values));
    $("seed").value = seed === null ? "" : seed;
    run = null;
    stopRunning();
    if (seed !== null) startRunning(); else if (readInputs()) startRun();
  }

  // --- Start ----------------------------------------------------------------

  let bundled = {};
  createQuavelModule().then(function (module) {
    M = module;
    // The defaults: the bundled Quavel.cfg, read as the program reads it.
    bundled = parseFile(new TextEncoder().encode($("bundled").textContent));
    setInputs(bundled);
    for (const key of KEYS.concat(["seed"])) $(key).addEventListener("input", inputsChanged);
    $("run").addEventListener("click", runOrContinue);
    $("pause").addEventListener("click", stopRunning);
    $("step").addEventListener("click", function () {
      stopRunning();
      if (!run || run.stale || run.status !== 0) { if (!startRun()) return; }
      oneSweep();
      draw();
    });
    $("reset").addEventListener("click", function () { stopRunning(); run = null; if (readInputs()) startRun(); });
    $("join").addEventListener("click", join);
    $("file").addEventListener("change", function () {
      const file = $("file").files[0];
      if (!file) return;
      file.arrayBuffer().then(function (buffer) {
        setInputs(parseFile(new Uint8Array(buffer)));
        $("file-note").textContent = "Read " + file.name + " as the program reads it.";
        inputsChanged();
        if (!run) readInputs();
      });
    });
    document.addEventListener("keydown", function (e) {
      if (e.altKey || e.ctrlKey || e.metaKey || e.target.tagName === "INPUT" || e.target.tagName === "SELECT") return;
      if (e.key === " " && e.target.tagName !== "BUTTON") { if (playing) stopRunning(); else runOrContinue(); e.preventDefault(); }
      else if (e.key === "ArrowRight") { $("step").click(); e.preventDefault(); }
      else if (e.key === "r" || e.key === "R") $("reset").click();
      else if (e.key === "j" || e.key === "J") $("join").click();
    });
    window.addEventListener("hashchange", fromAddress);
    showButtons();
    if (location.hash) fromAddress(); else startRun();
    document.body.dataset.ready = "1";
  });

  // For tests and benchmarks: the page's state, read back.
  window.quavelLive = {
    module: function () { return M; },
    status: function () { return run ? run.status : -1; },
    text: function () { return run && run.text !== undefined ? run.text : null; },
    sweeps: function () { return M ? M._live_sweeps() : 0; },
    frames: function () { return frames; },
    seed: function () { return run ? run.seed : null; },
    cycles: function () { return run ? run.cycles : null; },
    replayPage: function () { return replayPage(); },
    joined: function () { return run ? run.joined || null : null; },
  };
})();
