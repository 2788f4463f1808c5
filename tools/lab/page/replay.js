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
