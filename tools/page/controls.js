// The controls of the page: they change the view's state and draw it; the address's fragment
// follows (fragment.js). data.js describes the dataset (k4gMeta) and starts it all; it is read
// again every few seconds, so that a page whose run grows shows the new times without a reload.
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
    if (view.timings.firstDraw !== now) prefetch(vi);
  }
  function writeTexts() {
    const v = P.meta.vars[state.var];
    $("level-text").textContent = (state.level + 1) + " of " + v.levels.length + ": " + v.levels[state.level];
    $("time-text").textContent = (state.time + 1) + " of " + P.meta.times.length + ": " + P.meta.times[state.time];
    const hash = P.fragmentOf();
    if (location.hash !== hash) {
      try { history.replaceState(null, "", hash); } catch (e) { /* some browsers refuse it on file: pages */ }
    }
  }
  function setControls() {
    const v = P.meta.vars[state.var];
    $("var").value = String(state.var);
    $("level").max = String(v.levels.length);
    $("level").value = String(state.level + 1);
    $("time").max = String(Math.max(P.meta.times.length, 1));
    $("time").value = String(state.time + 1);
    $("colours").value = state.colours;
    $("cmap").value = state.cmap || "";
    for (const [id, x] of [["low", state.low], ["high", state.high]]) {
      if (document.activeElement !== $(id)) $(id).value = x === null ? "" : P.formatG(x, 9);
    }
    $("along").value = state.along;
    $("show-3d").checked = state.show3d;
    $("three").hidden = !state.show3d;
  }
  function readFragment() {
    P.readFragment();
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
    // The number of times is read at each step: a run that grows is played on into its new times.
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

  // The choices of variables: every one to look at and to slice in 3-D; those with levels for
  // the 3-D surface.
  function fillChoices() {
    P.meta.vars.forEach((v, i) => {
      for (const select of [$("var"), $("surface-var"), $("slice-var")]) {
        if (select.id === "surface-var" && v.levels.length < 2) continue;
        const o = document.createElement("option");
        o.value = String(i);
        o.textContent = nameAndUnits(v);
        select.appendChild(o);
      }
    });
    if (three.defaultSurface() < 0) {
      $("show-3d").disabled = true;
      $("show-3d").parentElement.title = "No variable has levels: nothing to draw in 3-D.";
    }
  }

  // A number typed into the range's fields, or null for an empty or malformed one.
  function typed(id) {
    const text = $(id).value.trim(), x = Number(text);
    return text !== "" && isFinite(x) ? x : null;
  }

  function listenToControls() {
    $("var").addEventListener("change", () => {
      state.var = Number($("var").value);
      state.level = Math.min(state.level, P.meta.vars[state.var].levels.length - 1);
      setControls();
      draw();
    });
    $("level").addEventListener("input", () => { const t0 = performance.now(); state.level = Number($("level").value) - 1; draw(t0); });
    $("time").addEventListener("input", () => { const t0 = performance.now(); state.time = Number($("time").value) - 1; draw(t0); });
    $("colours").addEventListener("change", () => { state.colours = $("colours").value; draw(); });
    $("cmap").addEventListener("change", () => { state.cmap = $("cmap").value || null; draw(); });
    for (const id of ["low", "high"]) {
      $(id).addEventListener("change", () => {
        const lo = typed("low"), hi = typed("high"), ranged = lo !== null && hi !== null && lo < hi;
        state.low = ranged ? lo : null;
        state.high = ranged ? hi : null;
        draw();
      });
    }
    $("along").addEventListener("change", () => { state.along = $("along").value; state.section = -1; draw(); });
    $("play").addEventListener("click", () => play(!player));
    $("show-3d").addEventListener("change", () => {
      state.show3d = $("show-3d").checked;
      $("three").hidden = !state.show3d;
      // The 3-D view opens on the variable looked at when it has levels.
      if (state.show3d) { three.settings.surfaceVar = three.defaultSurface(); three.settings.threshold = null; three.open(); }
      draw();
    });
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

  function start() {
    fillChoices();
    listenToControls();
    listenToPointerAndKeys();
    window.addEventListener("hashchange", () => { readFragment(); draw(); });
    three.setup();
    readFragment();
    draw();
    view.ready.then(() => prefetch(state.var));
    setInterval(readAgain, 2000);
  }

  // ---- the description, and the run growing ----
  // data.js read again (a query makes the browser fetch it anew); k4gMeta takes what it brings.
  function readAgain() {
    const s = document.createElement("script");
    s.charset = "utf-8";
    s.src = "data.js?" + Date.now();
    s.onload = s.onerror = () => s.remove();
    document.head.appendChild(s);
  }
  // A later description of the same run: its new times (and the ranges over them) are taken.
  function grow(m) {
    const old = P.meta;
    const same = m.rows === old.rows && m.columns === old.columns && m.vars.length === old.vars.length &&
      m.vars.every((v, i) => v.number === old.vars[i].number && v.levels.length === old.vars[i].levels.length);
    if (!same || m.times.length <= old.times.length) return;
    P.meta = view.meta = m;
    view.grown = (view.grown || 0) + 1;
    setControls();
    draw();
  }

  function showTitle(m) {
    document.title = m.title;
    document.querySelector("h1").textContent = m.title;
  }

  window.k4gMeta = function (m) {
    if (P.meta) { grow(m); return; }
    view.timings.described = performance.now();
    P.meta = view.meta = m;
    if (!m.vars.length || !m.times.length) {
      status(m.vars.length ? "The dataset holds no time steps." : "The dataset holds no variables.");
      return;
    }
    try {
      showTitle(m);
      start();
    } catch (e) {
      status("data.js is damaged: " + e.message);
    }
  };

  // A data.js that cannot be loaded, or is cut short, is named: the page would otherwise stay
  // empty without a word.
  const isDescription = (url) => /\/data\.js$/.test(url || "");
  window.addEventListener("error", (e) => {
    if (P.meta) return;
    if (e.target && e.target.tagName === "SCRIPT" && isDescription(e.target.src)) status("cannot load data.js");
    else if (isDescription(e.filename)) status("data.js is damaged");
  }, true);
  window.addEventListener("load", () => { if (!P.meta && !$("status").textContent) status("data.js is damaged"); });

  P.writeTexts = writeTexts;
})(window.k4gPage);
