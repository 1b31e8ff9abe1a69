// The address's fragment, the page's documented interface (k4gplot(1) names every key): it keeps
// the view's state, so that a view can be bookmarked or sent. Keys, all optional:
//   var=N level=N time=N        the variable (its number in the dataset), level and time, from 1
//   range=level|anomaly         a colour range per level, or each level's difference from its mean
//   cmap=NAME min=X max=Y       a colour map and a range chosen on the page
//   row=N or column=N           the cross-section
//   3d                          the 3-D view, with surface=N threshold=X render=surface|volume
//                               slice=N slice-level=N stretch=N azimuth=X elevation=X distance=X
// Unknown or malformed keys are ignored, never break the page.
"use strict";

(function (P) {
  const state = P.state;

  // The fragment of the state, "#var=1&level=1&time=1...".
  function fragmentOf() {
    const v = P.meta.vars[state.var];
    const keys = [["var", v.number], ["level", state.level + 1], ["time", state.time + 1]];
    if (state.colours !== "all") keys.push(["range", state.colours]);
    if (state.cmap) keys.push(["cmap", state.cmap]);
    if (state.low !== null && state.high !== null) keys.push(["min", P.formatG(state.low, 9)], ["max", P.formatG(state.high, 9)]);
    if (state.section >= 0) keys.push([state.along, state.section + 1]);
    if (state.show3d) keys.push(["3d", 1], ...P.three.fragment());
    return "#" + keys.map(([k, x]) => k + "=" + encodeURIComponent(String(x))).join("&");
  }

  // The fragment's readers, each taking only what it understands.
  function reader(want) {
    const has = (key) => want.has(key) && want.get(key) !== "";
    return {
      has,
      // A whole number from 1 to n, as an index from 0; null when absent or malformed.
      index(key, n) {
        const x = Number(want.get(key));
        return has(key) && Number.isInteger(x) && x >= 1 && x <= n ? x - 1 : null;
      },
      real(key) {
        const x = Number(want.get(key));
        return has(key) && isFinite(x) ? x : null;
      },
      // The index of the variable numbered as the key says, or null.
      variable(key) {
        const i = P.meta.vars.findIndex((v) => String(v.number) === want.get(key));
        return has(key) && i >= 0 ? i : null;
      },
      text: (key) => want.get(key),
    };
  }

  // The state from the fragment; what it lacks or holds malformed keeps its default.
  function readFragment() {
    let want;
    try { want = new URLSearchParams(location.hash.slice(1)); } catch (e) { want = new URLSearchParams(); }
    const r = reader(want);
    state.var = r.variable("var") ?? state.var;
    const v = P.meta.vars[state.var];
    state.level = r.index("level", v.levels.length) ?? Math.min(state.level, v.levels.length - 1);
    state.time = r.index("time", P.meta.times.length) ?? Math.min(state.time, P.meta.times.length - 1);
    state.colours = ["level", "anomaly"].includes(r.text("range")) ? r.text("range") : "all";
    state.cmap = Object.hasOwn(P.meta.maps, r.text("cmap") || "") ? r.text("cmap") : null;
    const lo = r.real("min"), hi = r.real("max"), ranged = lo !== null && hi !== null && lo < hi;
    state.low = ranged ? lo : null;
    state.high = ranged ? hi : null;
    state.section = -1;
    for (const along of ["row", "column"]) {
      const k = r.index(along, along === "row" ? P.meta.rows : P.meta.columns);
      if (k !== null) { state.along = along; state.section = k; }
    }
    state.show3d = want.has("3d");
    P.three.restore(r, want.get("3d") || "");
  }

  Object.assign(P, { fragmentOf, readFragment });
})(window.k4gPage);
