// The controls of the page and its address: what the fragment keeps is the view's state; the
// controls change it and draw; data.js describes the dataset (k4gMeta) and starts it all.
"use strict";

(function (P) {
  const $ = P.$, state = P.state, view = P.view, status = P.status, three = P.three;
  const sectionGeometry = P.sectionGeometry;
  const { drawMap, drawSection, showReadout, mapPointer, cellOf, load, prefetch, nameAndUnits } = P;

  // ---- the whole view ----
  let drawing = 0;
  async function draw(started) {
    const t0 = started === undefined ? performance.now() : started;
    const ticket = ++drawing;
    const vi = state.var, t = state.time;
    try {
      await load(vi, t);
    } catch (e) {
      status(e.message);
      return;
    }
    if (ticket !== drawing) return;
    drawMap();
    drawSection();
    if (state.show3d) three.update();
    writeTexts();
    const now = performance.now();
    if (view.timings.firstDraw === null) {
      view.timings.firstDraw = now;
      P.readyResolve();
    }
    view.timings.lastDraw = now - t0;
    view.timings.draws.push(now - t0);
    view.drawn++;
  }
  function writeTexts() {
    const v = P.meta.vars[state.var];
    $("level-text").textContent = (state.level + 1) + " of " + v.levels.length + ": " + v.levels[state.level];
    $("time-text").textContent = (state.time + 1) + " of " + P.meta.times.length + ": " + P.meta.times[state.time];
    const hash = "#var=" + v.number + "&level=" + (state.level + 1) + "&time=" + (state.time + 1) +
      (state.perLevel ? "&range=level" : "") +
      (state.section >= 0 ? "&" + state.along + "=" + (state.section + 1) : "") +
      (state.show3d ? "&3d=" + three.fragment() : "");
    if (location.hash !== hash) {
      try { history.replaceState(null, "", hash); } catch (e) { /* some browsers refuse it on file: pages */ }
    }
  }
  function setControls() {
    const v = P.meta.vars[state.var];
    $("var").value = String(state.var);
    $("level").max = String(v.levels.length);
    $("level").value = String(state.level + 1);
    $("time").value = String(state.time + 1);
    $("per-level").checked = state.perLevel;
    $("along").value = state.along;
    $("show-3d").checked = state.show3d;
    $("three").hidden = !state.show3d;
  }
  function readFragment() {
    const want = new URLSearchParams(location.hash.slice(1));
    const number = (key, n) => {
      const x = Number(want.get(key));
      return want.has(key) && Number.isInteger(x) && x >= 1 && x <= n ? x - 1 : null;
    };
    if (want.has("var")) {
      const i = P.meta.vars.findIndex((v) => String(v.number) === want.get("var"));
      if (i >= 0) state.var = i;
    }
    const v = P.meta.vars[state.var];
    state.level = number("level", v.levels.length) ?? Math.min(state.level, v.levels.length - 1);
    state.time = number("time", P.meta.times.length) ?? state.time;
    state.perLevel = want.get("range") === "level";
    state.section = -1;
    for (const along of ["row", "column"]) {
      const k = number(along, along === "row" ? P.meta.rows : P.meta.columns);
      if (k !== null) { state.along = along; state.section = k; }
    }
    state.show3d = want.has("3d");
    if (state.show3d) three.restore(want.get("3d"));
    setControls();
  }

  function step(what, by) {
    if (what === "time") {
      const n = P.meta.times.length;
      state.time = (state.time + by + n) % n;
    } else {
      const n = P.meta.vars[state.var].levels.length;
      state.level = Math.min(Math.max(state.level + by, 0), n - 1);
    }
    setControls();
    draw();
  }

  let player = null;
  function play(on) {
    if (player) { clearTimeout(player); player = null; }
    $("play").textContent = on ? "Pause" : "Play";
    if (!on) return;
    const next = () => {
      const n = P.meta.times.length, t = (state.time + 1) % n;
      load(state.var, t).then(() => {
        if (!player) return;
        state.time = t;
        setControls();
        draw().then(() => { if (player) player = setTimeout(next, 400); });
      }).catch(() => play(false));
    };
    player = setTimeout(next, 0);
  }

  function start() {
    const choice = $("var"), surface = $("surface-var"), slice = $("slice-var");
    P.meta.vars.forEach((v, i) => {
      for (const select of [choice, surface, slice]) {
        const o = document.createElement("option");
        o.value = String(i);
        o.textContent = nameAndUnits(v);
        select.appendChild(o);
      }
    });
    $("time").max = String(Math.max(P.meta.times.length, 1));
    choice.addEventListener("change", () => {
      state.var = Number(choice.value);
      state.level = Math.min(state.level, P.meta.vars[state.var].levels.length - 1);
      setControls();
      draw();
      prefetch(state.var);
    });
    $("level").addEventListener("input", () => { const t0 = performance.now(); state.level = Number($("level").value) - 1; draw(t0); });
    $("time").addEventListener("input", () => { const t0 = performance.now(); state.time = Number($("time").value) - 1; draw(t0); });
    $("per-level").addEventListener("change", () => { state.perLevel = $("per-level").checked; draw(); });
    $("along").addEventListener("change", () => { state.along = $("along").value; state.section = -1; draw(); });
    $("play").addEventListener("click", () => play(!player));
    $("show-3d").addEventListener("change", () => {
      state.show3d = $("show-3d").checked;
      $("three").hidden = !state.show3d;
      if (state.show3d) three.open();
      draw();
    });
    listenToPointerAndKeys();
    window.addEventListener("hashchange", () => { readFragment(); draw(); });
    three.setup();
    readFragment();
    draw();
    view.ready.then(() => prefetch(state.var));
  }
  // The value under the cursor, a click for a cross-section, the arrow keys and space.
  function listenToPointerAndKeys() {
    $("map").addEventListener("mousemove", (e) => {
      const p = mapPointer(e);
      if (p) showReadout(p.r, p.c, state.level);
    });
    $("map").addEventListener("click", (e) => {
      const p = mapPointer(e);
      if (!p) return;
      state.section = state.along === "row" ? p.r : p.c;
      draw();
    });
    $("section").addEventListener("mousemove", (e) => {
      const g = sectionGeometry();
      if (!g) return;
      const box = $("section").getBoundingClientRect();
      const ix = cellOf(g.xEdges, e.clientX - box.left), iy = cellOf(g.yEdges, e.clientY - box.top);
      if (ix < 0 || iy < 0) return;
      const l = g.nl - 1 - iy, k = state.section;
      if (state.along === "row") showReadout(k, ix, l); else showReadout(P.meta.rows - 1 - ix, k, l);
    });
    document.addEventListener("keydown", (e) => {
      const target = e.target;
      if (target && (target.tagName === "INPUT" || target.tagName === "SELECT" || target.tagName === "TEXTAREA")) return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const moves = { ArrowLeft: ["time", -1], ArrowRight: ["time", 1], ArrowDown: ["level", -1], ArrowUp: ["level", 1] };
      if (e.key in moves) {
        e.preventDefault();
        step(...moves[e.key]);
      } else if (e.key === " ") {
        e.preventDefault();
        play(!player);
      }
    });
  }

  window.k4gMeta = function (m) {
    view.timings.described = performance.now();
    P.meta = m;
    view.meta = m;
    if (!P.meta.vars.length || !P.meta.times.length) {
      status(P.meta.vars.length ? "The dataset holds no time steps." : "The dataset holds no variables.");
      return;
    }
    start();
  };

  P.writeTexts = writeTexts;
})(window.k4gPage);
