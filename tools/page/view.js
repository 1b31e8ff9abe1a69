// The page of k4gplot --html draws the grids of a dataset from their values. Its scripts share
// one namespace, window.k4gPage (ES modules are refused on pages opened from disk), and load in
// order: view.js, format.js, colours.js, grids.js, slice.js, three.js, fragment.js, controls.js,
// then data.js, the description of the dataset, which starts the page. Texts of the dataset
// reach the page only as text (textContent, canvas text), never as markup.
"use strict";

(function () {
  const P = (window.k4gPage = {});
  P.$ = (id) => document.getElementById(id);
  P.meta = null;
  // What the address's fragment keeps, and nothing else: the view's one state (fragment.js reads
  // and writes it). colours: "all" (one range over every level), "level" (a range per level) or
  // "anomaly" (each level's difference from its mean); cmap: a colour map chosen on the page, or
  // null for the data's; low and high: a range chosen on the page, or null. The 3-D view's
  // settings are state.three (three.js).
  P.state = { var: 0, level: 0, time: 0, colours: "all", cmap: null, low: null, high: null,
    along: "row", section: -1, show3d: false };
  // What tests and the curious can look at: timings measured here, the last readout.
  P.view = window.k4gView = {
    state: P.state,
    timings: { described: null, firstDraw: null, lastDraw: null, draws: [], unpacking: [] },
    readout: null,
    ready: null, drawn: 0,
  };
  P.view.ready = new Promise((resolve) => { P.readyResolve = resolve; });
  P.status = (text) => { P.$("status").textContent = text; };
})();
