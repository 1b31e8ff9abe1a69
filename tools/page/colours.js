// The colours of values: the range and colour map a variable is drawn with (the data's, or those
// chosen on the page), each level's difference from its mean for the anomaly view, and the
// colour maps' tables.
"use strict";

(function (P) {
  const state = P.state;

  // The range drawn at a level (null: the range of a whole section) with the values themselves.
  function rangeOf(vi, level) {
    const v = P.meta.vars[vi], map = state.cmap || v.map;
    if (state.low !== null && state.high !== null) {
      return { lo: state.low, hi: state.high, any: true, given: true, map };
    }
    let lo = v.range[0], hi = v.range[1], any = v.any;
    if (state.colours === "level" && !v.given && level !== null) {
      lo = v.low[level] === null ? Infinity : v.low[level];
      hi = v.high[level] === null ? -Infinity : v.high[level];
      any = lo <= hi;
      if (!any) lo = hi = 0;
    }
    if (map === "coolwarm" && !v.given && any) {
      const m = Math.max(Math.abs(lo), Math.abs(hi));
      lo = -m; hi = m;
    }
    return { lo, hi, any, given: v.given, map };
  }

  // Each level's mean over the grid's points and the largest difference from it, kept with the
  // grid's codes.
  function anomalies(codes, nl) {
    if (codes.anomalies) return codes.anomalies;
    const per = P.meta.rows * P.meta.columns, means = [];
    let extent = 0;
    for (let l = 0; l < nl; ++l) {
      const decode = P.levelCoder(codes, l);
      let sum = 0, n = 0, lo = Infinity, hi = -Infinity;
      for (let i = per * l; i < per * (l + 1); ++i) {
        const x = decode(codes[i]);
        if (isNaN(x)) continue;
        sum += x; ++n;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
      const mean = n > 0 ? sum / n : NaN;
      means.push(mean);
      if (n > 0) extent = Math.max(extent, hi - mean, mean - lo);
    }
    codes.anomalies = { means, extent };
    return codes.anomalies;
  }

  // How grid codes of variable vi are drawn at a level (null for a section of all levels): the
  // range, and for each level the value drawn of a code, its difference from the level's mean
  // in the anomaly view (on a scale symmetric about zero).
  function shadingOf(vi, codes, level) {
    if (state.colours !== "anomaly") {
      return { range: rangeOf(vi, level), valueOf: (l) => P.levelCoder(codes, l), anomaly: false };
    }
    const a = anomalies(codes, P.meta.vars[vi].levels.length), e = a.extent;
    const given = state.low !== null && state.high !== null;
    const range = given ? { lo: state.low, hi: state.high, any: true, given: true }
      : { lo: -e, hi: e, any: a.means.some((m) => !isNaN(m)), given: false };
    range.map = state.cmap || "coolwarm";
    const valueOf = (l) => {
      const decode = P.levelCoder(codes, l), mean = a.means[l];
      return (c) => decode(c) - mean;
    };
    return { range, valueOf, anomaly: true };
  }

  const tables = {};
  function table(map) {
    if (!tables[map]) {
      const hex = P.meta.maps[map], n = hex.length / 6, t = new Uint8Array(n * 3);
      for (let i = 0; i < n; ++i) for (let k = 0; k < 3; ++k) t[3 * i + k] = parseInt(hex.substr(6 * i + 2 * k, 2), 16);
      tables[map] = t;
    }
    return tables[map];
  }
  const grey = [128, 128, 128];
  function colourOf(range, x, out) {
    if (isNaN(x)) { out[0] = grey[0]; out[1] = grey[1]; out[2] = grey[2]; return; }
    const t = table(range.map), n = t.length / 3;
    let s = range.hi > range.lo ? (x - range.lo) / (range.hi - range.lo) : 0.5;
    s = Math.min(Math.max(s, 0), 1);
    const i = Math.round(s * (n - 1));
    out[0] = t[3 * i]; out[1] = t[3 * i + 1]; out[2] = t[3 * i + 2];
  }

  Object.assign(P, { rangeOf, shadingOf, table, colourOf });
})(window.k4gPage);
