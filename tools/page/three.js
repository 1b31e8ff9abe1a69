// The 3-D view: the grid of one variable as an isosurface or a volume, cast by rays through a
// 3-D texture in WebGL2, the levels at their true heights; optionally a horizontal slice of a
// second variable in its colours.
"use strict";

(function (P) {
  const $ = P.$, state = P.state, view = P.view;
  const { formatG, nameAndUnits, table, colourOf, levelCoder, load } = P;
  // The view's settings, part of the state the fragment keeps.
  const s = (state.three = { surfaceVar: 0, threshold: null, render: "surface", sliceVar: -1, sliceLevel: 0,
    stretch: 50, azimuth: -0.6, elevation: 0.5, distance: 2.6 });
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
  // A slice on the box's bottom or top face lies where the ray leaves or enters the box: taken
  // within a rounding's reach of it, not left to chance pixel by pixel.
  float reach = 1e-4 * (tf - tn + 1.0);
  if (t >= tn - reach && t <= tf + reach) ts = clamp(t, tn, tf);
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
    const nr = P.meta.rows, nc = P.meta.columns, p = v.positions, nl = p.length;
    let wx = nc, wy = nr, km = false;
    if (P.meta.degrees) {
      const [north, , dlat, dlon] = P.meta.degrees;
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
    surface.addEventListener("change", () => { s.surfaceVar = Number(surface.value); s.threshold = null; update(); P.writeTexts(); });
    $("threshold").addEventListener("change", () => {
      const x = Number($("threshold").value);
      if ($("threshold").value.trim() !== "" && isFinite(x)) s.threshold = x;
      update(); P.writeTexts();
    });
    $("render").addEventListener("change", () => { s.render = $("render").value; update(); P.writeTexts(); });
    sliceVar.addEventListener("change", () => { s.sliceVar = Number(sliceVar.value); update(); P.writeTexts(); });
    $("slice-level").addEventListener("input", () => { s.sliceLevel = Number($("slice-level").value) - 1; update(); P.writeTexts(); });
    $("stretch").addEventListener("input", () => { s.stretch = Number($("stretch").value); update(); P.writeTexts(); });
    const canvas = $("gl");
    let drag = null;
    canvas.addEventListener("mousedown", (e) => { drag = { x: e.clientX, y: e.clientY }; e.preventDefault(); });
    window.addEventListener("mouseup", () => { if (drag) { drag = null; P.writeTexts(); } });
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
      P.writeTexts();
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
    $("slice-level").max = String(P.meta.vars[Math.max(s.sliceVar, 0)].levels.length);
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
    const v = P.meta.vars[vi], nr = P.meta.rows, nc = P.meta.columns, nl = v.levels.length;
    const codes = P.cached(vi, t), range = v.range, span = range[1] - range[0] || 1;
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
    const nr = P.meta.rows, nc = P.meta.columns, rgba = new Uint8Array(nr * nc * 4), c = [0, 0, 0];
    const codes = P.cached(vi, t), shading = P.shadingOf(vi, codes, l), decode = shading.valueOf(l);
    const range = (shown.sliceRange = shading.range);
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
    if (s.surfaceVar < 0) {
      $("three-readout").textContent = "No variable has levels: nothing to draw in 3-D.";
      return;
    }
    const ticket = ++pending, t = state.time, vi = s.surfaceVar;
    const v = P.meta.vars[vi];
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
      const sv = P.meta.vars[s.sliceVar];
      s.sliceLevel = Math.min(s.sliceLevel, sv.levels.length - 1);
      $("slice-level").max = String(sv.levels.length);
      $("slice-level").value = String(s.sliceLevel + 1);
      $("slice-text").textContent = sv.levels[s.sliceLevel];
      const sk = [s.sliceVar, t, s.sliceLevel, state.colours, state.cmap, state.low, state.high].join();
      if (shown.sliceKey !== sk) { uploadSlice(s.sliceVar, t, s.sliceLevel); shown.sliceKey = sk; }
    } else {
      $("slice-text").textContent = "";
    }
    render();
  }

  // The camera's projection of the box, whose extent for v it sets.
  function camera(v) {
    const ext = extent(v);
    box = ext.box;
    $("stretch-text").textContent = ext.factor !== null ? "\u00d7 " + formatG(ext.factor, 3) : "";
    const canvas = $("gl");
    const centre = [box[0] / 2, box[1] / 2, box[2] / 2];
    const eye = [centre[0] + s.distance * Math.cos(s.elevation) * Math.sin(s.azimuth),
      centre[1] - s.distance * Math.cos(s.elevation) * Math.cos(s.azimuth),
      centre[2] + s.distance * Math.sin(s.elevation)];
    return multiply(perspective(0.6, canvas.width / canvas.height, 0.05, 50), lookAt(eye, centre, [0, 0, 1]));
  }

  // Height of the slice in the box, 0 to box[2].
  function sliceHeight(v) {
    const nl = v.levels.length;
    if (s.sliceVar < 0 || nl < 2) return 0;
    const sp = P.meta.vars[s.sliceVar].positions, p = v.positions;
    const h = sp[Math.min(s.sliceLevel, sp.length - 1)];
    return Math.min(Math.max((h - p[0]) / (p[nl - 1] - p[0]), 0), 1) * box[2];
  }

  // The rays cast through the volume.
  function drawVolume(projection, v) {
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
    gl.uniform3f(u("cell"), box[0] / P.meta.columns, box[1] / P.meta.rows, box[2] / Math.max(nl - 1, 1));
    gl.uniform1i(u("hasSlice"), s.sliceVar >= 0 ? 1 : 0);
    gl.uniform1f(u("sliceZ"), sliceHeight(v));
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  // The box's edges.
  function drawEdges(projection) {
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
  }

  function render() {
    if (!gl || shown.key === null) return;
    const v = P.meta.vars[s.surfaceVar];
    const projection = camera(v), canvas = $("gl");
    gl.viewport(0, 0, canvas.width, canvas.height);
    drawVolume(projection, v);
    drawEdges(projection);
    gl.finish();
    const slice = s.sliceVar >= 0 ? { vi: s.sliceVar, range: shown.sliceRange } : null;
    P.drawAxes3d($("gl-axes"), projection, box, v, slice);
    $("three-readout").textContent = nameAndUnits(v) + (s.render === "volume" ? " above " : " at ") +
      formatG(s.threshold, 6) + (v.units ? " " + v.units : "") + ", step " + (state.time + 1) + ": " + P.meta.times[state.time] +
      ". Drag to turn, wheel to zoom.";
    view.three = { rendered: (view.three ? view.three.rendered : 0) + 1 };
  }

  // The settings as the fragment's named keys.
  function fragment() {
    const number = (vi) => (vi >= 0 ? P.meta.vars[vi].number : 0);
    const keys = [["surface", number(s.surfaceVar)]];
    if (s.threshold !== null) keys.push(["threshold", formatG(s.threshold, 9)]);
    keys.push(["render", s.render], ["slice", number(s.sliceVar)], ["slice-level", s.sliceLevel + 1],
      ["stretch", s.stretch], ["azimuth", s.azimuth.toFixed(3)], ["elevation", s.elevation.toFixed(3)],
      ["distance", s.distance.toFixed(3)]);
    return keys;
  }
  const hasLevels = (vi) => vi >= 0 && vi < P.meta.vars.length && P.meta.vars[vi].levels.length > 1;
  // The variable the 3-D view opens on: the one looked at when it has levels, else the first
  // that has; -1 when none has.
  function defaultSurface() {
    return hasLevels(state.var) ? state.var : P.meta.vars.findIndex((v) => v.levels.length > 1);
  }
  // The settings from the fragment's reader r; legacy, the value of "3d" in the positional form
  // of earlier pages ("1,0.5,surface,0,1,50,-0.6,0.5,2.6"), is read as such.
  function restore(r, legacy) {
    if (legacy.includes(",")) { restorePositional(legacy); return; }
    const surface = r.variable("surface");
    s.surfaceVar = surface !== null && hasLevels(surface) ? surface : defaultSurface();
    s.threshold = r.real("threshold");
    s.render = r.text("render") === "volume" ? "volume" : "surface";
    s.sliceVar = r.variable("slice") ?? -1;
    const sliceLevels = s.sliceVar >= 0 ? P.meta.vars[s.sliceVar].levels.length : 1;
    s.sliceLevel = r.index("slice-level", sliceLevels) ?? 0;
    s.stretch = Math.min(Math.max(r.real("stretch") ?? 50, 0), 100);
    s.azimuth = r.real("azimuth") ?? s.azimuth;
    s.elevation = Math.min(Math.max(r.real("elevation") ?? s.elevation, -1.5), 1.5);
    s.distance = Math.min(Math.max(r.real("distance") ?? s.distance, 0.8), 10);
  }
  function restorePositional(text) {
    const p = text.split(",");
    const num = (i, d) => (p[i] !== undefined && p[i] !== "" && isFinite(Number(p[i])) ? Number(p[i]) : d);
    const surface = Math.min(Math.max(Math.trunc(num(0, 1)) - 1, 0), P.meta.vars.length - 1);
    s.surfaceVar = hasLevels(surface) ? surface : defaultSurface();
    s.threshold = p[1] !== undefined && p[1] !== "" && isFinite(Number(p[1])) ? Number(p[1]) : null;
    s.render = p[2] === "volume" ? "volume" : "surface";
    s.sliceVar = Math.min(Math.max(Math.trunc(num(3, 0)) - 1, -1), P.meta.vars.length - 1);
    s.sliceLevel = Math.max(Math.trunc(num(4, 1)) - 1, 0);
    s.stretch = Math.min(Math.max(num(5, 50), 0), 100);
    s.azimuth = num(6, s.azimuth); s.elevation = Math.min(Math.max(num(7, s.elevation), -1.5), 1.5);
    s.distance = Math.min(Math.max(num(8, s.distance), 0.8), 10);
  }
  P.three = { setup, open, update, fragment, restore, defaultSurface, settings: s };
  view.three3d = P.three;
})(window.k4gPage);
