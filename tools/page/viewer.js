// The page of k4gplot --html: draws the grids of a dataset from their values. data.js describes
// the dataset (k4gMeta); every grid arrives as a script of its own (k4gData) when it is first
// needed, since a page opened from disk may not fetch files. Texts of the dataset reach the page
// only as text (textContent, canvas text), never as markup.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const f32 = Math.fround;

  let meta = null;
  // Grids kept in memory, the least recently used first; beyond the budget the oldest go (and
  // are loaded again when needed).
  // "var,time" -> codes (Uint8Array or Uint16Array) with the level's scales in .ga and .gb
  const grids = new Map();
  const budget = 1 << 30;     // bytes
  let held = 0;
  const waiting = new Map();  // "var,time" -> {promise, resolve, reject}
  const state = { var: 0, level: 0, time: 0, perLevel: false, along: "row", section: -1, show3d: false };
  // What tests and the curious can look at: timings measured here, the last readout.
  const view = (window.k4gView = {
    state, timings: { described: null, firstDraw: null, lastDraw: null, draws: [], unpacking: [] },
    readout: null,
    ready: null, drawn: 0,
  });
  let readyResolve;
  view.ready = new Promise((resolve) => { readyResolve = resolve; });

  function status(text) { $("status").textContent = text; }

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

  // ---- the frame of a slice, as the PNG images lay it out ----
  const margin = { left: 84, top: 58, right: 150, bottom: 56 }, barGap = 24, barWidth = 22;
  function frameFor(nx, ny, section) {
    const clamp = (x, a, b) => Math.min(Math.max(x, a), b);
    const f = {};
    if (section) {
      const cell = clamp(Math.trunc(640 / Math.max(nx, 1)), 1, 200);
      f.w = nx * cell;
      f.h = Math.max(360, Math.min(ny, 100) * 4);
    } else {
      const cell = clamp(Math.trunc(600 / Math.max(nx, ny, 1)), 1, 200);
      f.w = nx * cell;
      f.h = ny * cell;
    }
    f.x0 = margin.left;
    f.y0 = margin.top;
    f.width = Math.max(f.x0 + f.w + margin.right, 560);
    f.height = f.y0 + f.h + margin.bottom;
    return f;
  }
  function evenEdges(start, n, size) {
    const e = [];
    for (let i = 0; i <= n; ++i) e.push(start + Math.round(size * i / n));
    return e;
  }
  // Level bands, the top of the image first, each reaching halfway to its neighbours.
  function levelEdges(p, y0, h) {
    const n = p.length, e = new Array(n + 1);
    for (let l = 1; l < n; ++l) e[l] = (p[l - 1] + p[l]) / 2;
    e[0] = n > 1 ? p[0] - (p[1] - p[0]) / 2 : p[0] - 0.5;
    e[n] = n > 1 ? p[n - 1] + (p[n - 1] - p[n - 2]) / 2 : p[0] + 0.5;
    const edges = [];
    for (let i = 0; i <= n; ++i) edges.push(y0 + Math.round(h * (1 - (e[n - i] - e[0]) / (e[n] - e[0]))));
    return edges;
  }

  // ---- values ----
  // The value of code c at level l of a grid, as the dataset library decodes it.
  function levelCoder(codes, l) {
    const a = codes.ga[l], b = codes.gb[l];
    const missing = meta.bytes === 1 ? 255 : 65535;
    let rule = false, aa = 0;
    if (meta.bytes === 1 && a > 1e-10) {
      const q = f32(b / a), id = Math.floor(q), frac = f32(q - id);
      aa = f32(a * 1e-6);
      rule = id >= -254 && id <= 0 && aa > frac;
    }
    return (c) => {
      if (c === missing) return NaN;
      let x = f32(f32(c * a) + b);
      if (rule && Math.abs(x) < aa) x = aa;
      return x;
    };
  }
  function valueAt(vi, t, l, r, c) {
    const codes = grids.get(vi + "," + t);
    if (!codes) return undefined;
    return levelCoder(codes, l)(codes[r + meta.rows * (c + meta.columns * l)]);
  }

  // The range drawn and the colour map of a variable: fixed over all levels and times, or the
  // range of one level over all times.
  function rangeOf(vi, level) {
    const v = meta.vars[vi];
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
      const hex = meta.maps[map], n = hex.length / 6, t = new Uint8Array(n * 3);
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

  // ---- loading grids ----
  function dataName(vi, t) {
    const pad = (n) => String(n).padStart(3, "0");
    return "v" + pad(meta.vars[vi].number) + "_t" + pad(t + 1) + ".js";
  }
  window.k4gData = function (vi, t, ga, gb, text) {
    const key = vi + "," + t;
    const w = waiting.get(key);
    for (let i = 0; i < 256; ++i) {
      if ((text.charCodeAt(i) & 255) !== i) {
        const e = new Error("the browser read " + dataName(vi, t) + " in another encoding");
        if (w) w.reject(e);
        return;
      }
    }
    const arrived = performance.now();
    const nl = meta.vars[vi].levels.length;
    const codes = ga.length === nl && gb.length === nl ? unpack(text, meta.rows, meta.columns, nl) : null;
    view.timings.unpacking.push(performance.now() - arrived);
    if (!codes) {
      if (w) w.reject(new Error(dataName(vi, t) + " is damaged"));
      return;
    }
    codes.ga = ga;
    codes.gb = gb;
    keep(key, codes);
    if (w) w.resolve(codes);
  };
  // The codes of a grid from the differences that k4gplot wrote (page.cpp, predictive_codes):
  // each code is the guess from its neighbours plus the difference. Null when the text does not
  // hold exactly the grid's points.
  function unpack(text, nr, nc, nl) {
    const per = nr * nc, n = per * nl, bytes = meta.bytes;
    const codes = bytes === 2 ? new Uint16Array(n) : new Uint8Array(n);
    const mask = bytes === 2 ? 0xffff : 0xff;
    let at = 256, zeros = 0;
    const end = text.length;
    for (let l = 0; l < nl; ++l) {
      const base = per * l;
      for (let c = 0; c < nc; ++c) {
        for (let r = 0; r < nr; ++r) {
          const i = base + r + nr * c;
          let z = 0;
          if (zeros > 0) {
            --zeros;
          } else {
            if (at >= end) return null;
            const b = text.charCodeAt(at++) & 255;
            if (b < 0x80) {
              z = b;
            } else if (b < 0xc0) {
              if (at >= end) return null;
              z = 128 + (((b & 0x3f) << 8) | (text.charCodeAt(at++) & 255));
            } else if (b === 0xc0) {
              if (at + 1 >= end) return null;
              z = ((text.charCodeAt(at) & 255) << 8) | (text.charCodeAt(at + 1) & 255);
              at += 2;
            } else if (b === 0xc1) {
              if (at + 1 >= end) return null;
              zeros = 1 + (((text.charCodeAt(at) & 255) << 8) | (text.charCodeAt(at + 1) & 255));
              at += 2;
            } else {
              zeros = b - 0xc0 - 1;
            }
          }
          let guess = 0;
          if (r > 0 && c > 0) {
            const a = codes[i - 1], bb = codes[i - nr], d = codes[i - nr - 1];
            const hi = a > bb ? a : bb, lo = a > bb ? bb : a;
            guess = d >= hi ? lo : d <= lo ? hi : a + bb - d;
          } else if (r > 0) {
            guess = codes[i - 1];
          } else if (c > 0) {
            guess = codes[i - nr];
          }
          const e = z & 1 ? -((z + 1) >> 1) : z >> 1;
          codes[i] = (guess + e) & mask;
        }
      }
    }
    return at === end && zeros === 0 ? codes : null;
  }

  view.loaded = (vi, t) => grids.has(vi + "," + t);
  function keep(key, codes) {
    grids.set(key, codes);
    held += codes.byteLength;
    for (const [k, c] of grids) {
      if (held <= budget || k === key) break;
      grids.delete(k);
      held -= c.byteLength;
    }
  }
  function grid(vi, t) {
    const key = vi + "," + t, codes = grids.get(key);
    if (codes) { grids.delete(key); grids.set(key, codes); }  // now the most recent
    return codes;
  }

  function load(vi, t) {
    const key = vi + "," + t;
    if (grids.has(key)) return Promise.resolve(grids.get(key));
    if (waiting.has(key)) return waiting.get(key).promise;
    const w = {};
    w.promise = new Promise((resolve, reject) => { w.resolve = resolve; w.reject = reject; });
    waiting.set(key, w);
    const s = document.createElement("script");
    s.charset = "x-user-defined";  // one character per byte
    s.src = dataName(vi, t);
    s.onerror = () => w.reject(new Error("cannot load " + dataName(vi, t)));
    s.onload = () => {
      s.remove();
      if (!grids.has(key)) w.reject(new Error(dataName(vi, t) + " holds no grid"));
    };
    w.promise.catch((e) => status(e.message)).finally(() => waiting.delete(key));
    document.head.appendChild(s);
    return w.promise;
  }
  // The times of the shown variable from the shown one on, one after another, for animation; as
  // many as half the memory budget holds.
  function prefetch(vi) {
    const each = meta.rows * meta.columns * meta.vars[vi].levels.length * meta.bytes;
    const n = Math.min(meta.times.length, Math.max(1, Math.floor(budget / 2 / each)));
    let chain = Promise.resolve();
    const first = state.time;
    for (let k = 0; k < n; ++k) {
      const t = (first + k) % meta.times.length;
      chain = chain.then(() => (vi === state.var ? load(vi, t) : null)).catch(() => {});
    }
  }

  // ---- drawing a slice ----
  function paintCells(ctx, f, xEdges, yEdges, nx, ny, colourAt) {
    const img = ctx.createImageData(f.w, f.h), d = img.data, c = [0, 0, 0];
    for (let iy = 0; iy < ny; ++iy) {
      const y0 = yEdges[iy] - f.y0, y1 = yEdges[iy + 1] - f.y0;
      for (let ix = 0; ix < nx; ++ix) {
        colourAt(ix, iy, c);
        const x0 = xEdges[ix] - f.x0, x1 = xEdges[ix + 1] - f.x0;
        for (let y = y0; y < y1; ++y) {
          let p = 4 * (y * f.w + x0);
          for (let x = x0; x < x1; ++x, p += 4) { d[p] = c[0]; d[p + 1] = c[1]; d[p + 2] = c[2]; d[p + 3] = 255; }
        }
      }
    }
    ctx.putImageData(img, f.x0, f.y0);
  }
  function textAt(ctx, x, y, text, alignX, alignY) {
    ctx.textAlign = alignX === 0 ? "left" : alignX === 1 ? "right" : "center";
    ctx.textBaseline = alignY === 0 ? "top" : alignY === 1 ? "bottom" : "middle";
    ctx.fillText(text, x, y);
  }
  function setupCanvas(canvas, f) {
    const scale = window.devicePixelRatio || 1;
    canvas.width = Math.round(f.width * scale);
    canvas.height = Math.round(f.height * scale);
    canvas.style.width = f.width + "px";
    canvas.style.height = f.height + "px";
    const ctx = canvas.getContext("2d");
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, f.width, f.height);
    return ctx;
  }
  function decorate(ctx, f, ax, range, title, time) {
    const bx = f.x0 + f.w + barGap, by = f.y0, bh = f.h, t = table(range.map), n = t.length / 3;
    for (let y = 0; y < bh; ++y) {
      const i = Math.round((1 - (y + 0.5) / bh) * (n - 1));
      ctx.fillStyle = "rgb(" + t[3 * i] + "," + t[3 * i + 1] + "," + t[3 * i + 2] + ")";
      ctx.fillRect(bx, by + y, barWidth, 1);
    }
    ctx.strokeStyle = "#000";
    ctx.lineWidth = 1;
    ctx.strokeRect(f.x0 - 0.5, f.y0 - 0.5, f.w + 1, f.h + 1);
    ctx.strokeRect(bx - 0.5, by - 0.5, barWidth + 1, bh + 1);
    ctx.fillStyle = "#000";
    ctx.font = "12px sans-serif";
    ctx.beginPath();
    for (const k of ax.x) {
      if (k.pixel < f.x0 || k.pixel > f.x0 + f.w) continue;
      ctx.moveTo(Math.round(k.pixel) + 0.5, f.y0 + f.h + 0.5);
      ctx.lineTo(Math.round(k.pixel) + 0.5, f.y0 + f.h + 5.5);
      textAt(ctx, k.pixel, f.y0 + f.h + 8, k.label, 0.5, 0);
    }
    for (const k of ax.y) {
      if (k.pixel < f.y0 || k.pixel > f.y0 + f.h) continue;
      ctx.moveTo(f.x0 - 0.5, Math.round(k.pixel) + 0.5);
      ctx.lineTo(f.x0 - 5.5, Math.round(k.pixel) + 0.5);
      textAt(ctx, f.x0 - 8, k.pixel, k.label, 1, 0.5);
    }
    const scale = (x) => range.hi > range.lo ? (x - range.lo) / (range.hi - range.lo) : 0.5;
    if (range.any || meta.vars[state.var].given) {
      const step = niceStep(range.lo, range.hi, Math.max(2, Math.trunc(bh / 60)));
      let count = 0;
      for (let x = Math.ceil(range.lo / step - 1e-9) * step;
        range.hi > range.lo && x <= range.hi + step * 1e-9 && ++count <= 50; x += step) {
        const y = by + bh * (1 - scale(x));
        ctx.moveTo(bx + barWidth + 0.5, Math.round(y) + 0.5);
        ctx.lineTo(bx + barWidth + 5.5, Math.round(y) + 0.5);
        textAt(ctx, bx + barWidth + 8, y, formatNumber(x), 0, 0.5);
      }
      if (!(range.hi > range.lo)) textAt(ctx, bx + barWidth + 8, by + bh / 2, formatNumber(range.lo), 0, 0.5);
    } else {
      textAt(ctx, bx + barWidth + 8, by + bh / 2, "all missing", 0, 0.5);
    }
    ctx.stroke();
    textAt(ctx, f.x0 + f.w / 2, f.y0 + f.h + 30, ax.xTitle, 0.5, 0);
    ctx.save();
    ctx.translate(16, f.y0 + f.h / 2);
    ctx.rotate(-Math.PI / 2);
    textAt(ctx, 0, 0, ax.yTitle, 0.5, 0.5);
    ctx.restore();
    ctx.font = "15px sans-serif";
    textAt(ctx, f.x0, 12, title, 0, 0);
    ctx.font = "12px sans-serif";
    textAt(ctx, f.x0, 34, "Step " + (time + 1) + ": " + meta.times[time] + "   " + range.map + "   " + meta.title, 0, 0);
  }
  function nameAndUnits(v) { return v.name + (v.units ? " (" + v.units + ")" : ""); }
  function levelText(v, l) {
    const h = v.heights[l];
    return h === null ? "" : " at " + formatG(h, 4) + (v.unit ? " " + v.unit : "");
  }

  let mapGeometry = null, sectionGeometry = null;
  function drawMap() {
    const vi = state.var, v = meta.vars[vi], l = state.level, t = state.time;
    const nr = meta.rows, nc = meta.columns;
    const f = frameFor(nc, nr, false);
    const ctx = setupCanvas($("map"), f);
    const range = rangeOf(vi, l);
    const codes = grid(vi, t), decode = levelCoder(codes, l);
    const base = nr * nc * l;
    const xEdges = evenEdges(f.x0, nc, f.w), yEdges = evenEdges(f.y0, nr, f.h);
    paintCells(ctx, f, xEdges, yEdges, nc, nr, (c, r, out) => colourOf(range, decode(codes[base + r + nr * c]), out));
    const ax = {};
    const across = Math.max(2, Math.trunc(f.w / 90)), down = Math.max(2, Math.trunc(f.h / 40));
    const cw = f.w / nc, ch = f.h / nr;
    if (meta.degrees) {
      const [north, west, dlat, dlon] = meta.degrees;
      ax.x = linearTicks(west, dlon, nc, f.x0, cw, across, "\u00b0");
      ax.y = linearTicks(north, -dlat, nr, f.y0, ch, down, "\u00b0");
      ax.xTitle = "Longitude"; ax.yTitle = "Latitude";
    } else {
      ax.x = indexTicks(nc, f.x0, cw, false, across);
      ax.y = indexTicks(nr, f.y0, ch, false, down);
      ax.xTitle = "Column"; ax.yTitle = "Row";
    }
    decorate(ctx, f, ax, range, nameAndUnits(v) + ", level " + (l + 1) + levelText(v, l), t);
    // The picked row or column of the cross-section, marked on the map.
    if (state.section >= 0) {
      ctx.strokeStyle = "rgba(255,255,255,0.9)";
      ctx.setLineDash([4, 3]);
      ctx.beginPath();
      if (state.along === "row" && state.section < nr) {
        const y = (yEdges[state.section] + yEdges[state.section + 1]) / 2;
        ctx.moveTo(f.x0, y); ctx.lineTo(f.x0 + f.w, y);
      } else if (state.along === "column" && state.section < nc) {
        const x = (xEdges[state.section] + xEdges[state.section + 1]) / 2;
        ctx.moveTo(x, f.y0); ctx.lineTo(x, f.y0 + f.h);
      }
      ctx.stroke();
      ctx.setLineDash([]);
    }
    mapGeometry = { f, xEdges, yEdges };
  }

  function drawSection() {
    const canvas = $("section");
    const nr = meta.rows, nc = meta.columns;
    const alongRow = state.along === "row";
    if (state.section < 0 || state.section >= (alongRow ? nr : nc)) {
      canvas.hidden = true;
      sectionGeometry = null;
      return;
    }
    canvas.hidden = false;
    const vi = state.var, v = meta.vars[vi], t = state.time, nl = v.levels.length, k = state.section;
    const n = alongRow ? nc : nr;
    const f = frameFor(n, nl, true);
    const ctx = setupCanvas(canvas, f);
    // One range for the whole section, the variable's, even when the map has a level's own.
    const range = rangeOf(vi, null);
    const codes = grid(vi, t);
    const coders = [];
    for (let l = 0; l < nl; ++l) coders.push(levelCoder(codes, l));
    const xEdges = evenEdges(f.x0, n, f.w), yEdges = levelEdges(v.positions, f.y0, f.h);
    // A column runs from south (left) to north.
    const point = (ix, l) => alongRow ? k + nr * (ix + nc * l) : (nr - 1 - ix) + nr * (k + nc * l);
    paintCells(ctx, f, xEdges, yEdges, n, nl, (ix, iy, out) => {
      const l = nl - 1 - iy;
      colourOf(range, coders[l](codes[point(ix, l)]), out);
    });
    const ax = {};
    const across = Math.max(2, Math.trunc(f.w / 90)), down = Math.max(2, Math.trunc(f.h / 40));
    const cw = f.w / n;
    if (meta.degrees) {
      const [north, west, dlat, dlon] = meta.degrees;
      ax.x = alongRow ? linearTicks(west, dlon, nc, f.x0, cw, across, "\u00b0")
        : linearTicks(north - dlat * (nr - 1), dlat, nr, f.x0, cw, across, "\u00b0");
      ax.xTitle = alongRow ? "Longitude" : "Latitude";
    } else {
      ax.x = indexTicks(n, f.x0, cw, !alongRow, across);
      ax.xTitle = alongRow ? "Column" : "Row";
    }
    ax.y = [];
    const p = v.positions;
    if (v.km) {
      const e0 = p[0] - (p[1] - p[0]) / 2, en = p[nl - 1] + (p[nl - 1] - p[nl - 2]) / 2;
      const step = niceStep(p[0], p[nl - 1], down);
      for (let x = Math.ceil(e0 / step - 1e-9) * step; x <= en + 1e-9 * step; x += step) {
        ax.y.push({ pixel: f.y0 + f.h * (1 - (x - e0) / (en - e0)), label: formatNumber(x) });
        if (ax.y.length > 50) break;
      }
    } else {
      let last = 1e9;
      for (let l = 0; l < nl; ++l) {
        const iy = nl - 1 - l, centre = (yEdges[iy] + yEdges[iy + 1]) / 2;
        if (last - centre < 16) continue;
        last = centre;
        ax.y.push({ pixel: centre, label: v.heights[l] !== null ? formatG(v.heights[l], 4) : String(l + 1) });
      }
    }
    ax.yTitle = meta.vertical;
    let title = nameAndUnits(v) + (alongRow ? ", row " : ", column ") + (k + 1);
    if (meta.degrees) {
      const [north, west, dlat, dlon] = meta.degrees;
      title += " at " + formatNumber(alongRow ? north - k * dlat : west + k * dlon) +
        (alongRow ? "\u00b0 latitude" : "\u00b0 longitude");
    }
    decorate(ctx, f, ax, range, title, t);
    sectionGeometry = { f, xEdges, yEdges, n, nl, point };
  }

  // ---- the value under the cursor ----
  function cellOf(edges, x) {
    for (let i = 0; i + 1 < edges.length; ++i) if (x >= edges[i] && x < edges[i + 1]) return i;
    return -1;
  }
  function place(r, c) {
    if (!meta.degrees) return "row " + (r + 1) + ", column " + (c + 1);
    const [north, west, dlat, dlon] = meta.degrees;
    return "latitude " + formatNumber(north - r * dlat) + "\u00b0, longitude " +
      formatNumber(west + c * dlon) + "\u00b0 (row " + (r + 1) + ", column " + (c + 1) + ")";
  }
  function showReadout(r, c, l) {
    const vi = state.var, v = meta.vars[vi];
    const x = valueAt(vi, state.time, l, r, c);
    if (x === undefined) return;
    const value = isNaN(x) ? "missing" : formatG(x, 7) + (v.units ? " " + v.units : "");
    const height = v.heights[l] === null ? "" : ", " + formatG(v.heights[l], 4) + (v.unit ? " " + v.unit : "");
    const text = v.name + " = " + value + " at " + place(r, c) + ", level " + (l + 1) + height;
    $("readout").textContent = text;
    view.readout = { var: vi, time: state.time, level: l, row: r, column: c, value: isNaN(x) ? null : x, text };
  }
  function mapPointer(e) {
    if (!mapGeometry) return null;
    const box = $("map").getBoundingClientRect();
    const c = cellOf(mapGeometry.xEdges, e.clientX - box.left), r = cellOf(mapGeometry.yEdges, e.clientY - box.top);
    return c < 0 || r < 0 ? null : { r, c };
  }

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
      readyResolve();
    }
    view.timings.lastDraw = now - t0;
    view.timings.draws.push(now - t0);
    view.drawn++;
  }
  function writeTexts() {
    const v = meta.vars[state.var];
    $("level-text").textContent = (state.level + 1) + " of " + v.levels.length + ": " + v.levels[state.level];
    $("time-text").textContent = (state.time + 1) + " of " + meta.times.length + ": " + meta.times[state.time];
    const hash = "#var=" + v.number + "&level=" + (state.level + 1) + "&time=" + (state.time + 1) +
      (state.perLevel ? "&range=level" : "") +
      (state.section >= 0 ? "&" + state.along + "=" + (state.section + 1) : "") +
      (state.show3d ? "&3d=" + three.fragment() : "");
    if (location.hash !== hash) {
      try { history.replaceState(null, "", hash); } catch (e) { /* some browsers refuse it on file: pages */ }
    }
  }
  function setControls() {
    const v = meta.vars[state.var];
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
      const i = meta.vars.findIndex((v) => String(v.number) === want.get("var"));
      if (i >= 0) state.var = i;
    }
    const v = meta.vars[state.var];
    state.level = number("level", v.levels.length) ?? Math.min(state.level, v.levels.length - 1);
    state.time = number("time", meta.times.length) ?? state.time;
    state.perLevel = want.get("range") === "level";
    state.section = -1;
    for (const along of ["row", "column"]) {
      const k = number(along, along === "row" ? meta.rows : meta.columns);
      if (k !== null) { state.along = along; state.section = k; }
    }
    state.show3d = want.has("3d");
    if (state.show3d) three.restore(want.get("3d"));
    setControls();
  }

  function step(what, by) {
    if (what === "time") {
      const n = meta.times.length;
      state.time = (state.time + by + n) % n;
    } else {
      const n = meta.vars[state.var].levels.length;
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
      const n = meta.times.length, t = (state.time + 1) % n;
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
    meta.vars.forEach((v, i) => {
      for (const select of [choice, surface, slice]) {
        const o = document.createElement("option");
        o.value = String(i);
        o.textContent = nameAndUnits(v);
        select.appendChild(o);
      }
    });
    $("time").max = String(Math.max(meta.times.length, 1));
    choice.addEventListener("change", () => {
      state.var = Number(choice.value);
      state.level = Math.min(state.level, meta.vars[state.var].levels.length - 1);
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
      const g = sectionGeometry;
      if (!g) return;
      const box = $("section").getBoundingClientRect();
      const ix = cellOf(g.xEdges, e.clientX - box.left), iy = cellOf(g.yEdges, e.clientY - box.top);
      if (ix < 0 || iy < 0) return;
      const l = g.nl - 1 - iy, k = state.section;
      if (state.along === "row") showReadout(k, ix, l); else showReadout(meta.rows - 1 - ix, k, l);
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
    window.addEventListener("hashchange", () => { readFragment(); draw(); });
    three.setup();
    readFragment();
    draw();
    view.ready.then(() => prefetch(state.var));
  }

  window.k4gMeta = function (m) {
    view.timings.described = performance.now();
    meta = m;
    view.meta = m;
    if (!meta.vars.length || !meta.times.length) {
      status(meta.vars.length ? "The dataset holds no time steps." : "The dataset holds no variables.");
      return;
    }
    start();
  };

  // =========================================================================================
  // The 3-D view: the grid of one variable as an isosurface or a volume, cast by rays through a
  // 3-D texture in WebGL2, the levels at their true heights; optionally a horizontal slice of a
  // second variable in its colours.
  const three = (function () {
    const s = { surfaceVar: 0, threshold: null, render: "surface", sliceVar: -1, sliceLevel: 0,
      stretch: 50, azimuth: -0.6, elevation: 0.5, distance: 2.6 };
    let gl = null, program = null, lineProgram = null, volume = null, zmap = null, slice = null, colours = null;
    let shown = { key: null, sliceKey: null }, box = [1, 1, 0.4], opened = false;
    const vertexSource = `#version 300 es
in vec2 corner; out vec2 ndc;
void main() { ndc = corner; gl_Position = vec4(corner, 0.0, 1.0); }`;
    const fragmentSource = `#version 300 es
precision highp float; precision highp sampler3D;
uniform sampler3D vol; uniform sampler2D zmap; uniform sampler2D slice; uniform sampler2D colours;
uniform mat4 inverse; uniform vec3 box; uniform float threshold; uniform int mode;
uniform float sliceZ; uniform int hasSlice; uniform vec3 cell;
in vec2 ndc; out vec4 colour;
const vec3 background = vec3(1.0);
vec3 texel(vec3 p) {
  float z = texture(zmap, vec2(clamp(p.z / box.z, 0.0, 1.0), 0.5)).r;
  return vec3(1.0 - p.y / box.y, p.x / box.x, z);
}
float value(vec3 p) { return texture(vol, texel(p)).r; }
vec3 normalAt(vec3 p) {
  vec3 g = vec3(value(p + vec3(cell.x, 0, 0)) - value(p - vec3(cell.x, 0, 0)),
                value(p + vec3(0, cell.y, 0)) - value(p - vec3(0, cell.y, 0)),
                value(p + vec3(0, 0, cell.z)) - value(p - vec3(0, 0, cell.z)));
  return length(g) > 0.0 ? -normalize(g) : vec3(0, 0, 1);
}
vec3 shade(vec3 n, vec3 rd, vec3 base) {
  vec3 light = normalize(vec3(0.4, 0.3, 0.85));
  float diffuse = abs(dot(n, light));
  return base * (0.35 + 0.65 * diffuse);
}
void main() {
  vec4 a = inverse * vec4(ndc, -1.0, 1.0), b = inverse * vec4(ndc, 1.0, 1.0);
  vec3 ro = a.xyz / a.w, rd = normalize(b.xyz / b.w - ro);
  vec3 inv = 1.0 / rd, t0 = -ro * inv, t1 = (box - ro) * inv;
  vec3 lo = min(t0, t1), hi = max(t0, t1);
  float tn = max(max(max(lo.x, lo.y), lo.z), 0.0), tf = min(min(hi.x, hi.y), hi.z);
  colour = vec4(background, 1.0);
  if (tf <= tn) return;
  float ts = 1e30;
  if (hasSlice == 1 && abs(rd.z) > 1e-6) {
    float t = (sliceZ - ro.z) / rd.z;
    if (t >= tn && t <= tf) ts = t;
  }
  float dt = min(min(cell.x, cell.y), cell.z) * 0.5;
  int steps = int(min((tf - tn) / dt, 1500.0)) + 1;
  dt = (tf - tn) / float(steps);
  vec4 sum = vec4(0.0);
  float prev = value(ro + rd * tn);
  float hit = prev >= threshold && mode == 0 ? tn : 1e30;
  for (int i = 1; i <= 1500; ++i) {
    if (i > steps || hit < 1e30) break;
    float t = tn + dt * float(i);
    if (t > ts) break;
    float x = value(ro + rd * t);
    if (mode == 0) {
      if (x >= threshold && prev < threshold) {
        float a0 = t - dt, a1 = t;
        for (int k = 0; k < 6; ++k) {
          float m = 0.5 * (a0 + a1);
          if (value(ro + rd * m) >= threshold) a1 = m; else a0 = m;
        }
        hit = a1;
      }
    } else if (x >= threshold) {
      float span = max(1.0 - threshold, 1e-6);
      float w = clamp((x - threshold) / span, 0.0, 1.0);
      vec3 c = texture(colours, vec2(w, 0.5)).rgb;
      float alpha = 1.0 - exp(-dt / min(min(cell.x, cell.y), cell.z) * (0.08 + 0.6 * w));
      sum.rgb += (1.0 - sum.a) * alpha * c;
      sum.a += (1.0 - sum.a) * alpha;
      if (sum.a > 0.98) break;
    }
    prev = x;
  }
  vec3 behind = background;
  if (ts < 1e30) {
    vec3 p = ro + rd * ts;
    vec4 c = texture(slice, vec2(p.x / box.x, 1.0 - p.y / box.y));
    behind = mix(background, c.rgb, c.a);
  }
  if (mode == 0) {
    if (hit < ts) {
      vec3 p = ro + rd * hit;
      colour = vec4(shade(normalAt(p), rd, vec3(0.78, 0.82, 0.9)), 1.0);
    } else {
      colour = vec4(behind, 1.0);
    }
  } else {
    colour = vec4(sum.rgb + (1.0 - sum.a) * behind, 1.0);
  }
}`;
    const lineVertex = `#version 300 es
in vec3 at; uniform mat4 projection;
void main() { gl_Position = projection * vec4(at, 1.0); }`;
    const lineFragment = `#version 300 es
precision mediump float; out vec4 colour;
void main() { colour = vec4(0.25, 0.25, 0.25, 1.0); }`;

    function compile(vs, fs) {
      const p = gl.createProgram();
      for (const [type, text] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]]) {
        const sh = gl.createShader(type);
        gl.shaderSource(sh, text);
        gl.compileShader(sh);
        if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(sh));
        gl.attachShader(p, sh);
      }
      gl.linkProgram(p);
      if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
      return p;
    }

    // 4 x 4 matrices, column-major as WebGL takes them.
    function multiply(a, b) {
      const m = new Float32Array(16);
      for (let c = 0; c < 4; ++c) for (let r = 0; r < 4; ++r) {
        let x = 0;
        for (let k = 0; k < 4; ++k) x += a[k * 4 + r] * b[c * 4 + k];
        m[c * 4 + r] = x;
      }
      return m;
    }
    function perspective(fovy, aspect, near, far) {
      const f = 1 / Math.tan(fovy / 2), m = new Float32Array(16);
      m[0] = f / aspect; m[5] = f; m[10] = (far + near) / (near - far); m[11] = -1;
      m[14] = 2 * far * near / (near - far);
      return m;
    }
    function lookAt(eye, centre, up) {
      const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
      const norm = (a) => { const l = Math.hypot(...a); return [a[0] / l, a[1] / l, a[2] / l]; };
      const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
      const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      const z = norm(sub(eye, centre)), x = norm(cross(up, z)), y = cross(z, x);
      return new Float32Array([x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
        -dot(x, eye), -dot(y, eye), -dot(z, eye), 1]);
    }
    function invert(m) {
      const inv = new Float32Array(16);
      const a = Array.from(m);
      // Gauss-Jordan on [a | I], rows of the column-major matrix read as a[c * 4 + r].
      const at = (r, c) => a[c * 4 + r], set = (arr, r, c, x) => { arr[c * 4 + r] = x; };
      const e = new Float64Array(16);
      for (let i = 0; i < 4; ++i) e[i * 4 + i] = 1;
      const w = new Float64Array(16);
      for (let r = 0; r < 4; ++r) for (let c = 0; c < 4; ++c) w[c * 4 + r] = at(r, c);
      for (let c = 0; c < 4; ++c) {
        let best = c;
        for (let r = c + 1; r < 4; ++r) if (Math.abs(w[c * 4 + r]) > Math.abs(w[c * 4 + best])) best = r;
        for (const arr of [w, e]) for (let k = 0; k < 4; ++k) {
          const t = arr[k * 4 + c]; arr[k * 4 + c] = arr[k * 4 + best]; arr[k * 4 + best] = t;
        }
        const p = w[c * 4 + c];
        for (const arr of [w, e]) for (let k = 0; k < 4; ++k) arr[k * 4 + c] /= p;
        for (let r = 0; r < 4; ++r) {
          if (r === c) continue;
          const fct = w[c * 4 + r];
          for (const arr of [w, e]) for (let k = 0; k < 4; ++k) arr[k * 4 + r] -= fct * arr[k * 4 + c];
        }
      }
      for (let r = 0; r < 4; ++r) for (let c = 0; c < 4; ++c) set(inv, r, c, e[c * 4 + r]);
      return inv;
    }

    // The extent of the box: kilometres across where the grid is in degrees, the levels'
    // heights up, stretched; the larger horizontal side is 1.
    function extent(v) {
      const nr = meta.rows, nc = meta.columns, p = v.positions, nl = p.length;
      let wx = nc, wy = nr, km = false;
      if (meta.degrees) {
        const [north, , dlat, dlon] = meta.degrees;
        const middle = (north - dlat * (nr - 1) / 2) * Math.PI / 180;
        wx = nc * Math.abs(dlon) * 111.2 * Math.cos(middle);
        wy = nr * Math.abs(dlat) * 111.2;
        km = v.km || (v.unit === "mb");
      }
      const side = Math.max(wx, wy) || 1;
      const depth = nl > 1 ? p[nl - 1] - p[0] : 1;
      const natural = km ? depth / side : 0.4;
      const wanted = 0.4 * Math.pow(2, (s.stretch - 50) / 25);
      const factor = wanted / Math.max(natural, 1e-9);
      return { box: [wx / side, wy / side, natural * factor], factor: km ? factor : null };
    }

    function setup() {
      const surface = $("surface-var"), sliceVar = $("slice-var");
      surface.addEventListener("change", () => { s.surfaceVar = Number(surface.value); s.threshold = null; update(); writeTexts(); });
      $("threshold").addEventListener("change", () => {
        const x = Number($("threshold").value);
        if ($("threshold").value.trim() !== "" && isFinite(x)) s.threshold = x;
        update(); writeTexts();
      });
      $("render").addEventListener("change", () => { s.render = $("render").value; update(); writeTexts(); });
      sliceVar.addEventListener("change", () => { s.sliceVar = Number(sliceVar.value); update(); writeTexts(); });
      $("slice-level").addEventListener("input", () => { s.sliceLevel = Number($("slice-level").value) - 1; update(); writeTexts(); });
      $("stretch").addEventListener("input", () => { s.stretch = Number($("stretch").value); update(); writeTexts(); });
      const canvas = $("gl");
      let drag = null;
      canvas.addEventListener("mousedown", (e) => { drag = { x: e.clientX, y: e.clientY }; e.preventDefault(); });
      window.addEventListener("mouseup", () => { if (drag) { drag = null; writeTexts(); } });
      window.addEventListener("mousemove", (e) => {
        if (!drag) return;
        s.azimuth -= (e.clientX - drag.x) * 0.01;
        s.elevation = Math.min(Math.max(s.elevation + (e.clientY - drag.y) * 0.01, -1.5), 1.5);
        drag = { x: e.clientX, y: e.clientY };
        render();
      });
      canvas.addEventListener("wheel", (e) => {
        e.preventDefault();
        s.distance = Math.min(Math.max(s.distance * Math.exp(e.deltaY * 0.001), 0.8), 10);
        render();
        writeTexts();
      }, { passive: false });
    }

    function open() {
      if (opened) return;
      opened = true;
      gl = $("gl").getContext("webgl2", { preserveDrawingBuffer: true, antialias: false });
      if (!gl) { $("three-readout").textContent = "This browser has no WebGL2: no 3-D view."; return; }
      try {
        program = compile(vertexSource, fragmentSource);
        lineProgram = compile(lineVertex, lineFragment);
      } catch (e) {
        $("three-readout").textContent = "The 3-D view cannot start: " + e.message;
        gl = null;
        return;
      }
      gl.getExtension("OES_texture_float_linear");
      const quad = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, quad);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      s.quad = quad;
      s.lines = gl.createBuffer();
      volume = gl.createTexture();
      zmap = gl.createTexture();
      slice = gl.createTexture();
      colours = gl.createTexture();
      $("slice-level").max = String(meta.vars[Math.max(s.sliceVar, 0)].levels.length);
    }

    function texture(unit, target, tex, filter) {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(target, tex);
      gl.texParameteri(target, gl.TEXTURE_MIN_FILTER, filter);
      gl.texParameteri(target, gl.TEXTURE_MAG_FILTER, filter);
      for (const w of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(target, w, gl.CLAMP_TO_EDGE);
    }

    // The values of the surface's variable at the shown time, 0 to 1 over its range, into the
    // 3-D texture; missing values lie below every threshold.
    function upload(vi, t) {
      const v = meta.vars[vi], nr = meta.rows, nc = meta.columns, nl = v.levels.length;
      const codes = grids.get(vi + "," + t), range = v.range, span = range[1] - range[0] || 1;
      const data = new Float32Array(nr * nc * nl);
      for (let l = 0; l < nl; ++l) {
        const decode = levelCoder(codes, l), base = nr * nc * l;
        for (let i = 0; i < nr * nc; ++i) {
          const x = decode(codes[base + i]);
          data[base + i] = isNaN(x) ? -1 : (x - range[0]) / span;
        }
      }
      texture(0, gl.TEXTURE_3D, volume, gl.LINEAR);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage3D(gl.TEXTURE_3D, 0, gl.R32F, nr, nc, nl, 0, gl.RED, gl.FLOAT, data);
      // Height (0 to 1 of the box) to the texture's depth coordinate, level centres at their
      // true heights.
      const p = v.positions, n = 1024, z = new Float32Array(n);
      for (let i = 0; i < n; ++i) {
        const h = p[0] + (nl > 1 ? (p[nl - 1] - p[0]) * i / (n - 1) : 0);
        let l = 0;
        while (l + 2 < nl && p[l + 1] < h) ++l;
        const frac = nl > 1 ? Math.min(Math.max((h - p[l]) / (p[l + 1] - p[l]), 0), 1) : 0;
        z[i] = (l + frac + 0.5) / nl;
      }
      texture(1, gl.TEXTURE_2D, zmap, gl.LINEAR);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.R32F, n, 1, 0, gl.RED, gl.FLOAT, z);
      const table3 = table(v.map), m = table3.length / 3, rgba = new Uint8Array(m * 4);
      for (let i = 0; i < m; ++i) { rgba.set(table3.subarray(3 * i, 3 * i + 3), 4 * i); rgba[4 * i + 3] = 255; }
      texture(3, gl.TEXTURE_2D, colours, gl.LINEAR);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, m, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    }
    function uploadSlice(vi, t, l) {
      const nr = meta.rows, nc = meta.columns, rgba = new Uint8Array(nr * nc * 4), c = [0, 0, 0];
      const range = rangeOf(vi, l), codes = grids.get(vi + "," + t), decode = levelCoder(codes, l);
      // Row 0 of the texture is the southern edge.
      for (let r = 0; r < nr; ++r) for (let col = 0; col < nc; ++col) {
        colourOf(range, decode(codes[nr * nc * l + r + nr * col]), c);
        const p = 4 * ((nr - 1 - r) * nc + col);
        rgba[p] = c[0]; rgba[p + 1] = c[1]; rgba[p + 2] = c[2]; rgba[p + 3] = 235;
      }
      texture(2, gl.TEXTURE_2D, slice, gl.NEAREST);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, nc, nr, 0, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    }

    let pending = 0;
    async function update() {
      if (!state.show3d) return;
      open();
      if (!gl) return;
      const ticket = ++pending, t = state.time, vi = s.surfaceVar;
      const v = meta.vars[vi];
      $("surface-var").value = String(vi);
      $("render").value = s.render;
      $("slice-var").value = String(s.sliceVar);
      $("stretch").value = String(s.stretch);
      if (s.threshold === null) s.threshold = v.range[0] + 0.1 * (v.range[1] - v.range[0]);
      if (document.activeElement !== $("threshold")) $("threshold").value = formatG(s.threshold, 6);
      try {
        await load(vi, t);
        if (s.sliceVar >= 0) await load(s.sliceVar, t);
      } catch (e) {
        return;
      }
      if (ticket !== pending) return;
      const key = vi + "," + t;
      if (shown.key !== key) { upload(vi, t); shown.key = key; }
      if (s.sliceVar >= 0) {
        const sv = meta.vars[s.sliceVar];
        s.sliceLevel = Math.min(s.sliceLevel, sv.levels.length - 1);
        $("slice-level").max = String(sv.levels.length);
        $("slice-level").value = String(s.sliceLevel + 1);
        $("slice-text").textContent = sv.levels[s.sliceLevel];
        const sk = s.sliceVar + "," + t + "," + s.sliceLevel + "," + state.perLevel;
        if (shown.sliceKey !== sk) { uploadSlice(s.sliceVar, t, s.sliceLevel); shown.sliceKey = sk; }
      } else {
        $("slice-text").textContent = "";
      }
      render();
    }

    function render() {
      if (!gl || shown.key === null) return;
      const v = meta.vars[s.surfaceVar];
      const ext = extent(v);
      box = ext.box;
      $("stretch-text").textContent = ext.factor !== null ? "\u00d7 " + formatG(ext.factor, 3) : "";
      const canvas = $("gl");
      gl.viewport(0, 0, canvas.width, canvas.height);
      const centre = [box[0] / 2, box[1] / 2, box[2] / 2];
      const eye = [centre[0] + s.distance * Math.cos(s.elevation) * Math.sin(s.azimuth),
        centre[1] - s.distance * Math.cos(s.elevation) * Math.cos(s.azimuth),
        centre[2] + s.distance * Math.sin(s.elevation)];
      const projection = multiply(perspective(0.6, canvas.width / canvas.height, 0.05, 50),
        lookAt(eye, centre, [0, 0, 1]));
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, s.quad);
      const corner = gl.getAttribLocation(program, "corner");
      gl.enableVertexAttribArray(corner);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
      const u = (name) => gl.getUniformLocation(program, name);
      gl.uniform1i(u("vol"), 0); gl.uniform1i(u("zmap"), 1); gl.uniform1i(u("slice"), 2); gl.uniform1i(u("colours"), 3);
      gl.uniformMatrix4fv(u("inverse"), false, invert(projection));
      gl.uniform3fv(u("box"), box);
      const span = v.range[1] - v.range[0] || 1;
      gl.uniform1f(u("threshold"), (s.threshold - v.range[0]) / span);
      gl.uniform1i(u("mode"), s.render === "volume" ? 1 : 0);
      const nl = v.levels.length;
      gl.uniform3f(u("cell"), box[0] / meta.columns, box[1] / meta.rows, box[2] / Math.max(nl - 1, 1));
      let sliceZ = 0;
      if (s.sliceVar >= 0) {
        const sp = meta.vars[s.sliceVar].positions, p = v.positions;
        const h = sp[Math.min(s.sliceLevel, sp.length - 1)];
        sliceZ = nl > 1 ? Math.min(Math.max((h - p[0]) / (p[nl - 1] - p[0]), 0), 1) * box[2] : 0;
      }
      gl.uniform1i(u("hasSlice"), s.sliceVar >= 0 ? 1 : 0);
      gl.uniform1f(u("sliceZ"), sliceZ);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      // The box's edges.
      const [x, y, z] = box, e = [];
      const corners = [[0, 0, 0], [x, 0, 0], [x, y, 0], [0, y, 0], [0, 0, z], [x, 0, z], [x, y, z], [0, y, z]];
      for (const [a, b] of [[0, 1], [1, 2], [2, 3], [3, 0], [4, 5], [5, 6], [6, 7], [7, 4], [0, 4], [1, 5], [2, 6], [3, 7]]) e.push(...corners[a], ...corners[b]);
      gl.useProgram(lineProgram);
      gl.bindBuffer(gl.ARRAY_BUFFER, s.lines);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(e), gl.DYNAMIC_DRAW);
      const at = gl.getAttribLocation(lineProgram, "at");
      gl.enableVertexAttribArray(at);
      gl.vertexAttribPointer(at, 3, gl.FLOAT, false, 0, 0);
      gl.uniformMatrix4fv(gl.getUniformLocation(lineProgram, "projection"), false, projection);
      gl.drawArrays(gl.LINES, 0, e.length / 3);
      gl.finish();
      $("three-readout").textContent = nameAndUnits(v) + (s.render === "volume" ? " above " : " at ") +
        formatG(s.threshold, 6) + (v.units ? " " + v.units : "") + ", step " + (state.time + 1) + ": " + meta.times[state.time] +
        ". Drag to turn, wheel to zoom.";
      view.three = { rendered: (view.three ? view.three.rendered : 0) + 1 };
    }

    function fragment() {
      return [s.surfaceVar + 1, s.threshold === null ? "" : formatG(s.threshold, 9), s.render, s.sliceVar + 1,
        s.sliceLevel + 1, s.stretch, s.azimuth.toFixed(3), s.elevation.toFixed(3), s.distance.toFixed(3)].join(",");
    }
    function restore(text) {
      const p = (text || "").split(",");
      const num = (i, d) => (p[i] !== undefined && p[i] !== "" && isFinite(Number(p[i])) ? Number(p[i]) : d);
      s.surfaceVar = Math.min(Math.max(Math.trunc(num(0, 1)) - 1, 0), meta.vars.length - 1);
      s.threshold = p[1] !== undefined && p[1] !== "" && isFinite(Number(p[1])) ? Number(p[1]) : null;
      s.render = p[2] === "volume" ? "volume" : "surface";
      s.sliceVar = Math.min(Math.max(Math.trunc(num(3, 0)) - 1, -1), meta.vars.length - 1);
      s.sliceLevel = Math.max(Math.trunc(num(4, 1)) - 1, 0);
      s.stretch = Math.min(Math.max(num(5, 50), 0), 100);
      s.azimuth = num(6, s.azimuth); s.elevation = Math.min(Math.max(num(7, s.elevation), -1.5), 1.5);
      s.distance = Math.min(Math.max(num(8, s.distance), 0.8), 10);
    }
    return { setup, open, update, fragment, restore, settings: s };
  })();
  view.three3d = three;
})();
