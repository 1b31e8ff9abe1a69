// The grids of the page: each arrives as a script of its own (k4gData) when it is first needed,
// since a page opened from disk may not fetch files; its text is unpacked into codes (the
// writer's side is grid_codec.cpp), kept in a cache of bounded size, and decoded level by level
// as the dataset library decodes them.
"use strict";

(function (P) {
  const f32 = Math.fround;
  const state = P.state, view = P.view;
  // Grids kept in memory, the least recently used first; beyond the budget the oldest go (and
  // are loaded again when needed).
  // "var,time" -> codes (Uint8Array or Uint16Array) with the level's scales in .ga and .gb
  const grids = new Map();
  const budget = 1 << 30;     // bytes
  let held = 0;
  const waiting = new Map();  // "var,time" -> {promise, resolve, reject}

  // ---- values ----
  // The value of code c at level l of a grid, as the dataset library decodes it.
  function levelCoder(codes, l) {
    const a = codes.ga[l], b = codes.gb[l];
    const missing = P.meta.bytes === 1 ? 255 : 65535;
    let rule = false, aa = 0;
    if (P.meta.bytes === 1 && a > 1e-10) {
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
    return levelCoder(codes, l)(codes[r + P.meta.rows * (c + P.meta.columns * l)]);
  }

  // The range drawn and the colour map of a variable: fixed over all levels and times, or the

  // ---- loading grids ----
  function dataName(vi, t) {
    const pad = (n) => String(n).padStart(3, "0");
    return "v" + pad(P.meta.vars[vi].number) + "_t" + pad(t + 1) + ".js";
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
    const nl = P.meta.vars[vi].levels.length;
    const codes = ga.length === nl && gb.length === nl ? unpack(text, P.meta.rows, P.meta.columns, nl) : null;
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
  // The codes of a grid from the differences that k4gplot wrote (grid_codec.cpp):
  // each code is the guess from its neighbours plus the difference. Null when the text does not
  // hold exactly the grid's points.
  function unpack(text, nr, nc, nl) {
    const per = nr * nc, n = per * nl, bytes = P.meta.bytes;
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
    w.promise.catch((e) => P.status(e.message)).finally(() => waiting.delete(key));
    document.head.appendChild(s);
    return w.promise;
  }
  // The next times of the shown variable from the shown one on, one after another, for stepping
  // and animation: a few, as many as a quarter of the memory budget holds, so that neither the
  // memory nor the work ahead grows with the run's length. A newer call ends an older one's.
  const ahead = 8;
  let prefetching = 0;
  function prefetch(vi) {
    const each = P.meta.rows * P.meta.columns * P.meta.vars[vi].levels.length * P.meta.bytes;
    const n = Math.min(P.meta.times.length, ahead, Math.max(1, Math.floor(budget / 4 / each)));
    const ticket = ++prefetching, first = state.time;
    let chain = Promise.resolve();
    for (let k = 1; k <= n; ++k) {
      const t = (first + k) % P.meta.times.length;
      chain = chain.then(() => (ticket === prefetching && vi === state.var ? load(vi, t) : null)).catch(() => {});
    }
  }

  Object.assign(P, { levelCoder, valueAt, dataName, grid, load, prefetch });
  P.cached = (vi, t) => grids.get(vi + "," + t);
})(window.k4gPage);
