// What the 3-D view writes over its picture: heights up a side of the box, latitude and
// longitude (or grid numbers) along its bottom edges, and the colour bar of the slice.
"use strict";

(function (P) {
  const { formatNumber, niceStep, nameAndUnits, table } = P;

  // Where a point of the box lies on the canvas, in its CSS pixels; null behind the camera.
  function projector(projection, width, height) {
    return (p) => {
      const m = projection, x = p[0], y = p[1], z = p[2];
      const w = m[3] * x + m[7] * y + m[11] * z + m[15];
      if (!(w > 1e-6)) return null;
      const cx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w, cy = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
      return [(cx + 1) / 2 * width, (1 - cy) / 2 * height];
    };
  }

  // Ticks along an edge of the box from a to b whose labels run from first to last: each at its
  // place, with a short stroke outwards (away from the box's middle on the canvas).
  function edgeTicks(ctx, project, a, b, first, last, suffix, middle) {
    const step = niceStep(first, last, 5), lo = Math.min(first, last), hi = Math.max(first, last);
    if (!(hi > lo)) return;
    for (let x = Math.ceil(lo / step - 1e-9) * step, n = 0; x <= hi + 1e-9 * step && n < 30; x += step, ++n) {
      const f = (x - first) / (last - first);
      const q = project([a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])]);
      if (!q) continue;
      const dx = q[0] - middle[0], dy = q[1] - middle[1], d = Math.hypot(dx, dy) || 1;
      const ox = dx / d, oy = dy / d;
      ctx.beginPath();
      ctx.moveTo(q[0], q[1]);
      ctx.lineTo(q[0] + 5 * ox, q[1] + 5 * oy);
      ctx.stroke();
      ctx.textAlign = ox < -0.3 ? "right" : ox > 0.3 ? "left" : "center";
      ctx.textBaseline = oy < -0.3 ? "bottom" : oy > 0.3 ? "top" : "middle";
      ctx.fillText(formatNumber(x) + suffix, q[0] + 8 * ox, q[1] + 8 * oy);
    }
  }

  // The horizontal edges' labels: degrees when the grid has them, else grid numbers, at the
  // centres of the cells (the box runs from the outer edges of the outer cells).
  function horizontalAxes(ctx, project, box, middle) {
    const nr = P.meta.rows, nc = P.meta.columns, [x, y] = box;
    const south = [[0, 0, 0], [x, 0, 0]], west = [[0, 0, 0], [0, y, 0]];
    if (P.meta.degrees) {
      const [north, w, dlat, dlon] = P.meta.degrees, s = north - dlat * (nr - 1);
      edgeTicks(ctx, project, ...south, w - dlon / 2, w + dlon * (nc - 0.5), "\u00b0", middle);
      edgeTicks(ctx, project, ...west, s - dlat / 2, s + dlat * (nr - 0.5), "\u00b0", middle);
    } else {
      edgeTicks(ctx, project, ...south, 0.5, nc + 0.5, "", middle);
      edgeTicks(ctx, project, ...west, nr + 0.5, 0.5, "", middle);
    }
  }

  // Heights up the box's south-western edge: km (or the levels' unit) from the lowest level's
  // height at the bottom to the highest's at the top.
  function verticalAxis(ctx, project, box, v, middle) {
    const p = v.positions, nl = p.length;
    if (nl < 2) return;
    const unit = v.km ? " km" : v.unit ? " " + v.unit : "";
    const h = v.heights, first = v.km ? p[0] : h[0], last = v.km ? p[nl - 1] : h[nl - 1];
    if (first === null || last === null) return;
    edgeTicks(ctx, project, [0, 0, 0], [0, 0, box[2]], first, last, unit, middle);
  }

  // The slice's colour bar at the right, with its range and the variable's name and units.
  function sliceBar(ctx, width, height, slice) {
    const v = P.meta.vars[slice.vi], range = slice.range, t = table(range.map), n = t.length / 3;
    const bx = width - 70, by = 30, bh = height - 80, bw = 16;
    for (let y = 0; y < bh; ++y) {
      const i = Math.round((1 - (y + 0.5) / bh) * (n - 1));
      ctx.fillStyle = "rgb(" + t[3 * i] + "," + t[3 * i + 1] + "," + t[3 * i + 2] + ")";
      ctx.fillRect(bx, by + y, bw, 1);
    }
    ctx.fillStyle = "#000";
    ctx.strokeRect(bx - 0.5, by - 0.5, bw + 1, bh + 1);
    ctx.textAlign = "left";
    ctx.textBaseline = "middle";
    const step = niceStep(range.lo, range.hi, 6);
    for (let x = Math.ceil(range.lo / step - 1e-9) * step, k = 0; range.hi > range.lo && x <= range.hi + 1e-9 * step && k < 30; x += step, ++k) {
      ctx.fillText(formatNumber(x), bx + bw + 4, by + bh * (1 - (x - range.lo) / (range.hi - range.lo)));
    }
    ctx.textAlign = "right";
    ctx.textBaseline = "bottom";
    ctx.fillText(nameAndUnits(v), width - 6, by - 8);
  }

  // Draws it all on the canvas laid over the 3-D view.
  function drawAxes3d(canvas, projection, box, v, slice) {
    const width = canvas.clientWidth || canvas.width, height = canvas.clientHeight || canvas.height;
    const scale = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    const ctx = canvas.getContext("2d");
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.clearRect(0, 0, width, height);
    ctx.font = "12px sans-serif";
    ctx.fillStyle = "#000";
    ctx.strokeStyle = "#444";
    const project = projector(projection, width, height);
    const middle = project([box[0] / 2, box[1] / 2, box[2] / 2]) || [width / 2, height / 2];
    horizontalAxes(ctx, project, box, middle);
    verticalAxis(ctx, project, box, v, middle);
    if (slice && slice.range) sliceBar(ctx, width, height, slice);
  }

  P.drawAxes3d = drawAxes3d;
})(window.k4gPage);
