// The thin and the tenth lines of the counting grid put straight into the pixels of a band, instead
// of stroked on the canvas afterwards. Stroking a line of one colour over an opaque pixel changes
// each colour channel by a function of that channel alone, fixed by the pixel's place across the
// line (how much of it the line covers, and whether a crossing line covers it too). So the lines
// are stroked once over every grey level on a small surface and read back, and those tables then
// give, pixel for pixel, what the canvas's own strokes would have made of the chart.
import { gridRule } from './chart';
import type { SurfaceMaker } from './surface';

/**
 * What one stroke of lines does to a pixel, per channel: a table of 768 entries (red, green and
 * blue at 256 each, already shifted into place) for each place across a line.
 */
interface Pass {
  /** Device offset of the first place from a line's first device pixel. */
  lo: number;
  places: number;
  /** Pixels on a vertical line only, on a horizontal line only, and where two cross (row × column). */
  vertical: Uint32Array[];
  horizontal: Uint32Array[];
  crossing: Uint32Array[];
}

interface GridPasses {
  thin: Pass;
  /** Null where the tenth lines are too wide for a small drawing. */
  tenth: Pass | null;
}

const LEVELS = 16; // 16 × 16 bands, one grey level each
/** Largest side of the drawing that finds a pass's tables. */
const MAX_PROBE = 768;

function probe(make: SurfaceMaker, ratio: number, kind: 'thin' | 'tenth', s: number): Pass | null {
  const { style, width } = gridRule(kind, s);
  const n = ratio;
  // The device pixels a line at CSS x + 0.5 can touch, from its first device pixel n·x; one more each side.
  const lo = Math.floor(n / 2 - (n * width) / 2) - 1;
  const hi = Math.ceil(n / 2 + (n * width) / 2);
  const x0 = Math.ceil(-lo / n) + 1;
  const band = x0 + Math.ceil((hi + 1) / n) + 2;
  const bandPx = band * n;
  const size = LEVELS * bandPx;
  if (size > MAX_PROBE) return null;
  const surface = make(size, size);
  if (!surface) return null;
  surface.setTransform(1, 0, 0, 1, 0, 0);
  surface.globalAlpha = 1;
  for (let m = 0; m < 256; m++) {
    surface.fillStyle = `rgb(${m},${m},${m})`;
    surface.fillRect((m % LEVELS) * bandPx, Math.floor(m / LEVELS) * bandPx, bandPx, bandPx);
  }
  surface.setTransform(n, 0, 0, n, 0, 0);
  surface.lineCap = 'butt';
  surface.strokeStyle = style;
  surface.lineWidth = width;
  surface.beginPath();
  for (let b = 0; b < LEVELS; b++) {
    surface.moveTo(b * band + x0 + 0.5, 0);
    surface.lineTo(b * band + x0 + 0.5, LEVELS * band);
    surface.moveTo(0, b * band + x0 + 0.5);
    surface.lineTo(LEVELS * band, b * band + x0 + 0.5);
  }
  surface.stroke();
  const data = surface.getImageData(0, 0, size, size).data;

  const base = x0 * n + lo;
  const places = hi - lo + 1;
  const table = (x: number, y: number): Uint32Array | null => {
    const t = new Uint32Array(768);
    for (let m = 0; m < 256; m++) {
      const at = ((Math.floor(m / LEVELS) * bandPx + y) * size + (m % LEVELS) * bandPx + x) * 4;
      if (data[at + 3] !== 255) return null;
      t[m] = data[at];
      t[256 + m] = data[at + 1] << 8;
      t[512 + m] = data[at + 2] << 16;
    }
    return t;
  };
  // The corner of each band is untouched: its grey must read back as drawn.
  const ground = table(bandPx - 1, bandPx - 1);
  if (!ground || ground.some((v, i) => v !== (i % 256) << (8 * Math.floor(i / 256)))) return null;
  const vertical: Uint32Array[] = [];
  const horizontal: Uint32Array[] = [];
  const crossing: Uint32Array[] = [];
  for (let i = 0; i < places; i++) {
    const v = table(base + i, bandPx - 1);
    const h = table(bandPx - 1, base + i);
    if (!v || !h) return null;
    vertical.push(v);
    horizontal.push(h);
  }
  for (let i = 0; i < places; i++) {
    for (let j = 0; j < places; j++) {
      const c = table(base + j, base + i);
      if (!c) return null;
      crossing.push(c);
    }
  }
  return trim({ lo, places, vertical, horizontal, crossing });
}

const identity = (t: Uint32Array) => t.every((v, i) => v === (i % 256) << (8 * Math.floor(i / 256)));
const same = (a: Uint32Array, b: Uint32Array) => a.every((v, i) => v === b[i]);

/** Drops the places at either side that no line changes. */
function trim(p: Pass): Pass | null {
  const idle = (i: number) => {
    if (!identity(p.vertical[i]) || !identity(p.horizontal[i])) return false;
    for (let j = 0; j < p.places; j++) {
      if (!same(p.crossing[i * p.places + j], p.vertical[j]) || !same(p.crossing[j * p.places + i], p.horizontal[j]))
        return false;
    }
    return true;
  };
  let a = 0;
  let b = p.places - 1;
  while (a <= b && idle(a)) a++;
  while (b >= a && idle(b)) b--;
  // A line that reaches the edge of its drawing was not measured whole.
  if (a === 0 || b === p.places - 1 || a > b) return null;
  const places = b - a + 1;
  const crossing: Uint32Array[] = [];
  for (let i = a; i <= b; i++) for (let j = a; j <= b; j++) crossing.push(p.crossing[i * p.places + j]);
  return {
    lo: p.lo + a,
    places,
    vertical: p.vertical.slice(a, b + 1),
    horizontal: p.horizontal.slice(a, b + 1),
    crossing,
  };
}

const passes = new Map<string, GridPasses | null>();

/** The tables of the grid's strokes at a cell size and scale, or null where they cannot be had. */
function gridPasses(make: SurfaceMaker, s: number, ratio: number): GridPasses | null {
  // The lines keep out of their neighbours' reach only from 2 px cells on, and a line's place
  // across the device pixels repeats only at a whole-number scale.
  if (s < 2 || !Number.isInteger(ratio) || ratio < 1 || ratio > 4) return null;
  const key = `${s}|${ratio}`;
  if (!passes.has(key)) {
    if (passes.size > 16) passes.clear();
    const thin = probe(make, ratio, 'thin', s);
    passes.set(key, thin ? { thin, tenth: probe(make, ratio, 'tenth', s) } : null);
  }
  return passes.get(key) ?? null;
}

/** Where the lines of one pass fall on the chart's device pixels: the place of every row and column, −1 off the lines. */
interface Placement {
  rows: Int8Array;
  columns: Int8Array;
}

/** The rows and columns of a pass's lines (boundaries 0..count by `step`); null when two lines would share pixels. */
function placeLines(p: Pass, step: number, w: number, h: number, s: number, ratio: number): Placement | null {
  const axis = (count: number): Int8Array | null => {
    const out = new Int8Array(Math.round(count * s * ratio)).fill(-1);
    for (let k = 0; k <= count; k += step) {
      const first = ratio * Math.round(k * s) + p.lo;
      for (let i = 0; i < p.places; i++) {
        const d = first + i;
        if (d < 0 || d >= out.length) continue;
        if (out[d] !== -1) return null;
        out[d] = i;
      }
    }
    return out;
  };
  const rows = axis(h);
  const columns = axis(w);
  return rows && columns ? { rows, columns } : null;
}

const look = (t: Uint32Array, v: number) =>
  (t[v & 255] | t[256 + ((v >>> 8) & 255)] | t[512 + ((v >>> 16) & 255)] | 0xff000000) >>> 0;

function applyAt(p: Pass, pl: Placement, v: number, x: number, y: number): number {
  const r = pl.rows[y];
  const c = pl.columns[x];
  if (r >= 0) return look(c >= 0 ? p.crossing[r * p.places + c] : p.horizontal[r], v);
  return c >= 0 ? look(p.vertical[c], v) : v;
}

/**
 * The thin and tenth lines of a chart drawn at a whole number t of device pixels per cell, ready
 * to be put into the cells: each cell's pixels meet the lines the same way as those of every cell
 * of the same kind (its column's kind by its place among the tenth lines, likewise its row's).
 */
export interface GridBake {
  t: number;
  /** Device rows and columns that some line crosses. */
  onRow: Uint8Array;
  onColumn: Uint8Array;
  columnKind: Int16Array;
  rowKind: Int16Array;
  columnKinds: number;
  /** A cell column and row of each kind. */
  columnOf: number[];
  rowOf: number[];
  thin: Pass;
  tenth: Pass;
  thinAt: Placement;
  tenthAt: Placement;
}

let lastBake: { key: string; bake: GridBake | null } | null = null;

/** The grid's lines of a w × h chart of whole s px cells at a whole-number ratio, or null where they are stroked. */
export function gridBake(make: SurfaceMaker, w: number, h: number, s: number, ratio: number): GridBake | null {
  if (!Number.isInteger(s)) return null;
  const key = `${w}|${h}|${s}|${ratio}`;
  if (lastBake?.key !== key) lastBake = { key, bake: makeBake(make, w, h, s, ratio) };
  return lastBake.bake;
}

function makeBake(make: SurfaceMaker, w: number, h: number, s: number, ratio: number): GridBake | null {
  const passes = gridPasses(make, s, ratio);
  if (!passes?.tenth) return null;
  const thinAt = placeLines(passes.thin, 1, w, h, s, ratio);
  const tenthAt = placeLines(passes.tenth, 10, w, h, s, ratio);
  if (!thinAt || !tenthAt) return null;
  const t = s * ratio;
  const on = (a: Int8Array, b: Int8Array) => Uint8Array.from(a, (v, i) => (v >= 0 || b[i] >= 0 ? 1 : 0));
  const kinds = (count: number, thin: Int8Array, tenth: Int8Array) => {
    const kind = new Int16Array(count);
    const of: number[] = [];
    const seen = new Map<string, number>();
    for (let c = 0; c < count; c++) {
      let sig = '';
      for (let i = c * t; i < (c + 1) * t; i++) sig += `${thin[i]},${tenth[i]};`;
      let k = seen.get(sig);
      if (k === undefined) {
        seen.set(sig, (k = of.length));
        of.push(c);
      }
      kind[c] = k;
    }
    return { kind, of };
  };
  const cols = kinds(w, thinAt.columns, tenthAt.columns);
  const rows = kinds(h, thinAt.rows, tenthAt.rows);
  return {
    t,
    onRow: on(thinAt.rows, tenthAt.rows),
    onColumn: on(thinAt.columns, tenthAt.columns),
    columnKind: cols.kind,
    rowKind: rows.kind,
    columnKinds: cols.of.length,
    columnOf: cols.of,
    rowOf: rows.of,
    thin: passes.thin,
    tenth: passes.tenth,
    thinAt,
    tenthAt,
  };
}

/** A pixel of the chart's device pixel (x, y) after the thin and then the tenth lines are stroked over it. */
export function lined(g: GridBake, v: number, x: number, y: number): number {
  return applyAt(g.tenth, g.tenthAt, applyAt(g.thin, g.thinAt, v, x, y), x, y);
}

/** A cell's tile (t × t) with the lines that cross a cell of that kind (`kind` = row kind × column kinds + column kind). */
export function linedTile(g: GridBake, tile: Uint32Array, kind: number): Uint32Array {
  const { t } = g;
  const x0 = g.columnOf[kind % g.columnKinds] * t;
  const y0 = g.rowOf[Math.floor(kind / g.columnKinds)] * t;
  const out = new Uint32Array(tile);
  for (let y = 0; y < t; y++) {
    if (!g.onRow[y0 + y]) {
      for (let x = 0; x < t; x++) if (g.onColumn[x0 + x]) out[y * t + x] = lined(g, tile[y * t + x], x0 + x, y0 + y);
    } else {
      for (let x = 0; x < t; x++) out[y * t + x] = lined(g, tile[y * t + x], x0 + x, y0 + y);
    }
  }
  return out;
}
