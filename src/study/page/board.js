"use strict";
// The colours of the board pictures, in one place: this page's board, the
// live page's and quavel-lab's SVG pictures (which read this object out of
// this file when the lab is built), so that a run looks the same in all of
// them. Keep it plain JSON between the braces. Line colours are the
// Okabe-Ito set, told apart by readers with any common colour vision
// deficiency (its yellow left out: too pale on the board); text is near
// black on the squares, 7 : 1 or more.
//   cycles: a local minimum's cycles, the longest length first (the
//     study library's cycle_groups, palette.h, groups them); tour: the
//     closed tour; mark: squares not on two chosen moves and the first
//     step's arrow; start: the disc on square 1;
//     switchedOn / switchedOff: moves the shown sweep changed; lab: moves
//     the lab's repair and joins chose; belowLtp / betweenTrips / aboveUtp:
//     the potentials layer.
const quavelPalette = {
  "lightSquare": "#f7f7f7",
  "darkSquare": "#cfd5dc",
  "frame": "#555555",
  "text": "#222222",
  "move": "#333333",
  "tour": "#0072b2",
  "cycles": ["#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9", "#000000"],
  "mark": "#d55e00",
  "start": "#000000",
  "switchedOn": "#009e73",
  "switchedOff": "#cc79a7",
  "lab": ["#009e73", "#cc79a7", "#e69f00"],
  "belowLtp": "#0072b2",
  "betweenTrips": "#a0a0a0",
  "aboveUtp": "#d55e00"
};

// The board of a run, drawn into an SVG element: the squares, the chosen
// moves, the moves the last sweep switched on and off, and the outcome (the
// tour from its start, or the cycles of a local minimum in colours, or the
// squares without two chosen moves), with a legend that shows every mark
// as it is drawn. One script for quavel-lab's replay page and the live
// page, so that a fix reaches both; its colours and marks are those of the
// lab's SVG pictures.
//
//   const view = quavelBoard(svg, legendList, nrow, ncolumn);
//   view.draw({neurons, chosen, flipped, end, outcome, cycles, bands, trips})
//
// neurons: squares a, b of neuron i at 2i, 2i + 1; chosen[i]: 1 when neuron
// i's move is chosen; flipped: a Set of the neurons the shown sweep flipped;
// end: the run's last sweep is shown; outcome: "tour", "local_minimum" or
// "no_solution" (used at the end); cycles: when the end shows a settled
// network whose moves form cycles, each cycle's squares in walking order
// (the first one's first square is the start), else null; groups and
// cycleGroup (with cycles): the colour groups {shortest, longest, cycles,
// colour} and each cycle's group, from the study library (cycle_groups in
// palette.h), for the replay page in its record; bands (optional):
// each neuron's potential against the trip points, 0 below LTP, 1 from LTP
// to UTP, 2 above UTP, drawn as a layer of all moves; trips: {utp, ltp}
// for its legend; marked (optional, with a tour): groups {moves, words}
// drawn over the tour in the palette's lab colours, moves as flat a, b
// pairs, each group with its count and words in the legend. draw returns
// {count, on, off, words}: the chosen moves, those switched on and off in
// the sweep, and the outcome in words ("" before the end).
function quavelBoard(board, legend, nrow, ncolumn) {
  const SVG = "http://www.w3.org/2000/svg";
  const P = quavelPalette;
  const n = nrow * ncolumn;
  const cell = 40, margin = 4;
  const showNumbers = Math.max(nrow, ncolumn) <= 16;
  const large = !showNumbers;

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
  el("rect", {x: 0, y: 0, width: 2 * cell, height: 2 * cell, fill: P.lightSquare}, pattern);
  el("rect", {x: cell, y: 0, width: cell, height: cell, fill: P.darkSquare}, pattern);
  el("rect", {x: 0, y: cell, width: cell, height: cell, fill: P.darkSquare}, pattern);
  el("rect", {x: margin, y: margin, width: nrow * cell, height: ncolumn * cell,
              fill: "url(#" + pattern.getAttribute("id") + ")", stroke: P.frame, "stroke-width": 1}, board);
  const layer = el("g", {"class": "potentials", "stroke-linecap": "round"}, board);  // the potentials, when shown
  // On large boards the chosen moves recede and the sweep's changes are drawn
  // wider, so that a few flips among thousands of moves still catch the eye.
  const chosenWidth = large ? 2.5 : 3, onWidth = large ? 9 : 5, offWidth = large ? 7 : 3;
  const offDash = large ? "10 6" : "5 4";
  const chosenPath = el("path", {"class": "chosen", fill: "none", stroke: P.move, "stroke-width": chosenWidth,
                                 "stroke-opacity": large ? 0.55 : 1, "stroke-linecap": "round"}, board);
  const offPath = el("path", {"class": "switched-off", fill: "none", stroke: P.switchedOff, "stroke-width": offWidth,
                              "stroke-dasharray": offDash, "stroke-linecap": "round"}, board);
  const onPath = el("path", {"class": "switched-on", fill: "none", stroke: P.switchedOn, "stroke-width": onWidth,
                             "stroke-linecap": "round"}, board);
  const outcomeGroup = el("g", {}, board);               // the outcome, after the last sweep
  // Squares not on two moves, over the moves, so that no line crosses their counts.
  const marks = el("g", {"class": "not-two"}, board);
  // Square numbers over the lines, with a light halo so that lines do not cross them out.
  if (showNumbers) {
    const labels = el("g", {"font-size": 10, fill: P.text, stroke: P.lightSquare, "stroke-width": 3,
                            "paint-order": "stroke", "pointer-events": "none"}, board);
    for (let s = 2; s <= n; ++s) {
      el("text", {x: cx(s) - cell / 2 + 3, y: cy(s) - cell / 2 + 12}, labels).textContent = String(s);
    }
  }
  // Square 1, where the walk starts: a dark disc ringed in white, with its
  // number where numbers are shown.
  const startMark = el("g", {"class": "start"}, board);
  if (n > 0) {
    el("circle", {cx: cx(1), cy: cy(1), r: cell * (showNumbers ? 0.3 : 0.42), fill: P.start, stroke: "#ffffff",
                  "stroke-width": showNumbers ? 1.5 : 4}, startMark);
    if (showNumbers) {
      el("text", {x: cx(1), y: cy(1) + 4.5, "font-size": 13, "font-weight": "bold", "text-anchor": "middle",
                  fill: "#ffffff"}, startMark).textContent = "1";
    }
  }

  // A legend entry: a sample drawn by `sample` into a 28 x 16 box, then the words.
  function legendItem(sample, text, className) {
    const item = document.createElement("li");
    if (className) item.className = className;
    const swatch = el("svg", {width: 28, height: 16, viewBox: "0 0 28 16"}, item);
    sample(swatch);
    item.appendChild(document.createTextNode(text));
    legend.appendChild(item);
  }
  function lineSample(colour, lineWidth, dash, opacity) {
    return function (swatch) {
      el("line", {x1: 2, y1: 8, x2: 26, y2: 8, stroke: colour, "stroke-width": Math.min(lineWidth, 5),
                  "stroke-dasharray": dash || "none", "stroke-opacity": opacity || 1}, swatch);
    };
  }
  function startSample(swatch) {
    el("circle", {cx: 14, cy: 8, r: 7, fill: P.start, stroke: "#ffffff", "stroke-width": 1.5}, swatch);
    if (showNumbers) {
      el("text", {x: 14, y: 11.5, "font-size": 10, "text-anchor": "middle", fill: "#ffffff"}, swatch).textContent = "1";
    }
  }
  function notTwoSample(swatch) {
    if (large) {
      el("circle", {cx: 14, cy: 8, r: 6.5, fill: "none", stroke: P.mark, "stroke-width": 2.5}, swatch);
    } else {
      el("rect", {x: 6, y: 1, width: 14, height: 14, fill: "none", stroke: P.mark, "stroke-width": 2.5}, swatch);
      el("text", {x: 17, y: 13, "font-size": 8, "font-weight": "bold", "text-anchor": "middle", fill: "#000000"},
         swatch).textContent = "3";
    }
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
    const end = state.end, cycles = state.cycles, bands = state.bands;
    outcomeGroup.replaceChildren();
    marks.replaceChildren();
    layer.replaceChildren();
    legend.replaceChildren();
    const drawOutcome = end && cycles;
    chosenPath.setAttribute("d", drawOutcome || bands ? "" : plain.join(""));
    onPath.setAttribute("d", drawOutcome ? "" : onD.join(""));
    offPath.setAttribute("d", offD.join(""));
    let words = "";
    if (bands) {
      // Every move in the colour of its neuron's potential: chosen moves
      // wide, the others thin.
      const colours = [P.belowLtp, P.betweenTrips, P.aboveUtp];
      const paths = [[[], [], []], [[], [], []]];
      for (let i = 0; i < chosen.length; ++i) paths[chosen[i] ? 1 : 0][bands[i]].push(segment(i));
      for (let c = 0; c < 2; ++c) {
        for (let b = 0; b < 3; ++b) {
          if (!paths[c][b].length) continue;
          el("path", {d: paths[c][b].join(""), fill: "none", stroke: colours[b], "data-band": b,
                      "stroke-width": c ? (large ? 6 : 5) : (large ? 3 : 1.5),
                      "stroke-opacity": c ? 1 : 0.7}, layer);
        }
      }
    }
    if (drawOutcome) {
      const tour = cycles.length === 1 && state.outcome === "tour";
      const marked = [];
      if (tour && state.marked) {
        state.marked.forEach(function (group, g) {
          if (group.moves.length) marked.push({moves: group.moves, words: group.words, colour: P.lab[g % P.lab.length]});
        });
      }
      const groups = state.groups;
      function colourOf(c) { return groups[state.cycleGroup[c]].colour; }
      cycles.forEach(function (cycle, c) {
        const colour = tour ? P.tour : colourOf(c);
        let d = "";
        cycle.forEach(function (s, k) { d += (k ? "L" : "M") + cx(s) + " " + cy(s); });
        el("path", {"class": tour ? "tour" : "cycle", d: d + "Z", fill: "none", stroke: colour, "stroke-width": 4,
                    "stroke-linejoin": "round", "stroke-opacity": marked.length ? 0.6 : 1,
                    "data-length": cycle.length}, outcomeGroup);
      });
      // Marked moves over the tour (paler under them), wider, so that they
      // show on a dense board.
      marked.forEach(function (group) {
        let d = "";
        for (let i = 0; i < group.moves.length; i += 2) d += segmentOf(group.moves[i], group.moves[i + 1]);
        el("path", {"class": "marked", d: d, fill: "none", stroke: group.colour, "stroke-width": large ? 10 : 7,
                    "stroke-linecap": "round"}, outcomeGroup);
      });
      const s = cycles[0][0];
      if (tour) {
        // The first step's arrowhead, a little past halfway along it.
        const t = cycles[0][1], ax = cx(s), ay = cy(s), bx = cx(t), by = cy(t);
        const len = Math.hypot(bx - ax, by - ay), ux = (bx - ax) / len, uy = (by - ay) / len;
        const size = large ? 24 : 14;
        const mx = ax + (bx - ax) * 0.55, my = ay + (by - ay) * 0.55;
        const tipx = mx + ux * size * 0.6, tipy = my + uy * size * 0.6;
        const basex = mx - ux * size * 0.6, basey = my - uy * size * 0.6, half = size * 0.5;
        el("polygon", {"class": "first-step", points: tipx + "," + tipy + " " + (basex - uy * half) + "," +
                        (basey + ux * half) + " " + (basex + uy * half) + "," + (basey - ux * half),
                       fill: P.mark, stroke: "#ffffff", "stroke-width": 1}, outcomeGroup);
        if (showNumbers) {
          // Each square's place in the tour, in a disc at its centre, as
          // quavel-lab's SVG pictures number a tour: the walk can be
          // followed 1, 2, 3, ... The first is square 1's dark disc.
          const font = n >= 100 ? 10 : 12;
          const places = el("g", {"class": "places", "font-size": font, "font-weight": "bold",
                                  "text-anchor": "middle", "pointer-events": "none"}, outcomeGroup);
          cycles[0].forEach(function (square, k) {
            if (k === 0) return;
            el("circle", {cx: cx(square), cy: cy(square), r: cell * 0.27, fill: "#ffffff", stroke: P.tour,
                          "stroke-width": 1.5}, places);
            el("text", {x: cx(square), y: cy(square) + font * 0.36, fill: "#000000", "data-square": square},
               places).textContent = String(k + 1);
          });
        }
        legendItem(lineSample(P.tour, 4), "the tour, " + cycles[0].length + " moves");
        legendItem(startSample, "square 1, where the walk starts");
        legendItem(function (swatch) {
          el("polygon", {points: "22,8 8,2 8,14", fill: P.mark}, swatch);
        }, "the first step: square " + s + " to square " + t);
        if (showNumbers) {
          legendItem(function (swatch) {
            el("circle", {cx: 14, cy: 8, r: 7, fill: "#ffffff", stroke: P.tour, "stroke-width": 1.5}, swatch);
            el("text", {x: 14, y: 11.5, "font-size": 10, "font-weight": "bold", "text-anchor": "middle",
                        fill: "#000000"}, swatch).textContent = "7";
          }, "place in the tour, in the order the walk prints");
        }
        marked.forEach(function (group) {
          legendItem(lineSample(group.colour, 7), group.moves.length / 2 + " " + group.words);
        });
        words = "a closed tour from square " + s;
      } else {
        for (let g = groups.length; g-- > 0;) {
          const group = groups[g];
          legendItem(lineSample(group.colour, 4), group.cycles + (group.cycles === 1 ? " cycle of " : " cycles of ") +
                     group.shortest + (group.longest !== group.shortest ? " to " + group.longest : "") + " moves",
                     "cycle-group");
        }
        legendItem(startSample, "square 1, where the walk starts and breaks off");
        words = "a local minimum of " + cycles.length + " cycles";
      }
      if (off > 0) legendItem(lineSample(P.switchedOff, offWidth, offDash), "switched off in the last sweep");
    } else {
      if (!bands) legendItem(lineSample(P.move, chosenWidth, "", large ? 0.55 : 1), "chosen move");
      legendItem(lineSample(P.switchedOn, onWidth), "switched on in this sweep");
      legendItem(lineSample(P.switchedOff, offWidth, offDash), "switched off in this sweep (dashed)");
      legendItem(startSample, "square 1, where the walk starts");
      if (end) {
        // Squares whose number of chosen moves is not two, framed with the
        // number; on a large board a frame a square wide is lost among the
        // moves, and a ring wider than the square shows where it is.
        const degree = new Int32Array(n + 1);
        for (let i = 0; i < chosen.length; ++i) {
          if (chosen[i]) { ++degree[neurons[2 * i]]; ++degree[neurons[2 * i + 1]]; }
        }
        let odd = 0;
        const few = [];  // the first marked squares, with their moves
        for (let s = 1; s <= n; ++s) {
          if (degree[s] === 2) continue;
          ++odd;
          if (few.length < 8) few.push(s + " (" + degree[s] + (degree[s] === 1 ? " move)" : " moves)"));
          const x = cx(s) - cell / 2, y = cy(s) - cell / 2;
          if (large) {
            el("circle", {cx: cx(s), cy: cy(s), r: cell * 0.9, fill: "none", stroke: P.mark, "stroke-width": 8,
                          "data-square": s}, marks);
          } else {
            const frame = 3, font = 12;
            el("rect", {x: x + frame / 2, y: y + frame / 2, width: cell - frame, height: cell - frame, fill: "none",
                        stroke: P.mark, "stroke-width": frame, "data-square": s}, marks);
            el("rect", {x: x + cell - frame - font * 0.9, y: y + cell - frame - font * 1.1, width: font * 0.85,
                        height: font * 1.05, fill: "#ffffff"}, marks);
            el("text", {x: x + cell - frame - font * 0.475, y: y + cell - frame - font * 0.22, "font-size": font,
                        "font-weight": "bold", "text-anchor": "middle", fill: "#000000"}, marks).textContent =
                String(degree[s]);
          }
        }
        if (odd > 0) {
          // On a large board the marks are easy to miss: name the squares.
          legendItem(notTwoSample, odd + (odd === 1 ? " square" : " squares") + " not on two chosen moves" +
                     (!large ? " (the bold number: how many)" : odd <= 8 ? ": " + few.join(", ") : ""));
        }
        words = state.outcome === "no_solution" ? "no solution: the network never settled"
                                                : state.outcome === "tour" ? "reported as a tour" : "a local minimum";
      }
    }
    if (bands) {
      const trips = state.trips || {};
      legendItem(lineSample(P.aboveUtp, 5), "potential above UTP (" + trips.utp + "): the output turns to 1");
      legendItem(lineSample(P.betweenTrips, 5), "potential from LTP to UTP: the output stays");
      legendItem(lineSample(P.belowLtp, 5), "potential below LTP (" + trips.ltp + "): the output turns to 0");
      legendItem(lineSample(P.betweenTrips, 1.5, "", 0.7), "thin: a move not chosen; wide: chosen");
    }
    return {count: count, on: on, off: off, words: words};
  }

  return {draw: draw, large: large};
}
