// Numbers and ticks as the PNG images write them (printf's %g), and the texts of a variable.
"use strict";

(function (P) {
  // ---- numbers as the PNG images write them ----
  function trimZeros(s) { return s.includes(".") ? s.replace(/0+$/, "").replace(/\.$/, "") : s; }
  // printf's %.<p>g
  function formatG(x, p) {
    if (x === 0) return "0";
    if (!isFinite(x)) return String(x);
    const exp = x.toExponential(p - 1);
    const e = Number(exp.split("e")[1]);
    if (e < -4 || e >= p) {
      const m = trimZeros(exp.split("e")[0]);
      const n = Math.abs(e);
      return m + "e" + (e < 0 ? "-" : "+") + (n < 10 ? "0" : "") + n;
    }
    return trimZeros(x.toFixed(Math.max(0, p - 1 - e)));
  }
  function formatNumber(x) {
    return formatG(Math.abs(x) < 1e-9 * Math.max(1, Math.abs(x)) ? 0 : x, 6);
  }
  function niceStep(a, b, wanted) {
    const span = Math.abs(b - a);
    if (!(span > 0) || !isFinite(span)) return 1;
    const raw = span / Math.max(wanted, 1);
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5]) if (m * power >= raw) return m * power;
    return 10 * power;
  }
  function linearTicks(first, perCell, n, start, cell, wanted, suffix) {
    const ticks = [];
    const a = first, b = first + perCell * (n - 1);
    const lo = Math.min(a, b), hi = Math.max(a, b);
    const step = niceStep(lo, hi, wanted);
    if (perCell === 0 || n < 1) return ticks;
    for (let t = Math.ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) {
      const i = (t - first) / perCell;
      ticks.push({ pixel: start + (i + 0.5) * cell, label: formatNumber(t) + suffix });
      if (ticks.length > 50) break;
    }
    return ticks;
  }
  function indexTicks(n, start, cell, reversed, wanted) {
    const ticks = [];
    const step = Math.max(1, Math.trunc(niceStep(1, n, wanted)));
    for (let k = 1; k <= n; k = (k === 1 && step > 1) ? step : k + step) {
      const i = reversed ? n - k : k - 1;
      ticks.push({ pixel: start + (i + 0.5) * cell, label: String(k) });
    }
    return ticks;
  }
  function nameAndUnits(v) { return v.name + (v.units ? " (" + v.units + ")" : ""); }
  function levelText(v, l) {
    const h = v.heights[l];
    return h === null ? "" : " at " + formatG(h, 4) + (v.unit ? " " + v.unit : "");
  }

  Object.assign(P, { formatG, formatNumber, niceStep, linearTicks, indexTicks, nameAndUnits, levelText });
})(window.k4gPage);
