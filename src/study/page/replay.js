"use strict";
(function () {
  const R = JSON.parse(document.getElementById("record").textContent);
  const SVG = "http://www.w3.org/2000/svg";
  const nrow = R.nrow, ncolumn = R.ncolumn;
  const last = R.flips.length;            // the last sweep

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

  document.getElementById("title").textContent = R.title;
  document.getElementById("caption").textContent = R.caption;
  // The board and its legend: board.js, shared with the live page.
  const view = quavelBoard(board, legend, nrow, ncolumn);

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
  // Sweep numbers under the marks: the first and the last test's, and
  // between them those of the tests on round sweeps (a step of 1, 2 or 5
  // times a power of ten) as far apart as the strip's width allows.
  const numbers = document.getElementById("test-numbers");
  const room = Math.max(2, Math.floor((numbers.clientWidth || 700) / 48));
  let round = 1;
  while (round * room < last) round *= (String(round)[0] === "2" ? 2.5 : 2);
  function place(t) { return last > 0 ? 0.8 + (98.4 * t) / last : 50; }
  function label(t) {
    const span = document.createElement("span");
    span.textContent = String(t);
    span.style.left = place(t) + "%";
    if (t === R.settled_at) span.className = "passed";
    numbers.appendChild(span);
  }
  if (R.tests.length) {
    const first = R.tests[0], end = R.tests[R.tests.length - 1];
    const apart = 100 / room;
    label(first);
    for (const t of R.tests) {
      if (t % round === 0 && place(t) - place(first) >= apart && place(end) - place(t) >= apart) label(t);
    }
    if (end !== first) label(end);
  }

  // The potentials layer, when the record has it: every neuron's band
  // after the shown sweep, kept in step with the flips.
  const bands = R.start_bands ? Uint8Array.from(R.start_bands, function (c) { return c.charCodeAt(0) - 48; }) : null;
  const layerBox = document.getElementById("layer");
  if (bands) {
    document.getElementById("layer-choice").hidden = false;
    layerBox.checked = /(^|[#&])potentials=1/.test(location.hash);
    layerBox.addEventListener("change", function () { draw(); remember(); });
  }
  // A sweep's changes: 3 * (neuron - the previous one) + (new band - old) mod 3.
  function moveBands(k, sign) {
    let i = 0;
    for (const code of R.band_changes[k - 1]) {
      i += (code / 3) | 0;
      bands[i] = (bands[i] + 3 + sign * (code % 3)) % 3;
    }
  }

  // The state: chosen[i] for neuron i after sweep `shown`.
  const chosen = new Uint8Array(R.neurons.length / 2);
  for (const i of R.start) chosen[i] = 1;
  let shown = 0;
  function toggle(k) { for (const i of R.flips[k - 1]) chosen[i] ^= 1; }
  function goTo(k) {
    k = Math.max(0, Math.min(last, k | 0));
    while (shown < k) { toggle(++shown); if (bands) moveBands(shown, 1); }
    while (shown > k) { toggle(shown); if (bands) moveBands(shown, -1); --shown; }
    draw();
  }
  function draw() {
    const flipped = shown > 0 ? new Set(R.flips[shown - 1]) : new Set();
    const end = shown === last;
    const settled = end && R.settled_at === last && R.form === "cycles";
    const drawn = view.draw({neurons: R.neurons, chosen: chosen, flipped: flipped, end: end, outcome: R.outcome,
                             cycles: settled ? R.cycles : null, groups: R.groups, cycleGroup: R.cycle_group,
                             bands: bands && layerBox.checked ? bands : null, trips: {utp: R.utp, ltp: R.ltp}});
    const count = drawn.count, on = drawn.on, off = drawn.off, words = drawn.words;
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
  function remember() {
    history.replaceState(null, "", "#sweep=" + shown + (bands && layerBox.checked ? "&potentials=1" : ""));
  }
  function step(k) { setPlaying(false); goTo(k); remember(); }
  function fromAddress() {
    const match = /^#sweep=(\d+)(&potentials=1)?$/.exec(location.hash);
    if (bands) layerBox.checked = !!(match && match[2]);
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
