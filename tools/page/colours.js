// The colours of values: the range a variable is drawn with and its colour map's table.
"use strict";

(function (P) {
  const state = P.state;

  function rangeOf(vi, level) {
    const v = P.meta.vars[vi];
    let lo = v.range[0], hi = v.range[1], any = v.any;
    if (state.perLevel && !v.given && level !== null) {
      lo = v.low[level] === null ? Infinity : v.low[level];
      hi = v.high[level] === null ? -Infinity : v.high[level];
      any = lo <= hi;
      if (!any) lo = hi = 0;
    }
    if (v.map === "coolwarm" && !v.given && any) {
      const m = Math.max(Math.abs(lo), Math.abs(hi));
      lo = -m; hi = m;
    }
    return { lo, hi, any, map: v.map };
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

  Object.assign(P, { rangeOf, table, colourOf });
})(window.k4gPage);
