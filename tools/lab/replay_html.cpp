#include "replay_html.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "grid.h"
#include "lab_output.h"
#include "platform/memory.h"
#include "svg_picture.h"

namespace {

// The page around the record. The record goes where RECORD stands, the
// title where TITLE stands; the script draws everything else.
const char* const kPageHead = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TITLE</title>
<style>
  body { font-family: sans-serif; margin: 16px; color: #1b1b1b; background: #fafafa; }
  h1 { font-size: 1.2em; margin: 0 0 4px 0; }
  #caption { margin: 0 0 10px 0; color: #444; }
  #layout { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
  #board { width: min(72vh, 92vw, 760px); height: auto; border: 1px solid #999; background: white; }
  #side { max-width: 360px; }
  #controls { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; margin: 8px 0; }
  #controls button { font-size: 1em; min-width: 2.6em; padding: 4px 8px; }
  #slider { width: min(72vh, 92vw, 760px); margin: 0; display: block; }
  #tests { width: min(72vh, 92vw, 760px); height: 14px; display: block; }
  #status { font-size: 1.05em; font-weight: bold; margin: 8px 0; min-height: 2.4em; }
  #legend { list-style: none; padding: 0; margin: 6px 0; }
  #legend li { margin: 3px 0; display: flex; align-items: center; gap: 8px; }
  #legend svg { flex: none; }
  #keys { color: #555; font-size: 0.9em; }
  kbd { border: 1px solid #aaa; border-radius: 3px; padding: 0 3px; background: white; }
</style>
</head>
<body>
<h1 id="title"></h1>
<p id="caption"></p>
<div id="layout">
<div>
<svg id="board" xmlns="http://www.w3.org/2000/svg" role="img" aria-label="board"></svg>
<input id="slider" type="range" min="0" max="0" value="0" aria-label="sweep">
<svg id="tests" xmlns="http://www.w3.org/2000/svg" aria-label="sweeps with a stability test"></svg>
<div id="controls">
  <button id="first" title="First sweep (Home)" aria-label="first sweep">First</button>
  <button id="back" title="Step back (Left)" aria-label="step back">&#x25C0; Back</button>
  <button id="play" title="Play or pause (Space)" aria-label="play">&#x25B6; Play</button>
  <button id="forward" title="Step forward (Right)" aria-label="step forward">Forward &#x25B6;</button>
  <button id="last" title="Last sweep (End)" aria-label="last sweep">Last</button>
  <label>Speed <select id="speed" title="Sweeps per second (+ and -)">
    <option value="1">1 sweep/s</option><option value="2">2 sweeps/s</option>
    <option value="5" selected>5 sweeps/s</option><option value="10">10 sweeps/s</option>
    <option value="25">25 sweeps/s</option><option value="60">60 sweeps/s</option>
  </select></label>
</div>
</div>
<div id="side">
<div id="status" role="status" aria-live="polite"></div>
<ul id="legend"></ul>
<p id="keys"><kbd>Space</kbd> play/pause, <kbd>&larr;</kbd> <kbd>&rarr;</kbd> step,
<kbd>Home</kbd> <kbd>End</kbd> first/last, <kbd>+</kbd> <kbd>-</kbd> speed.
The address <code>#sweep=K</code> opens sweep K.
Marks under the slider: the sweeps after which the stability test ran (green: it passed).</p>
</div>
</div>
<script id="record" type="application/json">)PAGE";

const char* const kPageTail = R"PAGE(</script>
<script>
"use strict";
(function () {
  const R = JSON.parse(document.getElementById("record").textContent);
  const SVG = "http://www.w3.org/2000/svg";
  const nrow = R.nrow, ncolumn = R.ncolumn, n = nrow * ncolumn;
  const last = R.flips.length;            // the last sweep
  const cell = 40, margin = 4;
  const showNumbers = Math.max(nrow, ncolumn) <= 16;
  const large = !showNumbers;
  // Colours told apart by readers with any common colour vision (Okabe and Ito).
  const palette = ["#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00", "#F0E442", "#000000"];
  const onColour = "#009E73", offColour = "#D55E00", chosenColour = "#34495e";

  const board = document.getElementById("board");
  const slider = document.getElementById("slider");
  const status = document.getElementById("status");
  const legend = document.getElementById("legend");
  const play = document.getElementById("play");
  const speed = document.getElementById("speed");

  function el(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  }
  function cx(s) { return margin + ((s - 1) % nrow) * cell + cell / 2; }
  function cy(s) { return margin + Math.floor((s - 1) / nrow) * cell + cell / 2; }

  document.getElementById("title").textContent = R.title;
  document.getElementById("caption").textContent = R.caption;
  const width = 2 * margin + nrow * cell, height = 2 * margin + ncolumn * cell;
  board.setAttribute("viewBox", "0 0 " + width + " " + height);
  const squares = el("g", {}, board);
  for (let y = 0; y < ncolumn; ++y) {
    for (let x = 0; x < nrow; ++x) {
      el("rect", {x: margin + x * cell, y: margin + y * cell, width: cell, height: cell,
                  fill: (x + y) % 2 === 0 ? "#f4ead8" : large ? "#e9dcc4" : "#dcc9a8"}, squares);
    }
  }
  const marks = el("g", {}, board);                      // squares not on two moves
  // On large boards the chosen moves recede and the sweep's changes are drawn
  // wider, so that a few flips among thousands of moves still catch the eye.
  const chosenPath = el("path", {fill: "none", stroke: chosenColour, "stroke-width": large ? 2.5 : 3,
                                 "stroke-opacity": large ? 0.55 : 1, "stroke-linecap": "round"}, board);
  const offPath = el("path", {fill: "none", stroke: offColour, "stroke-width": large ? 7 : 3,
                              "stroke-dasharray": large ? "10 6" : "5 4", "stroke-linecap": "round"}, board);
  const onPath = el("path", {fill: "none", stroke: onColour, "stroke-width": large ? 9 : 5, "stroke-linecap": "round"},
                    board);
  const outcome = el("g", {}, board);                    // the outcome, after the last sweep
  // Square numbers over the lines, with a light halo so that lines do not cross them out.
  if (showNumbers) {
    const labels = el("g", {"font-size": 10, fill: "#3d3124", stroke: "#fbf6ec", "stroke-width": 3,
                            "paint-order": "stroke", "pointer-events": "none"}, board);
    for (let s = 1; s <= n; ++s) {
      el("text", {x: cx(s) - cell / 2 + 3, y: cy(s) - cell / 2 + 12}, labels).textContent = String(s);
    }
  }

  // The strip of test marks under the slider.
  const strip = document.getElementById("tests");
  strip.setAttribute("viewBox", "0 0 1000 14");
  strip.setAttribute("preserveAspectRatio", "none");
  for (const t of R.tests) {
    const x = last > 0 ? 8 + (984 * t) / last : 500;
    el("rect", {x: x - 1.5, y: 0, width: 3, height: 14,
                fill: t === R.settled_at ? "#009E73" : "#7f7f7f"}, strip).appendChild(
        document.createElementNS(SVG, "title")).textContent = "stability test after sweep " + t;
  }
  const testAt = new Set(R.tests);

  // The state: chosen[i] for neuron i after sweep `shown`.
  const chosen = new Uint8Array(R.neurons.length / 2);
  for (const i of R.start) chosen[i] = 1;
  let shown = 0;
  function toggle(k) { for (const i of R.flips[k - 1]) chosen[i] ^= 1; }
  function goTo(k) {
    k = Math.max(0, Math.min(last, k | 0));
    while (shown < k) toggle(++shown);
    while (shown > k) toggle(shown--);
    draw();
  }
  function segment(i) {
    const a = R.neurons[2 * i], b = R.neurons[2 * i + 1];
    return "M" + cx(a) + " " + cy(a) + "L" + cx(b) + " " + cy(b);
  }

  function legendItem(colour, dashed, width, text) {
    const item = document.createElement("li");
    const swatch = el("svg", {width: 28, height: 10}, item);
    el("line", {x1: 2, y1: 5, x2: 26, y2: 5, stroke: colour, "stroke-width": width,
                "stroke-dasharray": dashed ? "5 4" : "none"}, swatch);
    item.appendChild(document.createTextNode(text));
    legend.appendChild(item);
  }

  function draw() {
    const flipped = shown > 0 ? new Set(R.flips[shown - 1]) : new Set();
    let count = 0, on = 0, off = 0, plain = "", onD = "", offD = "";
    for (let i = 0; i < chosen.length; ++i) {
      if (chosen[i]) ++count;
      if (flipped.has(i)) {
        if (chosen[i]) { ++on; onD += segment(i); } else { ++off; offD += segment(i); }
      } else if (chosen[i]) {
        plain += segment(i);
      }
    }
    const end = shown === last;
    outcome.replaceChildren();
    marks.replaceChildren();
    legend.replaceChildren();
    const drawOutcome = end && R.settled_at === last && R.form === "cycles";
    chosenPath.setAttribute("d", drawOutcome ? "" : plain);
    onPath.setAttribute("d", drawOutcome ? "" : onD);
    offPath.setAttribute("d", offD);
    let words = "";
    if (drawOutcome) {
      const tour = R.cycles.length === 1 && R.outcome === "tour";
      R.cycles.forEach(function (cycle, c) {
        const colour = tour ? "#0072B2" : palette[c % palette.length];
        let d = "";
        cycle.forEach(function (s, k) { d += (k ? "L" : "M") + cx(s) + " " + cy(s); });
        el("path", {d: d + "Z", fill: "none", stroke: colour, "stroke-width": 4, "stroke-linejoin": "round",
                    "stroke-dasharray": tour || c < palette.length ? "none" : "8 4"}, outcome);
        if (!tour) legendItem(colour, c >= palette.length, 4, "cycle " + (c + 1) + ": " + cycle.length +
                              " moves, from square " + cycle[0]);
      });
      const s = R.cycles[0][0];
      el("circle", {cx: cx(s), cy: cy(s), r: large ? 16 : 9, fill: "none", stroke: "#C0392B",
                  "stroke-width": large ? 5 : 3}, outcome);
      if (tour) {
        // The first step, as an arrow from the start.
        const t = R.cycles[0][1], ax = cx(s), ay = cy(s), bx = cx(t), by = cy(t);
        const len = Math.hypot(bx - ax, by - ay), ux = (bx - ax) / len, uy = (by - ay) / len;
        const tipx = ax + ux * len * 0.6, tipy = ay + uy * len * 0.6;
        el("path", {d: "M" + (tipx - ux * 10 - uy * 6) + " " + (tipy - uy * 10 + ux * 6) + "L" + tipx + " " + tipy +
                        "L" + (tipx - ux * 10 + uy * 6) + " " + (tipy - uy * 10 - ux * 6),
                    fill: "none", stroke: "#C0392B", "stroke-width": 3}, outcome);
        legendItem("#0072B2", false, 4, "the tour, " + R.cycles[0].length + " moves");
        legendItem("#C0392B", false, 3, "start: square " + s + ", arrow: first step to square " + t);
        words = "a closed tour from square " + s;
      } else {
        legendItem("#C0392B", false, 3, "ring: square " + s);
        words = "a local minimum of " + R.cycles.length + " cycles";
      }
    } else {
      legendItem(chosenColour, false, 3, "chosen move");
      legendItem(onColour, false, 5, "switched on in this sweep");
      legendItem(offColour, true, 3, "switched off in this sweep");
      if (end) {
        // Squares whose number of chosen moves is not two.
        const degree = new Int32Array(n + 1);
        for (let i = 0; i < chosen.length; ++i) {
          if (chosen[i]) { ++degree[R.neurons[2 * i]]; ++degree[R.neurons[2 * i + 1]]; }
        }
        let odd = 0;
        for (let s = 1; s <= n; ++s) {
          if (degree[s] === 2) continue;
          ++odd;
          el("rect", {x: cx(s) - cell / 2 + 2, y: cy(s) - cell / 2 + 2, width: cell - 4, height: cell - 4,
                      fill: "none", stroke: "#CC79A7", "stroke-width": 3}, marks);
        }
        if (odd > 0) legendItem("#CC79A7", false, 3, "square without two chosen moves (" + odd + ")");
        words = R.outcome === "no_solution" ? "no solution: the network never settled"
                                            : R.outcome === "tour" ? "reported as a tour" : "a local minimum";
      }
    }
    let text = "Sweep " + shown + " of " + last + ": " + count + " chosen moves";
    if (shown > 0) text += " (" + on + " switched on, " + off + " off)";
    if (testAt.has(shown)) {
      text += "; stability test " + (R.settled_at === shown ? "passed" : "failed");
    }
    if (end && words) text += ". Outcome: " + words + ".";
    status.textContent = text;
    slider.value = String(shown);
  }

  // Playing and the controls.
  let timer = null;
  function setPlaying(on) {
    if (on && shown === last) goTo(0);
    if (timer) { clearInterval(timer); timer = null; }
    if (on) {
      timer = setInterval(function () {
        if (shown >= last) { setPlaying(false); return; }
        goTo(shown + 1);
      }, 1000 / Number(speed.value));
    }
    play.textContent = timer ? "\u23F8 Pause" : "\u25B6 Play";
    play.setAttribute("aria-label", timer ? "pause" : "play");
    if (!timer) remember();
  }
  function remember() { history.replaceState(null, "", "#sweep=" + shown); }
  function step(k) { setPlaying(false); goTo(k); remember(); }
  function fromAddress() {
    const match = /^#sweep=(\d+)$/.exec(location.hash);
    goTo(match ? Number(match[1]) : 0);
  }
  slider.max = String(last);
  slider.addEventListener("input", function () { step(Number(slider.value)); });
  document.getElementById("first").addEventListener("click", function () { step(0); });
  document.getElementById("back").addEventListener("click", function () { step(shown - 1); });
  document.getElementById("forward").addEventListener("click", function () { step(shown + 1); });
  document.getElementById("last").addEventListener("click", function () { step(last); });
  play.addEventListener("click", function () { setPlaying(!timer); });
  speed.addEventListener("change", function () { if (timer) setPlaying(true); });
  function changeSpeed(by) {
    speed.selectedIndex = Math.max(0, Math.min(speed.options.length - 1, speed.selectedIndex + by));
    if (timer) setPlaying(true);
  }
  document.addEventListener("keydown", function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const own = e.target === slider || e.target.tagName === "SELECT";
    if (e.key === " " && e.target.tagName !== "BUTTON") { setPlaying(!timer); e.preventDefault(); }
    else if (e.key === "ArrowLeft" && !own) { step(shown - 1); e.preventDefault(); }
    else if (e.key === "ArrowRight" && !own) { step(shown + 1); e.preventDefault(); }
    else if (e.key === "Home" && !own) { step(0); e.preventDefault(); }
    else if (e.key === "End" && !own) { step(last); e.preventDefault(); }
    else if (e.key === "+" || e.key === "=") changeSpeed(1);
    else if (e.key === "-") changeSpeed(-1);
  });
  window.addEventListener("hashchange", fromAddress);
  fromAddress();
})();
</script>
</body>
</html>
)PAGE";

std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string replay_html(const Replay& replay, const SeededRun& run, const MoveShape& shape) {
  const Parameters& p = replay.parameters;
  nlohmann::json record;
  const std::string board = board_text(p.NROW, p.NCOLUMN);
  record["title"] = "quavel-lab replay: " + board + " board, seed " + std::to_string(replay.seed);
  std::string caption;
  for (int k = 2; k < kParameterKeyCount; ++k) {
    caption += std::string(caption.empty() ? "" : ", ") + kParameterKeys[k] + " " +
               std::to_string(parameter_value(p, k));
  }
  record["caption"] = board + " (NROW " + std::to_string(p.NROW) + " across, NCOLUMN " + std::to_string(p.NCOLUMN) +
                      " down), " + std::to_string(replay.neurons.size()) + " neurons; " + caption;
  record["nrow"] = p.NROW;
  record["ncolumn"] = p.NCOLUMN;
  record["seed"] = replay.seed;
  nlohmann::json neurons = nlohmann::json::array();
  for (const Move& move : replay.neurons) {
    neurons.push_back(move.a);
    neurons.push_back(move.b);
  }
  record["neurons"] = std::move(neurons);
  record["start"] = replay.start;
  record["flips"] = replay.flips;
  record["tests"] = replay.tests;
  record["settled_at"] = replay.settled_at;
  record["outcome"] = outcome_name(run.outcome);
  record["form"] = run.settled_at < 0 ? "" : shape.cycles ? "cycles" : "other";
  record["cycles"] = shape.cycle_squares;
  // The record holds numbers and the texts above; "</" cannot end the
  // script element early once every "<" is escaped.
  std::string json = record.dump();
  std::string safe;
  for (char c : json) {
    if (c == '<') safe += "\\u003c";
    else safe += c;
  }
  std::string head = kPageHead;
  head.replace(head.find("TITLE"), 5, html_escape(record["title"].get<std::string>()));
  return head + safe + kPageTail;
}

std::string replay_fits(const Parameters& p, bool html) {
  // Peaks measured on runs of a million sweeps, rounded up: a sweep costs
  // its record, its count and its place in the page's JSON and text even
  // when nothing flips; a flip its number in each of them.
  const uint64_t per_sweep = html ? 192 : 96;
  const uint64_t per_flip = 48;
  const uint64_t sweeps = p.CHECK_MAX > 0 ? static_cast<uint64_t>(p.CHECK_MAX) : 0;
  // At most four neurons a square, each flipping at most once a sweep.
  const uint64_t squares = p.N > 0 ? static_cast<uint64_t>(p.N) : 0;
  const uint64_t flips = std::min<uint64_t>(kReplayFlipLimit, sweeps * 4 * squares);
  const uint64_t bytes = sweeps * per_sweep + flips * per_flip;
  const uint64_t budget = memory_budget();
  if (bytes <= budget) return "";
  auto megabytes = [](uint64_t n) { return std::to_string((n + (1u << 20) - 1) >> 20); };
  return std::string(html ? "the page" : "the chosen counts") + " of a run of up to " + std::to_string(sweeps) +
         " sweeps would need about " + megabytes(bytes) + " MB while it is made, more than the " + megabytes(budget) +
         " MB this machine can give: lower CHECK_MAX";
}

std::string write_replay_files(const Parameters& p, const SeededRun& run, const std::string& html_path,
                               const std::string& counts_path) {
  Replay replay;
  std::string problem = record_replay(p, run.seed, &replay);
  release_run_state();
  if (!problem.empty()) return problem;
  // The record's last state, as the list of moves the run read.
  std::vector<bool> chosen(replay.neurons.size(), false);
  for (int32_t i : replay.start) chosen[static_cast<size_t>(i)] = true;
  for (const std::vector<int32_t>& flips : replay.flips) {
    for (int32_t i : flips) chosen[static_cast<size_t>(i)] = !chosen[static_cast<size_t>(i)];
  }
  std::vector<Move> last;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i]) last.push_back(replay.neurons[i]);
  }
  bool same = replay.sweeps == run.sweeps && replay.settled_at == run.settled_at && last.size() == run.moves.size();
  for (size_t i = 0; same && i < last.size(); ++i) same = last[i].a == run.moves[i].a && last[i].b == run.moves[i].b;
  if (!same) return "the recorded replay does not match the run (sweeps " + std::to_string(replay.sweeps) + " and " +
                    std::to_string(run.sweeps) + ")";
  if (!html_path.empty()) {
    problem = write_text_file(html_path, replay_html(replay, run, shape_of(p.N, run.moves)));
    if (!problem.empty()) return problem;
  }
  if (!counts_path.empty()) return write_text_file(counts_path, chosen_counts_text(replay));
  return "";
}
