// The symbols of "grid" mode as pixels: each symbol is drawn once at the cell size on a small
// surface and read back as ink coverage, then blended over the assembled cells where drawing the
// cells one after the other would have put it.
import { type ChartView, RENDER, symbolFont } from './chart';
import type { SurfaceMaker } from './surface';

export interface Glyph {
  /** Offsets (from the cell's centre, or its top-left pixel for a spill) and coverage (0–255) of every inked pixel. */
  dx: Int16Array;
  dy: Int16Array;
  cover: Uint8Array;
}

/**
 * The part of a symbol outside its cell, with the cell each pixel falls in (relative to its own)
 * and whether that cell is drawn after it (right of it, or in a row below).
 */
export interface Spill extends Glyph {
  cellDx: Int8Array;
  cellDy: Int8Array;
  later: Uint8Array;
}

const INK: readonly number[] = [0x1e, 0x14, 0x0a];

export function glyph(make: SurfaceMaker, symbol: string, s: number, ratio: number): Glyph | null {
  const font = Math.max(9, 0.78 * s) * ratio;
  const size = Math.ceil(font * 2) + 2;
  const surface = make(size, size);
  if (!surface) return null;
  surface.setTransform(1, 0, 0, 1, 0, 0);
  surface.clearRect(0, 0, size, size);
  surface.setTransform(ratio, 0, 0, ratio, 0, 0);
  surface.fillStyle = RENDER.ink;
  surface.font = symbolFont(s);
  surface.textAlign = 'center';
  surface.textBaseline = 'middle';
  surface.fillText(symbol, Math.floor(size / 2) / ratio, Math.floor(size / 2) / ratio);
  const data = surface.getImageData(0, 0, size, size).data;
  const dx: number[] = [];
  const dy: number[] = [];
  const cover: number[] = [];
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const a = data[(y * size + x) * 4 + 3];
      if (a === 0) continue;
      dx.push(x - Math.floor(size / 2));
      dy.push(y - Math.floor(size / 2));
      cover.push(a);
    }
  }
  return { dx: Int16Array.from(dx), dy: Int16Array.from(dy), cover: Uint8Array.from(cover) };
}

/**
 * A tinted cell with the part of its symbol inside it, at a whole number t of pixels per cell, and
 * the symbol's pixels that fall outside the cell (offsets from the cell's top-left corner).
 */
export function bakedTile(fill: number, g: Glyph, t: number, alpha: number): { tile: Uint32Array; spill: Spill } {
  const ox = Math.round(0.5 * t);
  const oy = Math.round(0.54 * t);
  const tile = new Uint32Array(t * t).fill(fill);
  const a = Math.round(alpha * 256);
  const dx: number[] = [];
  const dy: number[] = [];
  const cover: number[] = [];
  for (let k = 0; k < g.dx.length; k++) {
    const x = ox + g.dx[k];
    const y = oy + g.dy[k];
    if (x >= 0 && y >= 0 && x < t && y < t) {
      tile[y * t + x] = blendInk(tile[y * t + x], (g.cover[k] * a + 128) >> 8);
    } else {
      dx.push(x);
      dy.push(y);
      cover.push(g.cover[k]);
    }
  }
  const cellDx = Int8Array.from(dx, (v) => Math.floor(v / t));
  const cellDy = Int8Array.from(dy, (v) => Math.floor(v / t));
  return {
    tile,
    spill: {
      dx: Int16Array.from(dx),
      dy: Int16Array.from(dy),
      cover: Uint8Array.from(cover),
      cellDx,
      cellDy,
      later: Uint8Array.from(cellDy, (cy, k) => (cy > 0 || (cy === 0 && cellDx[k] > 0) ? 1 : 0)),
    },
  };
}

/** Ink of coverage c (0–256) over an opaque pixel. */
export function blendInk(d: number, c: number): number {
  const rest = 256 - c;
  const r = (INK[0] * c + (d & 0xff) * rest) >> 8;
  const g = (INK[1] * c + ((d >>> 8) & 0xff) * rest) >> 8;
  const b = (INK[2] * c + ((d >>> 16) & 0xff) * rest) >> 8;
  return (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
}

/** A rectangle of cells: columns x0..x1 − 1 and rows y0..y1 − 1. */
export interface CellRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** Where a band of pixels lies: `width` × `height` pixels from the chart's device pixel (`left`, `top`). */
export interface Band {
  buf: Uint32Array;
  width: number;
  height: number;
  left: number;
  top: number;
}

/**
 * Grid lines already put into the band: the chart's device rows and columns they cross (1), the
 * tiles the cells had before them (by thread; `background` for an empty cell) and `lined`, which
 * puts them over a pixel.
 */
export interface UnderLines {
  onRow: Uint8Array;
  onColumn: Uint8Array;
  plain: Array<Uint32Array | null>;
  background: number;
  lined(v: number, x: number, y: number): number;
}

/**
 * Symbols of the cells in `from` (each glyph offset from its cell's centre), blended over a band's
 * opaque pixels. As when cells are drawn one after the other, a symbol shows over the cells drawn
 * before its own (left, above) and over empty ones, and a later stitched cell covers it. `alphas`
 * holds each thread's alpha in 256ths.
 */
export function drawGlyphs(
  band: Band,
  view: ChartView,
  t: number,
  columns: number,
  glyphs: Array<Glyph | null>,
  alphas: Int32Array,
  from: CellRect,
): void {
  const { buf, width: bufW, height: bandH, left, top } = band;
  const p = view.pattern;
  const n = glyphs.length;
  const lastColumn = Math.min(from.x1, columns);
  for (let y = from.y0; y < from.y1; y++) {
    const oy = Math.round((y + 0.54) * t) - top;
    for (let x = from.x0; x < lastColumn; x++) {
      const v = p.cells[y * p.width + x];
      if (v === undefined || v < 0 || v >= n) continue;
      const g = glyphs[v];
      if (!g || g.dx.length === 0) continue;
      const a = alphas[v];
      const ox = Math.round((x + 0.5) * t) - left;
      for (let k = 0; k < g.dx.length; k++) {
        const py = oy + g.dy[k];
        const px = ox + g.dx[k];
        if (py < 0 || py >= bandH || px < 0 || px >= bufW) continue;
        const cx = Math.floor((px + left) / t);
        const cy = Math.floor((py + top) / t);
        if ((cy > y || (cy === y && cx > x)) && stitched(p, columns, n, cx, cy)) continue;
        const at = py * bufW + px;
        buf[at] = blendInk(buf[at], (g.cover[k] * a + 128) >> 8);
      }
    }
  }
}

/** Whether the cell (cx, cy) is drawn: within the chart and the needle's columns, with a thread of the palette's n. */
function stitched(p: ChartView['pattern'], columns: number, n: number, cx: number, cy: number): boolean {
  if (cx < 0 || cy < 0 || cx >= columns || cy >= p.height) return false;
  const v = p.cells[cy * p.width + cx];
  return v !== undefined && v >= 0 && v < n;
}

/** The spills of a palette's symbols laid out for bands `width` pixels wide. */
export interface SpillPlan {
  spills: Array<Spill | null>;
  /** Each spill's pixels as offsets within a band from its cell's top-left pixel. */
  offsets: Array<Int32Array | null>;
  /** How far each reaches: least and most x, least and most y. */
  reach: Array<[number, number, number, number] | null>;
}

export function planSpills(spills: Array<Spill | null>, width: number): SpillPlan {
  return {
    spills,
    offsets: spills.map((g) => (g ? Int32Array.from(g.dx, (dx, k) => g.dy[k] * width + dx) : null)),
    reach: spills.map((g) =>
      g && g.dx.length ? [Math.min(...g.dx), Math.max(...g.dx), Math.min(...g.dy), Math.max(...g.dy)] : null,
    ),
  };
}

/**
 * The parts of the symbols of the cells in `from` outside their cells, at a whole number t of
 * pixels per cell, blended as `drawGlyphs` blends whole symbols (the parts inside are in the
 * cells' tiles). With `lines`, ink that falls on the grid's lines goes under them.
 */
export function drawSpills(
  band: Band,
  view: ChartView,
  t: number,
  columns: number,
  plan: SpillPlan,
  alphas: Int32Array,
  from: CellRect,
  lines: UnderLines | null,
) {
  const { buf, width: bufW, height: bandH, left, top } = band;
  const p = view.pattern;
  const cells = p.cells;
  const { spills: glyphs, offsets, reach } = plan;
  const n = glyphs.length;
  // Pixels under lines get their ink before the lines: they hold what they held before the lines
  // while ink is blended in, and get the lines back at the end.
  const under: number[] = [];
  const touched = lines ? touchMarks(bufW * bandH) : null;
  const onRow = lines?.onRow ?? new Uint8Array(0);
  const onColumn = lines?.onColumn ?? new Uint8Array(0);
  const lastColumn = Math.min(from.x1, columns);
  for (let y = from.y0; y < from.y1; y++) {
    const oy = y * t - top;
    const row = y * p.width;
    for (let x = from.x0; x < lastColumn; x++) {
      const v = cells[row + x];
      if (!(v >= 0 && v < n)) continue;
      const g = glyphs[v];
      const r = reach[v];
      if (!g || !r) continue;
      const a = alphas[v];
      const ox = x * t - left;
      const inside = ox + r[0] >= 0 && ox + r[1] < bufW && oy + r[2] >= 0 && oy + r[3] < bandH;
      const off = offsets[v] as Int32Array;
      const base = oy * bufW + ox;
      for (let k = 0; k < off.length; k++) {
        if (!inside) {
          const py = oy + g.dy[k];
          const px = ox + g.dx[k];
          if (py < 0 || py >= bandH || px < 0 || px >= bufW) continue;
        }
        if (g.later[k] && stitched(p, columns, n, x + g.cellDx[k], y + g.cellDy[k])) continue;
        const at = base + off[k];
        const c = a === 256 ? g.cover[k] : (g.cover[k] * a + 128) >> 8;
        if (touched && lines && (onRow[oy + g.dy[k] + top] || onColumn[ox + g.dx[k] + left]) && !touched[at]) {
          // What the pixel held before its lines: its cell's plain tile there.
          touched[at] = 1;
          under.push(at);
          const cx = x + g.cellDx[k];
          const cy = y + g.cellDy[k];
          const u = stitched(p, columns, n, cx, cy) ? cells[cy * p.width + cx] : -1;
          const tl = u >= 0 ? lines.plain[u] : null;
          buf[at] = tl ? tl[(g.dy[k] - g.cellDy[k] * t) * t + g.dx[k] - g.cellDx[k] * t] : lines.background;
        }
        buf[at] = blendInk(buf[at], c);
      }
    }
  }
  if (lines && touched) {
    for (const at of under) {
      buf[at] = lines.lined(buf[at], (at % bufW) + left, Math.floor(at / bufW) + top);
      touched[at] = 0;
    }
  }
}

// One mark per pixel of the largest band seen, all clear between uses.
let marks = new Uint8Array(0);

function touchMarks(size: number): Uint8Array {
  if (marks.length < size) marks = new Uint8Array(size);
  return marks;
}
