// The fast way to draw a chart: every distinct cell look (a thread's cross at one alpha, a tinted
// cell, a symbol) is drawn once with the reference drawing on a small surface, and the chart's
// pixels are then assembled in a buffer and put on the canvas band by band. A 240 × 240 chart takes
// a few milliseconds this way, where stroking every leg of every stitch takes hundreds.
import { type ChartContext, type ChartView, RENDER, columnsDrawn, drawCell, drawGrid, symbolFont } from './chart';
import { pageContext } from './surface';

export interface PixelBlock {
  readonly width: number;
  readonly height: number;
  readonly data: Uint8ClampedArray;
}

/** A canvas context that also takes pixels. */
export interface PixelContext extends ChartContext {
  createImageData(w: number, h: number): PixelBlock;
  putImageData(block: PixelBlock, x: number, y: number): void;
  save?(): void;
  restore?(): void;
  clip?(): void;
}

/** A small drawing surface whose pixels can be read back. */
export interface Surface extends ChartContext {
  getImageData(x: number, y: number, w: number, h: number): PixelBlock;
}

export type SurfaceMaker = (w: number, h: number) => Surface | null;

// The last surface made for each size: the looks of a chart are drawn one after the other, each
// cleared first, so that a new cell size makes a surface or two instead of one per thread.
const surfaces = new Map<string, Surface | null>();

/** Surfaces of the page. */
export const pageSurface: SurfaceMaker = (w, h) => {
  const key = `${w}x${h}`;
  if (!surfaces.has(key)) {
    if (surfaces.size > 8) surfaces.clear();
    surfaces.set(key, pageContext(w, h));
  }
  return surfaces.get(key) ?? null;
};

// Little-endian RGBA as one 32-bit word, as every browser lays out image data.
const word = (r: number, g: number, b: number, a: number) => ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
const PAPER: readonly number[] = [0xfb, 0xf6, 0xe9];
const INK: readonly number[] = [0x1e, 0x14, 0x0a];
const BAND_PIXELS = 4_000_000;

/** The pixel edges of n cells of size t: edge i at round(i·t), the last at `total`. */
function edges(n: number, t: number, total: number): Int32Array {
  const e = new Int32Array(n + 1);
  for (let i = 0; i <= n; i++) e[i] = Math.min(total, Math.round(i * t));
  e[n] = total;
  return e;
}

interface Glyph {
  /** Offsets from the cell's centre and coverage (0–255) of every inked pixel. */
  dx: Int16Array;
  dy: Int16Array;
  cover: Uint8Array;
}

// Looks drawn once, kept while the cell size and scale stay the same.
const looks = new Map<string, Uint32Array | Glyph | null>();
const bakes = new Map<string, { tile: Uint32Array; spill: Glyph }>();
let looksScale = '';

function cachedBake(key: string, make: () => { tile: Uint32Array; spill: Glyph }) {
  let hit = bakes.get(key);
  if (!hit) bakes.set(key, (hit = make()));
  return hit;
}

function cached<T extends Uint32Array | Glyph | null>(key: string, make: () => T): T {
  if (!looks.has(key)) looks.set(key, make());
  return looks.get(key) as T;
}

function crossTile(make: SurfaceMaker, size: number, s: number, ratio: number, rgb: readonly number[], alpha: number, washed: boolean): Uint32Array | null {
  const surface = make(size, size);
  if (!surface) return null;
  surface.setTransform(ratio, 0, 0, ratio, 0, 0);
  surface.clearRect(0, 0, size, size);
  drawCell(surface, 'realistic', 0, 0, s, { rgb, symbol: '' }, alpha, washed);
  return new Uint32Array(surface.getImageData(0, 0, size, size).data.slice().buffer);
}

function glyph(make: SurfaceMaker, symbol: string, s: number, ratio: number): Glyph | null {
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
function bakedTile(fill: number, g: Glyph, t: number, alpha: number): { tile: Uint32Array; spill: Glyph } {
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
  return { tile, spill: { dx: Int16Array.from(dx), dy: Int16Array.from(dy), cover: Uint8Array.from(cover) } };
}

/** Ink of coverage c (0–256) over an opaque pixel. */
function blendInk(d: number, c: number): number {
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

/**
 * Where a drawing goes: the cells to draw and the device pixel of the whole chart that the
 * canvas's top-left corner shows (a canvas may show only part of the chart).
 */
export interface DrawArea {
  cells: CellRect;
  origin: { x: number; y: number };
}

/**
 * Draws the chart on a backing store; `backing` is the device size of the whole chart. With an
 * area only those cells are drawn (everything in their rectangle is drawn again, also the
 * symbols that spill in from neighbours and the grid), at their place relative to the area's
 * origin: the pixels come out as a drawing of the whole chart would make them there. Answers
 * false, having drawn nothing, when no surface can be made; the caller then draws the reference way.
 */
export function drawChartTiled(
  ctx: PixelContext,
  view: ChartView,
  ratio: number,
  backing: { width: number; height: number },
  make: SurfaceMaker = pageSurface,
  area?: DrawArea,
): boolean {
  const p = view.pattern;
  const s = view.cellPx;
  const t = s * ratio;
  const scale = `${s}|${ratio}`;
  if (scale !== looksScale) {
    looks.clear();
    bakes.clear();
    looksScale = scale;
  }
  const { width: bw, height: bh } = backing;
  const xs = edges(p.width, t, bw);
  const ys = edges(p.height, t, bh);
  const columns = columnsDrawn(p.width, view.needleProgress);
  const grid = view.mode === 'grid';
  const tile = Math.ceil(t);
  const alphaOf = (i: number) => (view.highlightIdx !== null && view.highlightIdx !== i ? RENDER.dimAlpha : 1);
  const region = clipRect(area?.cells ?? { x0: 0, y0: 0, x1: p.width, y1: p.height }, p.width, p.height);
  const origin = area?.origin ?? { x: 0, y: 0 };
  if (region.x1 <= region.x0 || region.y1 <= region.y0) return true;

  // One look per palette entry.
  const n = p.palette.length;
  const fills = new Uint32Array(n);
  let spillFromCorner = false;
  const tiles: Array<Uint32Array | null> = new Array(n).fill(null);
  const glyphs: Array<Glyph | null> = new Array(n).fill(null);
  for (let i = 0; i < n; i++) {
    const { rgb, symbol } = p.palette[i];
    const a = alphaOf(i);
    if (view.mode === 'original') {
      fills[i] = word(rgb[0], rgb[1], rgb[2], Math.round(255 * a));
    } else if (grid) {
      const f = 0.42 * a;
      fills[i] = word(...([0, 1, 2].map((c) => Math.round(PAPER[c] * (1 - f) + rgb[c] * f)) as [number, number, number]), 255);
      const g = cached(`g|${symbol}`, () => glyph(make, symbol, s, ratio));
      if (!g) return false;
      // At a whole number of pixels per cell a symbol sits at the same place in every cell: its
      // part inside the cell is baked into the cell's tile and only what spills over is blended.
      if (Number.isInteger(t)) {
        const baked = cachedBake(`t|${fills[i]}|${symbol}|${a}`, () => bakedTile(fills[i], g, t, a));
        tiles[i] = baked.tile;
        glyphs[i] = baked.spill;
        spillFromCorner = true;
      } else {
        glyphs[i] = g;
      }
    } else {
      const washed = view.highlightIdx === i;
      tiles[i] = cached(`c|${rgb.join(',')}|${a}|${washed}`, () => crossTile(make, tile, s, ratio, rgb, a, washed));
      if (!tiles[i]) return false;
    }
  }

  const background = grid ? word(PAPER[0], PAPER[1], PAPER[2], 255) : 0;
  const left = xs[region.x0];
  const bufW = xs[region.x1] - left;
  if (bufW <= 0) return true;
  const lastColumn = Math.min(region.x1, columns);
  const rowsPerBand = Math.max(1, Math.floor(BAND_PIXELS / Math.max(1, bufW * Math.max(1, tile))));
  let block: PixelBlock | null = null;
  for (let r0 = region.y0; r0 < region.y1; r0 += rowsPerBand) {
    const r1 = Math.min(region.y1, r0 + rowsPerBand);
    const top = ys[r0];
    const bandH = ys[r1] - top;
    if (bandH <= 0) continue;
    if (!block || block.height !== bandH || block.width !== bufW) block = reusableBlock(ctx, bufW, bandH);
    const buf = new Uint32Array(block.data.buffer, block.data.byteOffset, bufW * bandH);
    buf.fill(background);
    for (let y = r0; y < r1; y++) {
      const py0 = ys[y] - top;
      const py1 = ys[y + 1] - top;
      for (let x = region.x0; x < lastColumn; x++) {
        const v = p.cells[y * p.width + x];
        if (v === undefined || v < 0 || v >= n) continue;
        const px0 = xs[x] - left;
        const px1 = xs[x + 1] - left;
        const tl = tiles[v];
        if (tl) {
          for (let py = py0, ty = 0; py < py1; py++, ty++) {
            const row = py * bufW;
            const trow = ty * tile;
            for (let px = px0, tx = 0; px < px1; px++, tx++) buf[row + px] = tl[trow + tx];
          }
        } else {
          const f = fills[v];
          for (let py = py0; py < py1; py++) {
            const row = py * bufW;
            for (let px = px0; px < px1; px++) buf[row + px] = f;
          }
        }
      }
    }
    if (grid) {
      const from = { x0: Math.max(0, region.x0 - 1), y0: Math.max(0, r0 - 1), x1: Math.min(p.width, region.x1 + 1), y1: Math.min(p.height, r1 + 1) };
      drawGlyphs(buf, bufW, left, top, bandH, view, t, columns, glyphs, alphaOf, spillFromCorner, from);
    }
    ctx.putImageData(block, left - origin.x, top - origin.y);
  }
  if (grid) {
    // The grid over the cells drawn, and nowhere else.
    ctx.save?.();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(left - origin.x, ys[region.y0] - origin.y, bufW, ys[region.y1] - ys[region.y0]);
    ctx.clip?.();
    ctx.setTransform(ratio, 0, 0, ratio, -origin.x, -origin.y);
    drawGrid(ctx, p.width, p.height, s, region);
    ctx.restore?.();
  }
  return true;
}

function clipRect(r: CellRect, w: number, h: number): CellRect {
  const c = (v: number, hi: number) => Math.min(hi, Math.max(0, Math.floor(v)));
  return { x0: c(r.x0, w), y0: c(r.y0, h), x1: c(r.x1, w), y1: c(r.y1, h) };
}

// The pixel buffer of the last size drawn, reused by the next redraw instead of allocated again.
let spare: PixelBlock | null = null;

function reusableBlock(ctx: PixelContext, w: number, h: number): PixelBlock {
  if (!spare || spare.width !== w || spare.height !== h) spare = ctx.createImageData(w, h);
  return spare;
}

/**
 * Symbols (or the parts of them outside their cells) of the cells in `from`, blended over a
 * band's opaque pixels (the band starts at device pixel `left`, `top` of the chart). As when cells
 * are drawn one after the other, a symbol shows over the cells drawn before its own (left, above)
 * and over empty ones, and a later stitched cell covers it.
 */
function drawGlyphs(
  buf: Uint32Array,
  bufW: number,
  left: number,
  top: number,
  bandH: number,
  view: ChartView,
  t: number,
  columns: number,
  glyphs: Array<Glyph | null>,
  alphaOf: (i: number) => number,
  fromCorner: boolean,
  from: CellRect,
) {
  const p = view.pattern;
  const n = glyphs.length;
  const drawn = (cx: number, cy: number) => {
    if (cx < 0 || cy < 0 || cx >= columns || cy >= p.height) return false;
    const v = p.cells[cy * p.width + cx];
    return v !== undefined && v >= 0 && v < n;
  };
  const lastColumn = Math.min(from.x1, columns);
  for (let y = from.y0; y < from.y1; y++) {
    const oy = fromCorner ? Math.round(y * t) - top : Math.round((y + 0.54) * t) - top;
    for (let x = from.x0; x < lastColumn; x++) {
      const v = p.cells[y * p.width + x];
      if (v === undefined || v < 0 || v >= n) continue;
      const g = glyphs[v];
      if (!g || g.dx.length === 0) continue;
      const a = Math.round(alphaOf(v) * 256);
      const ox = (fromCorner ? Math.round(x * t) : Math.round((x + 0.5) * t)) - left;
      for (let k = 0; k < g.dx.length; k++) {
        const py = oy + g.dy[k];
        const px = ox + g.dx[k];
        if (py < 0 || py >= bandH || px < 0 || px >= bufW) continue;
        const cx = Math.floor((px + left) / t);
        const cy = Math.floor((py + top) / t);
        const later = cy > y || (cy === y && cx > x);
        if (later && drawn(cx, cy)) continue;
        const at = py * bufW + px;
        buf[at] = blendInk(buf[at], (g.cover[k] * a + 128) >> 8);
      }
    }
  }
}
