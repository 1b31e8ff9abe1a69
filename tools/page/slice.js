// The 2-D views: the horizontal slice (the map) and the vertical cross-section, laid out as the
// PNG images are, and the value under the cursor.
"use strict";

(function (P) {
  const $ = P.$, state = P.state, view = P.view;
  const { formatG, formatNumber, niceStep, linearTicks, indexTicks, nameAndUnits, levelText } = P;
  const { shadingOf, table, colourOf, valueAt, grid } = P;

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
    if (range.any || range.given) {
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
    textAt(ctx, f.x0, 34, "Step " + (time + 1) + ": " + P.meta.times[time] + "   " + range.map + "   " + P.meta.title, 0, 0);
  }

  let mapGeometry = null, sectionGeometry = null;
  function drawMap() {
    const vi = state.var, v = P.meta.vars[vi], l = state.level, t = state.time;
    const nr = P.meta.rows, nc = P.meta.columns;
    const f = frameFor(nc, nr, false);
    const ctx = setupCanvas($("map"), f);
    const codes = grid(vi, t), shading = shadingOf(vi, codes, l), range = shading.range;
    const decode = shading.valueOf(l), base = nr * nc * l;
    const xEdges = evenEdges(f.x0, nc, f.w), yEdges = evenEdges(f.y0, nr, f.h);
    paintCells(ctx, f, xEdges, yEdges, nc, nr, (c, r, out) => colourOf(range, decode(codes[base + r + nr * c]), out));
    const ax = {};
    const across = Math.max(2, Math.trunc(f.w / 90)), down = Math.max(2, Math.trunc(f.h / 40));
    const cw = f.w / nc, ch = f.h / nr;
    if (P.meta.degrees) {
      const [north, west, dlat, dlon] = P.meta.degrees;
      ax.x = linearTicks(west, dlon, nc, f.x0, cw, across, "\u00b0");
      ax.y = linearTicks(north, -dlat, nr, f.y0, ch, down, "\u00b0");
      ax.xTitle = "Longitude"; ax.yTitle = "Latitude";
    } else {
      ax.x = indexTicks(nc, f.x0, cw, false, across);
      ax.y = indexTicks(nr, f.y0, ch, false, down);
      ax.xTitle = "Column"; ax.yTitle = "Row";
    }
    const what = shading.anomaly ? ", difference from the level's mean" : "";
    decorate(ctx, f, ax, range, nameAndUnits(v) + ", level " + (l + 1) + levelText(v, l) + what, t);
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

  // The ticks of a section's vertical axis: heights in km where the levels are, else a level's
  // own value at each band with room for it.
  function sectionHeights(v, f, yEdges, down) {
    const ticks = [], nl = v.levels.length;
    const p = v.positions;
    if (v.km) {
      const e0 = p[0] - (p[1] - p[0]) / 2, en = p[nl - 1] + (p[nl - 1] - p[nl - 2]) / 2;
      const step = niceStep(p[0], p[nl - 1], down);
      for (let x = Math.ceil(e0 / step - 1e-9) * step; x <= en + 1e-9 * step; x += step) {
        ticks.push({ pixel: f.y0 + f.h * (1 - (x - e0) / (en - e0)), label: formatNumber(x) });
        if (ticks.length > 50) break;
      }
    } else {
      let last = 1e9;
      for (let l = 0; l < nl; ++l) {
        const iy = nl - 1 - l, centre = (yEdges[iy] + yEdges[iy + 1]) / 2;
        if (last - centre < 16) continue;
        last = centre;
        ticks.push({ pixel: centre, label: v.heights[l] !== null ? formatG(v.heights[l], 4) : String(l + 1) });
      }
    }
    return ticks;
  }

  function drawSection() {
    const canvas = $("section");
    const nr = P.meta.rows, nc = P.meta.columns;
    const alongRow = state.along === "row", levels = P.meta.vars[state.var].levels.length;
    // A 2-D field (one level) has no cross-section.
    $("section-note").textContent = state.section >= 0 && levels < 2 ?
      P.meta.vars[state.var].name + " has one level: no cross-section" : "";
    if (state.section < 0 || state.section >= (alongRow ? nr : nc) || levels < 2) {
      canvas.hidden = true;
      sectionGeometry = null;
      return;
    }
    canvas.hidden = false;
    const vi = state.var, v = P.meta.vars[vi], t = state.time, nl = v.levels.length, k = state.section;
    const n = alongRow ? nc : nr;
    const f = frameFor(n, nl, true);
    const ctx = setupCanvas(canvas, f);
    // One range for the whole section, the variable's, even when the map has a level's own.
    const codes = grid(vi, t), shading = shadingOf(vi, codes, null), range = shading.range;
    const coders = [];
    for (let l = 0; l < nl; ++l) coders.push(shading.valueOf(l));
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
    if (P.meta.degrees) {
      const [north, west, dlat, dlon] = P.meta.degrees;
      ax.x = alongRow ? linearTicks(west, dlon, nc, f.x0, cw, across, "\u00b0")
        : linearTicks(north - dlat * (nr - 1), dlat, nr, f.x0, cw, across, "\u00b0");
      ax.xTitle = alongRow ? "Longitude" : "Latitude";
    } else {
      ax.x = indexTicks(n, f.x0, cw, !alongRow, across);
      ax.xTitle = alongRow ? "Column" : "Row";
    }
    ax.y = sectionHeights(v, f, yEdges, down);
    ax.yTitle = P.meta.vertical;
    let title = nameAndUnits(v) + (alongRow ? ", row " : ", column ") + (k + 1);
    if (P.meta.degrees) {
      const [north, west, dlat, dlon] = P.meta.degrees;
      title += " at " + formatNumber(alongRow ? north - k * dlat : west + k * dlon) +
        (alongRow ? "\u00b0 latitude" : "\u00b0 longitude");
    }
    if (shading.anomaly) title += ", differences from the levels' means";
    decorate(ctx, f, ax, range, title, t);
    sectionGeometry = { f, xEdges, yEdges, n, nl, point };
  }

  // ---- the value under the cursor ----
  function cellOf(edges, x) {
    for (let i = 0; i + 1 < edges.length; ++i) if (x >= edges[i] && x < edges[i + 1]) return i;
    return -1;
  }
  function place(r, c) {
    if (!P.meta.degrees) return "row " + (r + 1) + ", column " + (c + 1);
    const [north, west, dlat, dlon] = P.meta.degrees;
    return "latitude " + formatNumber(north - r * dlat) + "\u00b0, longitude " +
      formatNumber(west + c * dlon) + "\u00b0 (row " + (r + 1) + ", column " + (c + 1) + ")";
  }
  function showReadout(r, c, l) {
    const vi = state.var, v = P.meta.vars[vi];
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

  Object.assign(P, { drawMap, drawSection, showReadout, mapPointer, cellOf });
  P.sectionGeometry = () => sectionGeometry;
})(window.k4gPage);
