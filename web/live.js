"use strict";
// The live page: the inputs, the run driven a few sweeps per frame through
// the module (live.cpp), and the board (board.js), chart and text redrawn at
// most once a frame. Every rule comes from the module, which is the program
// and the study library compiled: the parameter keys, the run and its
// report, the cycles and their colours, the replay page, the join. This
// script reads fields, draws and converts.
(function () {
  // At full speed a frame spends this long sweeping before it draws.
  const FRAME_BUDGET_MS = 8;

  const $ = function (id) { return document.getElementById(id); };
  const status = $("status"), output = $("output"), chart = $("chart"), link = $("link");
  let M = null;        // the module
  let KEYS = [];       // the parameter file's keys in file order, from the module
  let run = null;      // the run on the board: inputs, neurons, view
  let playing = false;
  let owed = 0;        // sweeps due at the chosen speed, not yet run
  let lastFrame = 0;
  let frames = 0;      // frames drawn while running, for the frame rate
  let inputsOk = false;

  // --- The module's data ----------------------------------------------------

  function ints(at, count) { return Int32Array.from(M.HEAP32.subarray(at >> 2, (at >> 2) + count)); }
  function utf8(at, length) { return new TextDecoder("utf-8").decode(M.HEAPU8.slice(at, at + length)); }
  function cString(at) {
    let end = at;
    while (M.HEAPU8[end] !== 0) ++end;
    return utf8(at, end - at);
  }

  // --- Inputs ---------------------------------------------------------------

  // A field for each key of the parameter file, in its order: the first two
  // (the board's width and height) under Board, the others under Parameters.
  function makeFields() {
    KEYS.forEach(function (key, k) {
      const field = document.createElement("div");
      field.className = "field";
      const label = document.createElement("label");
      label.htmlFor = key;
      label.textContent = k === 0 ? "Width (" + key + ")" : k === 1 ? "Height (" + key + ")" : key;
      label.title = cString(M._live_key_meaning(k));
      const input = document.createElement("input");
      input.id = key;
      input.size = 6;
      input.setAttribute("inputmode", "numeric");
      const problemText = document.createElement("span");
      problemText.className = "problem";
      problemText.id = "problem-" + key;
      problemText.setAttribute("role", "alert");
      field.append(label, input, problemText);
      $(k < 2 ? "board-fields" : "parameter-fields").appendChild(field);
    });
  }

  function problem(id, text) {
    $("problem-" + id).textContent = text;
    $(id).classList.toggle("bad", text !== "");
    if (text) $(id).setAttribute("aria-invalid", "true"); else $(id).removeAttribute("aria-invalid");
  }

  // A field's text read by the module (the library's readers of parameter
  // values and seeds): {status, value, message}; status 0 read, 1 refused
  // (message: the library's words), 2 an empty seed.
  function readField(k, text) {
    const bytes = new TextEncoder().encode(text);
    const at = M._malloc(bytes.length + 1);
    M.HEAPU8.set(bytes, at);
    const status = M._live_read_field(k, at, bytes.length);
    M._free(at);
    return {status: status, value: M._live_field_value(), message: status === 1 ? cString(M._live_field_problem()) : ""};
  }

  // Reads the fields; returns {p, seed, fromClock} or null after showing
  // what is wrong beside each field that is.
  function readInputs() {
    let ok = true;
    const p = {};
    KEYS.forEach(function (key, k) {
      const read = readField(k, $(key).value);
      p[key] = read.value;
      problem(key, read.message);
      if (read.status !== 0) ok = false;
    });
    const seedRead = readField(KEYS.length, $("seed").value);
    problem("seed", seedRead.message);
    if (seedRead.status === 1) ok = false;
    if (ok && M._live_check_board(p[KEYS[0]], p[KEYS[1]]) !== 0) {
      problem(KEYS[0], cString(M._live_field_problem()));
      ok = false;
    }
    const seed = seedRead.value, fromClock = seedRead.status === 2;
    inputsOk = ok;
    showButtons();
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
    let text = "board=" + p[KEYS[0]] + "x" + p[KEYS[1]] + "&seed=" + seed;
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
    KEYS.forEach(function (key, k) { M._live_set(k, p[key]); });
    const started = M._live_start(seed);
    const width = p[KEYS[0]], height = p[KEYS[1]];
    if (started !== 0) {
      problem(KEYS[0], started === 1 ? "the board is too large for this page's memory"
                                     : "the browser refused the memory the " + width + " \u00d7 " + height +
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
    $("board").classList.toggle("tall", height > width);
    run = {p: p, seed: seed, width: width, height: height, neurons: ints(M._live_neurons(), 2 * count),
           count: count, status: 0, cycles: null, view: quavelBoard($("board"), $("legend"), width, height)};
    const fragment = fragmentOf(p, seed);
    link.href = "#" + fragment;
    $("fragment").textContent = "#" + fragment;
    output.textContent = "";
    offerReplay();
    draw();
    return true;
  }

  function outputs() {
    const at = M._live_outputs();
    return M.HEAPU8.subarray(at, at + run.count);
  }

  function stepRun(steps) {
    if (!run || run.status !== 0) return;
    forgetJoin();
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
    const sweeps = M._live_sweeps();
    if (run.status === 3) {
      problem(KEYS[0], "the browser refused memory during the run");
      output.textContent = "";
      offerReplay();
      return;
    }
    run.text = utf8(M._live_text(), M._live_text_length());
    run.outcome = cString(M._live_outcome());
    // The cycles and their colour groups, as the lab draws them.
    if (M._live_cycles_formed()) {
      const ends = ints(M._live_cycle_ends(), M._live_cycle_count());
      const squares = ints(M._live_cycle_squares(), ends.length ? ends[ends.length - 1] : 0);
      run.cycles = Array.from(ends, function (end, c) { return Array.from(squares.subarray(c ? ends[c - 1] : 0, end)); });
      run.cycleGroup = ints(M._live_cycle_group(), ends.length);
      run.groups = [];
      for (let g = 0; g < M._live_group_count(); ++g) {
        run.groups.push({shortest: M._live_group_figure(g, 0), longest: M._live_group_figure(g, 1),
                         cycles: M._live_group_figure(g, 2), colour: cString(M._live_group_colour(g))});
      }
    }
    // As a terminal shows it: the last sweep counter on row 1 (the program
    // ends it with a carriage return), the report from row 2, column 1.
    output.textContent = (sweeps > 0 ? sweeps + "\u56de\u76ee" : "") + "\n" + run.text.replace("\x1b[2;1H", "");
    offerReplay();
  }

  // --- The replay page -------------------------------------------------------

  // The run's replay page, made by the study library as quavel-lab run
  // --html writes it: {page} or {problem}; null while the run goes on.
  function replayPage() {
    if (!run || run.status !== 1 && run.status !== 2) return null;
    if (run.replay) return run.replay;
    const made = M._live_make_page();
    run.replay = made === 0 ? {page: utf8(M._live_page_text(), M._live_page_length())}
                            : {problem: utf8(M._live_page_problem(), M._live_page_problem_length())};
    return run.replay;
  }

  function offerReplay() {
    const download = $("download");
    if (download.href.startsWith("blob:")) URL.revokeObjectURL(download.href);
    const replay = replayPage();
    download.hidden = !replay || !replay.page;
    if (download.hidden) {
      download.removeAttribute("href");
      $("replay-note").textContent = replay ? "No replay page: " + replay.problem + "."
          : run && run.status === 3 ? "No replay page: the run did not end."
          : "Once the run has ended: the replay page of it, as quavel-lab run --html writes it.";
      return;
    }
    const name = "quavel-replay-" + run.width + "x" + run.height + "-seed-" + run.seed + ".html";
    download.href = URL.createObjectURL(new Blob([replay.page], {type: "text/html"}));
    download.download = name;
    download.textContent = "Download the replay page (" + name + ")";
    $("replay-note").textContent = "";
  }

  // --- Drawing --------------------------------------------------------------

  function draw() {
    if (!run) return;
    showButtons();
    drawChart();
    if (run.joining) {
      status.textContent = "Join: repairing and joining the moves of sweep " + run.joining.sweeps +
                           " in the background\u2026";
      return;
    }
    if (run.joined) { drawJoined(); return; }
    const chosen = outputs();
    const flipCount = M._live_flip_count(), flipsAt = M._live_flips() >> 2;
    const flipped = new Set(M.HEAP32.subarray(flipsAt, flipsAt + flipCount));
    const sweeps = M._live_sweeps();
    const end = run.status === 1 || run.status === 2;
    const drawn = run.view.draw({neurons: run.neurons, chosen: chosen, flipped: flipped, end: end,
                                 outcome: run.outcome, cycles: end ? run.cycles : null, groups: run.groups,
                                 cycleGroup: run.cycleGroup});
    let text = "Sweep " + sweeps + " of at most " + M._live_most_sweeps() + ": " + drawn.count +
               " chosen moves";
    if (sweeps > 0) text += " (" + drawn.on + " switched on, " + drawn.off + " off)";
    if (M._live_test_count() > 0 && M._live_last_test() === sweeps) {
      text += "; stability test " + (M._live_settled_at() === sweeps ? "passed" : "failed");
    }
    if (end && drawn.words) text += ". Outcome: " + drawn.words + ".";
    if (end && run.status === 1 && !run.cycles) text += " The chosen moves do not form cycles.";
    if (run.status === 3) {
      text += ". The browser refused memory here: the run stopped without an outcome.";
    }
    status.textContent = text;
  }

  // --- The join -------------------------------------------------------------

  // What the module's last join left: the figures, and the tour with the
  // moves the repair and the joins chose, or why there is no tour. Written
  // without the page's closure: the worker runs this text too.
  function readJoin(M, result) {
    const copy = function (at, count) { return Array.from(M.HEAP32.subarray(at >> 2, (at >> 2) + count)); };
    const figure = function (k) { return M._live_join_figure(k); };
    const joined = {ok: result === 0, noTour: result === 4, squares: figure(0), changed: figure(1), cycles: figure(2),
                    joins: figure(3)};
    if (joined.ok) {
      joined.tour = copy(M._live_join_tour(), M._live_join_length());
      joined.repaired = copy(M._live_join_repaired(), 2 * M._live_join_repaired_count());
      joined.joined = copy(M._live_join_joined(), 2 * M._live_join_joined_count());
    } else {
      const at = M._live_join_problem(), length = M._live_join_problem_length();
      joined.problem = new TextDecoder("utf-8").decode(M.HEAPU8.slice(at, at + length));
    }
    return joined;
  }

  // The worker's side: its own copy of the module, which closes the moves
  // it is sent and sends back what readJoin reads.
  function joinWorkerMain() {
    const ready = createQuavelModule();
    self.onmessage = function (event) {
      ready.then(function (M) {
        const d = event.data;
        const at = M._malloc(4 * d.moves.length + 4);
        M.HEAP32.set(d.moves, at >> 2);
        const result = M._live_close(d.width, d.height, at, d.moves.length / 2);
        M._free(at);
        self.postMessage({id: d.id, joined: readJoin(M, result)});
      });
    };
  }

  let worker = null, joinId = 0;
  function joinWorker() {
    if (worker === null) {
      const source = $("module").textContent + "\n" + readJoin.toString() + "\n(" + joinWorkerMain.toString() + ")();\n";
      const url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
      worker = new Worker(url);
      URL.revokeObjectURL(url);
      worker.onmessage = function (event) {
        if (!run || !run.joining || run.joining.id !== event.data.id) return;  // the run went on meanwhile
        const joined = event.data.joined;
        joined.sweeps = run.joining.sweeps;
        run.joining = null;
        run.joined = joined;
        draw();
      };
      worker.onerror = function (event) {
        event.preventDefault();
        worker = null;
        if (!run || !run.joining) return;
        run.joined = {ok: false, problem: "the worker that joins failed (" + (event.message || "no message") + ")",
                      sweeps: run.joining.sweeps};
        run.joining = null;
        draw();
      };
    }
    return worker;
  }

  // Repairs the network's moves as they stand into a 2-factor, joins its
  // cycles into one and checks the tour (the core's tour_closing); the board
  // then shows the tour with the moves the repair and the joins chose. A
  // board without a closed tour is answered at once; a join that may take
  // long goes to a worker, and the page stays live meanwhile.
  function join() {
    if (!run) return;
    stopRunning();
    const sweeps = M._live_sweeps();
    const result = M._live_join(1);
    if (result !== 3) {
      run.joined = readJoin(M, result);
      run.joined.sweeps = sweeps;
      draw();
      return;
    }
    const chosen = outputs(), moves = [];
    for (let i = 0; i < chosen.length; ++i) if (chosen[i]) moves.push(run.neurons[2 * i], run.neurons[2 * i + 1]);
    run.joining = {id: ++joinId, sweeps: sweeps};
    run.joined = null;
    try {
      joinWorker().postMessage({id: joinId, width: run.width, height: run.height, moves: Int32Array.from(moves)});
    } catch (error) {
      // A browser that starts no worker from a page on disk: the join here.
      run.joining = null;
      run.joined = readJoin(M, M._live_join(0));
      run.joined.sweeps = sweeps;
    }
    draw();
  }

  function forgetJoin() {
    if (!run) return;
    run.joined = null;
    run.joining = null;
  }

  function drawJoined() {
    const j = run.joined;
    const where = "the network's moves after sweep " + j.sweeps;
    if (j.noTour) {
      status.textContent = "Join: the " + run.width + " \u00d7 " + run.height + " board has no closed tour: " +
                           j.problem + ".";
      return;
    }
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

  // --- The chart ------------------------------------------------------------

  // Round steps (1, 2 or 5 times a power of ten) for an axis from 0 to at
  // least `most`, the last at or above it.
  function ticks(most, count) {
    const rough = Math.max(most, 1) / count;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const step = [1, 2, 5, 10].map(function (f) { return f * power; }).find(function (s) { return s >= rough; });
    const values = [];
    for (let k = 0; k === 0 || values[k - 1] < most; ++k) values.push(Math.round(k * step));
    return values;
  }

  function drawChart() {
    // Drawn at the screen's pixel density, so that its words are sharp.
    const ratio = window.devicePixelRatio || 1;
    const w = chart.clientWidth || 380, h = chart.clientHeight || 220;
    if (chart.width !== Math.round(w * ratio)) { chart.width = Math.round(w * ratio); chart.height = Math.round(h * ratio); }
    const context = chart.getContext("2d");
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, w, h);
    const top = 10, bottom = 36;
    const length = M._live_history_length(), stride = M._live_history_stride();
    const chosenAt = M._live_history_chosen() >> 2, flipsAt = M._live_history_flips() >> 2;
    const testsAt = M._live_history_tests() >> 2;
    const sweeps = M._live_sweeps();
    // Each line on its own scale: a few flips beside thousands of chosen
    // moves would lie flat on the axis.
    let mostChosen = 1, mostFlips = 1;
    for (let i = 0; i < length; ++i) {
      mostChosen = Math.max(mostChosen, M.HEAP32[chosenAt + i]);
      mostFlips = Math.max(mostFlips, M.HEAP32[flipsAt + i]);
    }
    const chosenTicks = ticks(mostChosen, 4), flipTicks = ticks(mostFlips, 4);
    mostChosen = chosenTicks[chosenTicks.length - 1];
    mostFlips = flipTicks[flipTicks.length - 1];
    // Room beside each scale for its widest number and its rotated title.
    context.font = "11px sans-serif";
    const widest = function (values) {
      return Math.max.apply(null, values.map(function (v) { return context.measureText(String(v)).width; }));
    };
    const left = 22 + widest(chosenTicks), right = 22 + widest(flipTicks);
    const plotW = w - left - right, plotH = h - top - bottom;
    const span = Math.max(sweeps, 10);
    const x = function (sweep) { return left + plotW * sweep / span; };
    const yOf = function (most) { return function (value) { return top + plotH - plotH * value / most; }; };
    const yChosen = yOf(mostChosen), yFlips = yOf(mostFlips);
    context.lineWidth = 1;
    // Axes: sweeps along the bottom, the chosen moves' count on the left
    // and the flips' on the right, each in its line's colour.
    context.strokeStyle = "#444";
    context.beginPath();
    context.moveTo(left, top);
    context.lineTo(left, top + plotH);
    context.lineTo(left + plotW, top + plotH);
    context.lineTo(left + plotW, top);
    context.stroke();
    context.fillStyle = "#222";
    context.textAlign = "center";
    context.textBaseline = "top";
    context.beginPath();
    for (const t of ticks(span, 5).filter(function (t) { return t <= span; })) {
      context.moveTo(x(t), top + plotH);
      context.lineTo(x(t), top + plotH + 4);
      context.fillText(String(t), x(t), top + plotH + 6);
    }
    context.stroke();
    context.fillText("sweep", left + plotW / 2, top + plotH + 20);
    const scale = function (values, y, colour, at, align, label) {
      context.fillStyle = colour;
      context.strokeStyle = colour;
      context.textAlign = align;
      context.textBaseline = "middle";
      context.beginPath();
      for (const v of values) {
        context.moveTo(at, y(v));
        context.lineTo(at + (align === "right" ? -4 : 4), y(v));
        context.fillText(String(v), at + (align === "right" ? -6 : 6), y(v));
      }
      context.stroke();
      context.save();
      context.translate(align === "right" ? 8 : w - 8, top + plotH / 2);
      context.rotate(align === "right" ? -Math.PI / 2 : Math.PI / 2);
      context.textAlign = "center";
      context.fillText(label, 0, 0);
      context.restore();
    };
    scale(chosenTicks, yChosen, "#0072B2", left, "right", "chosen moves (count)");
    scale(flipTicks, yFlips, "#B35900", left + plotW, "left", "flips (count)");
    // The stability tests as marks under the axis, one for each entry of
    // the history that holds one; past a few hundred they would fill it.
    context.strokeStyle = "#7f7f7f";
    context.beginPath();
    let marks = 0;
    for (let i = 0; i < length; ++i) if (M.HEAP32[testsAt + i] > 0) ++marks;
    const every = Math.max(1, Math.ceil(marks / 300));
    let seen = 0;
    for (let i = 0; i < length; ++i) {
      if (M.HEAP32[testsAt + i] === 0 || seen++ % every !== 0) continue;
      const t = x(Math.min(sweeps, (i + 1) * stride));
      context.moveTo(t, top + plotH - 8);
      context.lineTo(t, top + plotH);
    }
    context.stroke();
    // One point per pixel column (the last chosen count and the most flips
    // of the sweeps it covers): a long run's history would otherwise be
    // tens of thousands of points drawn each frame.
    const columns = Math.floor(plotW) + 1;
    const chosenColumn = new Int32Array(columns).fill(-1), flipsColumn = new Int32Array(columns).fill(-1);
    for (let i = 0; i < length; ++i) {
      const c = Math.min(columns - 1, Math.floor(x(Math.min(sweeps, (i + 1) * stride)) - left));
      chosenColumn[c] = M.HEAP32[chosenAt + i];
      flipsColumn[c] = Math.max(flipsColumn[c], M.HEAP32[flipsAt + i]);
    }
    function line(values, colour, y) {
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
      context.lineWidth = 1;
    }
    line(flipsColumn, "#E69F00", yFlips);
    line(chosenColumn, "#0072B2", yChosen);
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

  // Run and One sweep need inputs that can start a run; Reset shows what is
  // wrong with them.
  function showButtons() {
    $("run").disabled = playing || !inputsOk;
    $("step").disabled = !inputsOk;
    $("pause").disabled = !playing;
    $("join").disabled = !run || run.stale === true || !!run.joining || run.status === 3;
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
  // file) and, with a seed, the run started at once. A part that cannot be
  // read (a malformed %-escape) is named above the board and left out; then
  // nothing starts by itself.
  function fromAddress() {
    const hash = location.hash.replace(/^#/, "");
    $("address-problem").textContent = "";
    if (!hash) return;
    const values = {}, unread = [];
    let seed = null;
    for (const part of hash.split("&")) {
      const eq = part.indexOf("=");
      if (eq < 0) continue;
      let key, value;
      try {
        key = decodeURIComponent(part.slice(0, eq));
        value = decodeURIComponent(part.slice(eq + 1));
      } catch (error) {
        unread.push(part);
        continue;
      }
      if (key === "board") {
        const match = /^(.*)x(.*)$/.exec(value);
        if (match) { values[KEYS[0]] = match[1]; values[KEYS[1]] = match[2]; } else { values[KEYS[0]] = value; }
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
    if (unread.length) {
      $("address-problem").textContent = "The page could not read " +
          unread.map(function (part) { return "\u201c" + part + "\u201d"; }).join(", ") +
          " in the address (a % must be followed by two hexadecimal digits, of a character written in UTF-8)" +
          ": the rest of the address is used, and the run waits for Run.";
    }
    if (seed !== null && !unread.length) startRunning(); else if (readInputs()) startRun();
  }

  // --- Start ----------------------------------------------------------------

  let bundled = {};
  createQuavelModule().then(function (module) {
    M = module;
    for (let k = 0; k < M._live_key_count(); ++k) KEYS.push(cString(M._live_key_name(k)));
    makeFields();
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
    window.addEventListener("resize", function () { if (run) drawChart(); });
    showButtons();
    try {
      if (location.hash) fromAddress(); else startRun();
    } finally {
      document.body.dataset.ready = "1";
    }
  });

  // For tests and benchmarks: the page's state, read back.
  window.quavelLive = {
    module: function () { return M; },
    keys: function () { return KEYS.slice(); },
    status: function () { return run ? run.status : -1; },
    text: function () { return run && run.text !== undefined ? run.text : null; },
    sweeps: function () { return M ? M._live_sweeps() : 0; },
    frames: function () { return frames; },
    seed: function () { return run ? run.seed : null; },
    cycles: function () { return run ? run.cycles : null; },
    replayPage: function () { const replay = replayPage(); return replay ? replay.page || null : null; },
    joined: function () { return run ? run.joined || null : null; },
    joining: function () { return !!(run && run.joining); },
  };
})();
