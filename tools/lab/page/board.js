"use strict";
// The board of a run, drawn into an SVG element: the squares, the chosen
// moves, the moves the last sweep switched on and off, and the outcome (the
// tour from its start, or the cycles of a local minimum in colours, or the
// squares without two chosen moves), with a legend. One script for
// quavel-lab's replay page and the live page, so that a fix reaches both.
//
//   const view = quavelBoard(svg, legendList, nrow, ncolumn);
//   view.draw({neurons, chosen, flipped, end, outcome, cycles})
//
// neurons: squares a, b of neuron i at 2i, 2i + 1; chosen[i]: 1 when neuron
// i's move is chosen; flipped: a Set of the neurons the shown sweep flipped;
// end: the run's last sweep is shown; outcome: "tour", "local_minimum" or
// "no_solution" (used at the end); cycles: when the end shows a settled
// network whose moves form cycles, each cycle's squares in walking order
// (the first one's first square is the start), else null. draw returns
// {count, on, off, words}: the chosen moves, those switched on and off in
// the sweep, and the outcome in words ("" before the end). marked (optional,
// with a tour): groups {moves, colour, words} drawn over it, moves as flat
// a, b pairs, each group with its count and words in the legend.
function quavelBoard(board, legend, nrow, ncolumn) {
  const SVG = "http://www.w3.org/2000/svg";
  const n = nrow * ncolumn;
  const cell = 40, margin = 4;
  const showNumbers = Math.max(nrow, ncolumn) <= 16;
  const large = !showNumbers;
  // Colours told apart by readers with any common colour vision (Okabe and Ito).
  const palette = ["#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00", "#F0E442", "#000000"];
  const onColour = "#009E73", offColour = "#D55E00", chosenColour = "#34495e";

  function el(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  }
  function cx(s) { return margin + ((s - 1) % nrow) * cell + cell / 2; }
  function cy(s) { return margin + Math.floor((s - 1) / nrow) * cell + cell / 2; }

  board.replaceChildren();
  const width = 2 * margin + nrow * cell, height = 2 * margin + ncolumn * cell;
  board.setAttribute("viewBox", "0 0 " + width + " " + height);
  // The squares as one pattern of two by two: a 200 x 200 board would be
  // 40000 elements otherwise.
  const defs = el("defs", {}, board);
  const pattern = el("pattern", {id: "squares-" + Math.random().toString(36).slice(2), x: margin, y: margin,
                                 width: 2 * cell, height: 2 * cell, patternUnits: "userSpaceOnUse"}, defs);
  const light = "#f4ead8", dark = large ? "#e9dcc4" : "#dcc9a8";
  el("rect", {x: 0, y: 0, width: 2 * cell, height: 2 * cell, fill: light}, pattern);
  el("rect", {x: cell, y: 0, width: cell, height: cell, fill: dark}, pattern);
  el("rect", {x: 0, y: cell, width: cell, height: cell, fill: dark}, pattern);
  el("rect", {x: margin, y: margin, width: nrow * cell, height: ncolumn * cell,
              fill: "url(#" + pattern.getAttribute("id") + ")"}, board);
  const marks = el("g", {}, board);                      // squares not on two moves
  // On large boards the chosen moves recede and the sweep's changes are drawn
  // wider, so that a few flips among thousands of moves still catch the eye.
  const chosenPath = el("path", {fill: "none", stroke: chosenColour, "stroke-width": large ? 2.5 : 3,
                                 "stroke-opacity": large ? 0.55 : 1, "stroke-linecap": "round"}, board);
  const offPath = el("path", {fill: "none", stroke: offColour, "stroke-width": large ? 7 : 3,
                              "stroke-dasharray": large ? "10 6" : "5 4", "stroke-linecap": "round"}, board);
  const onPath = el("path", {fill: "none", stroke: onColour, "stroke-width": large ? 9 : 5, "stroke-linecap": "round"},
                    board);
  const outcomeGroup = el("g", {}, board);               // the outcome, after the last sweep
  // Square numbers over the lines, with a light halo so that lines do not cross them out.
  if (showNumbers) {
    const labels = el("g", {"font-size": 10, fill: "#3d3124", stroke: "#fbf6ec", "stroke-width": 3,
                            "paint-order": "stroke", "pointer-events": "none"}, board);
    for (let s = 1; s <= n; ++s) {
      el("text", {x: cx(s) - cell / 2 + 3, y: cy(s) - cell / 2 + 12}, labels).textContent = String(s);
    }
  }

  // A legend entry: a line in the given colour, width and dash, or (disc) a
  // filled disc as large boards mark squares.
  function legendItem(colour, dashed, lineWidth, text, disc) {
    const item = document.createElement("li");
    const swatch = el("svg", {width: 28, height: 10}, item);
    if (disc) {
      el("circle", {cx: 14, cy: 5, r: 4.5, fill: colour, "fill-opacity": 0.55, stroke: colour}, swatch);
    } else {
      el("line", {x1: 2, y1: 5, x2: 26, y2: 5, stroke: colour, "stroke-width": lineWidth,
                  "stroke-dasharray": dashed ? "5 4" : "none"}, swatch);
    }
    item.appendChild(document.createTextNode(text));
    legend.appendChild(item);
  }

  function segmentOf(a, b) { return "M" + cx(a) + " " + cy(a) + "L" + cx(b) + " " + cy(b); }

  function draw(state) {
    const neurons = state.neurons, chosen = state.chosen, flipped = state.flipped || new Set();
    function segment(i) { return segmentOf(neurons[2 * i], neurons[2 * i + 1]); }
    let count = 0, on = 0, off = 0;
    const plain = [], onD = [], offD = [];
    for (let i = 0; i < chosen.length; ++i) {
      if (chosen[i]) ++count;
      if (flipped.has(i)) {
        if (chosen[i]) { ++on; onD.push(segment(i)); } else { ++off; offD.push(segment(i)); }
      } else if (chosen[i]) {
        plain.push(segment(i));
      }
    }
    const end = state.end, cycles = state.cycles;
    outcomeGroup.replaceChildren();
    marks.replaceChildren();
    legend.replaceChildren();
    const drawOutcome = end && cycles;
    chosenPath.setAttribute("d", drawOutcome ? "" : plain.join(""));
    onPath.setAttribute("d", drawOutcome ? "" : onD.join(""));
    offPath.setAttribute("d", offD.join(""));
    let words = "";
    if (drawOutcome) {
      const tour = cycles.length === 1 && state.outcome === "tour";
      const marked = tour && state.marked ? state.marked.filter(function (group) { return group.moves.length; }) : [];
      cycles.forEach(function (cycle, c) {
        const colour = tour ? "#0072B2" : palette[c % palette.length];
        let d = "";
        cycle.forEach(function (s, k) { d += (k ? "L" : "M") + cx(s) + " " + cy(s); });
        el("path", {d: d + "Z", fill: "none", stroke: colour, "stroke-width": 4, "stroke-linejoin": "round",
                    "stroke-opacity": marked.length ? 0.6 : 1,
                    "stroke-dasharray": tour || c < palette.length ? "none" : "8 4"}, outcomeGroup);
        if (!tour) legendItem(colour, c >= palette.length, 4, "cycle " + (c + 1) + ": " + cycle.length +
                              " moves, from square " + cycle[0]);
      });
      // Marked moves over the tour, wider, so that they show on a dense board.
      marked.forEach(function (group) {
        let d = "";
        for (let i = 0; i < group.moves.length; i += 2) d += segmentOf(group.moves[i], group.moves[i + 1]);
        el("path", {d: d, fill: "none", stroke: group.colour, "stroke-width": large ? 10 : 7,
                    "stroke-linecap": "round"}, outcomeGroup);
      });
      const s = cycles[0][0];
      el("circle", {cx: cx(s), cy: cy(s), r: large ? 16 : 9, fill: "none", stroke: "#C0392B",
                  "stroke-width": large ? 5 : 3}, outcomeGroup);
      if (tour) {
        // The first step, as an arrow from the start.
        const t = cycles[0][1], ax = cx(s), ay = cy(s), bx = cx(t), by = cy(t);
        const len = Math.hypot(bx - ax, by - ay), ux = (bx - ax) / len, uy = (by - ay) / len;
        const tipx = ax + ux * len * 0.6, tipy = ay + uy * len * 0.6;
        el("path", {d: "M" + (tipx - ux * 10 - uy * 6) + " " + (tipy - uy * 10 + ux * 6) + "L" + tipx + " " + tipy +
                        "L" + (tipx - ux * 10 + uy * 6) + " " + (tipy - uy * 10 - ux * 6),
                    fill: "none", stroke: "#C0392B", "stroke-width": 3}, outcomeGroup);
        legendItem("#0072B2", false, 4, "the tour, " + cycles[0].length + " moves");
        legendItem("#C0392B", false, 3, "start: square " + s + ", arrow: first step to square " + t);
        marked.forEach(function (group) {
          legendItem(group.colour, false, 7, group.moves.length / 2 + " " + group.words);
        });
        words = "a closed tour from square " + s;
      } else {
        legendItem("#C0392B", false, 3, "ring: square " + s);
        words = "a local minimum of " + cycles.length + " cycles";
      }
    } else {
      legendItem(chosenColour, false, 3, "chosen move");
      legendItem(onColour, false, 5, "switched on in this sweep");
      legendItem(offColour, true, 3, "switched off in this sweep");
      if (end) {
        // Squares whose number of chosen moves is not two.
        const degree = new Int32Array(n + 1);
        for (let i = 0; i < chosen.length; ++i) {
          if (chosen[i]) { ++degree[neurons[2 * i]]; ++degree[neurons[2 * i + 1]]; }
        }
        let odd = 0;
        for (let s = 1; s <= n; ++s) {
          if (degree[s] === 2) continue;
          ++odd;
          // On a large board an outline a square wide is lost among the moves:
          // a filled disc wider than the square shows where it is.
          if (large) {
            el("circle", {cx: cx(s), cy: cy(s), r: cell * 0.9, fill: "#CC79A7", "fill-opacity": 0.55,
                          stroke: "#CC79A7", "stroke-width": 4}, marks);
          } else {
            el("rect", {x: cx(s) - cell / 2 + 2, y: cy(s) - cell / 2 + 2, width: cell - 4, height: cell - 4,
                        fill: "none", stroke: "#CC79A7", "stroke-width": 3}, marks);
          }
        }
        if (odd > 0) legendItem("#CC79A7", false, 3, "square without two chosen moves (" + odd + ")", large);
        words = state.outcome === "no_solution" ? "no solution: the network never settled"
                                                : state.outcome === "tour" ? "reported as a tour" : "a local minimum";
      }
    }
    return {count: count, on: on, off: off, words: words};
  }

  return {draw: draw, large: large};
}
