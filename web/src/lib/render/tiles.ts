// The fast way to draw a chart: every distinct cell look (a thread's cross at one alpha, a tinted
// cell, a symbol) is drawn once with the reference drawing on a small surface, and the chart's
// pixels are then assembled in a buffer and put on the canvas band by band. A 240 × 240 chart takes
// a few milliseconds this way, where stroking every leg of every stitch takes hundreds. In "grid"
// mode at whole-pixel cells the grid's thin and tenth lines go into the cells' tiles as well.
import { type ChartContext, type ChartView, RENDER, columnsDrawn, drawGrid, drawGridFrame } from './chart';
import { type Band, type CellRect, type Spill, drawGlyphs, drawSpills, planSpills } from './glyphs';
import { gridBake, lined } from './gridLines';
import { type LinedCells, type PaletteLooks, PAPER_WORD, flatTile, linedCells, paletteLooks, useScale } from './looks';
import { type PixelBlock, type Surface, type SurfaceMaker, pageSurface } from './surface';

export type { CellRect, PixelBlock, Surface, SurfaceMaker };

/** A canvas context that also takes pixels. */
export interface PixelContext extends ChartContext {
  createImageData(w: number, h: number): PixelBlock;
  putImageData(block: PixelBlock, x: number, y: number): void;
  save?(): void;
  restore?(): void;
  clip?(): void;
}

/** About 1 MB a band, so that a band stays in the processor's cache while it is made and put. */
const BAND_PIXELS = 250_000;

/** The pixel edges of n cells of size t: edge i at round(i·t), the last at `total`. */
function edges(n: number, t: number, total: number): Int32Array {
  const e = new Int32Array(n + 1);
  for (let i = 0; i <= n; i++) e[i] = Math.min(total, Math.round(i * t));
  e[n] = total;
  return e;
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
 * `gridLines` "stroked" strokes the grid's lines on the canvas also where they could be put into
 * the tiles (the pixels are the same; tests compare the two).
 */
export function drawChartTiled(
  ctx: PixelContext,
  view: ChartView,
  ratio: number,
  backing: { width: number; height: number },
  make: SurfaceMaker = pageSurface,
  area?: DrawArea,
  gridLines: 'baked' | 'stroked' = 'baked',
): boolean {
  const p = view.pattern;
  const s = view.cellPx;
  const t = s * ratio;
  useScale(s, ratio);
  const { width: bw, height: bh } = backing;
  const xs = edges(p.width, t, bw);
  const ys = edges(p.height, t, bh);
  const columns = columnsDrawn(p.width, view.needleProgress);
  const grid = view.mode === 'grid';
  const region = clipRect(area?.cells ?? { x0: 0, y0: 0, x1: p.width, y1: p.height }, p.width, p.height);
  const origin = area?.origin ?? { x: 0, y: 0 };
  if (region.x1 <= region.x0 || region.y1 <= region.y0) return true;
  const looks = paletteLooks(view, ratio, make);
  if (!looks) return false;
  const alphas = Int32Array.from(p.palette, (_t, i) =>
    view.highlightIdx !== null && view.highlightIdx !== i ? Math.round(RENDER.dimAlpha * 256) : 256,
  );

  const background = grid ? PAPER_WORD : 0;
  const left = xs[region.x0];
  const bufW = xs[region.x1] - left;
  if (bufW <= 0) return true;
  const lastColumn = Math.min(region.x1, columns);
  // At a whole number of pixels per cell every cell of a crossed or tinted chart is a copy of a
  // tile, row by row, and in "grid" mode the tiles can hold the grid's lines.
  const whole = Number.isInteger(t) && t > 0 && view.mode !== 'original' && bw === p.width * t && bh === p.height * t;
  const bake =
    grid && looks.spills && whole && gridLines === 'baked' ? gridBake(make, p.width, p.height, s, ratio) : null;
  const cellTiles = bake ? linedCells(bake, looks, background, `${p.width}|${p.height}`) : null;
  const under = bake
    ? {
        onRow: bake.onRow,
        onColumn: bake.onColumn,
        plain: looks.tiles,
        background,
        lined: (v: number, x: number, y: number) => lined(bake, v, x, y),
      }
    : null;
  const spills = looks.spills ? planSpills(looks.glyphs as Array<Spill | null>, bufW) : null;
  const rowsPerBand = Math.max(1, Math.floor(BAND_PIXELS / Math.max(1, bufW * Math.ceil(t))));
  let block: PixelBlock | null = null;
  for (let r0 = region.y0; r0 < region.y1; r0 += rowsPerBand) {
    const r1 = Math.min(region.y1, r0 + rowsPerBand);
    const top = ys[r0];
    const bandH = ys[r1] - top;
    if (bandH <= 0) continue;
    if (!block || block.height !== bandH || block.width !== bufW) block = reusableBlock(ctx, bufW, bandH);
    const band = {
      buf: new Uint32Array(block.data.buffer, block.data.byteOffset, bufW * bandH),
      width: bufW,
      height: bandH,
      left,
      top,
    };
    const rows = { x0: region.x0, x1: region.x1, y0: r0, y1: r1 };
    if (whole) assembleWhole(band, t, rows, rowTiles(view, looks, lastColumn, cellTiles, flatTile(background, t)));
    else assembleCells(band, view, looks, rows, lastColumn, xs, ys, background);
    if (grid) {
      const from = {
        x0: Math.max(0, region.x0 - 1),
        y0: Math.max(0, r0 - 1),
        x1: Math.min(p.width, region.x1 + 1),
        y1: Math.min(p.height, r1 + 1),
      };
      if (spills) drawSpills(band, view, t, columns, spills, alphas, from, under);
      else drawGlyphs(band, view, t, columns, looks.glyphs, alphas, from);
    }
    ctx.putImageData(block, left - origin.x, top - origin.y);
  }
  if (grid) {
    // The rest of the grid over the cells drawn, and nowhere else.
    ctx.save?.();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(left - origin.x, ys[region.y0] - origin.y, bufW, ys[region.y1] - ys[region.y0]);
    ctx.clip?.();
    ctx.setTransform(ratio, 0, 0, ratio, -origin.x, -origin.y);
    if (bake) drawGridFrame(ctx, p.width, p.height, s);
    else drawGrid(ctx, p.width, p.height, s, region);
    ctx.restore?.();
  }
  return true;
}

/** The tiles of a row's cells (x0..x1 − 1), into `row`: the lined ones where there are, else the plain ones or `blank`. */
function rowTiles(
  view: ChartView,
  looks: PaletteLooks,
  lastColumn: number,
  lined: LinedCells | null,
  blank: Uint32Array,
) {
  const p = view.pattern;
  const { tiles } = looks;
  const n = tiles.length;
  return (y: number, x0: number, x1: number, row: Uint32Array[]) => {
    const line = y * p.width;
    if (lined) {
      const { table, kinds, columnKind } = lined;
      const base = lined.rowKind[y] * lined.columnKinds;
      for (let x = x0; x < x1; x++) {
        const c = x < lastColumn ? p.cells[line + x] : -1;
        const at = (c >= 0 && c < n ? c : n) * kinds + base + columnKind[x];
        row[x - x0] = table[at] ?? lined.make(at);
      }
    } else {
      for (let x = x0; x < x1; x++) {
        const c = x < lastColumn ? p.cells[line + x] : -1;
        row[x - x0] = c >= 0 && c < n ? (tiles[c] ?? blank) : blank;
      }
    }
  };
}

/** Copies the tiles of the cells (t × t pixels each) into a band whose first row is the first cell row's, a pixel row at a time. */
function assembleWhole(band: Band, t: number, cells: CellRect, tilesOf: ReturnType<typeof rowTiles>) {
  const { buf, width } = band;
  const row: Uint32Array[] = new Array(cells.x1 - cells.x0);
  for (let y = cells.y0; y < cells.y1; y++) {
    tilesOf(y, cells.x0, cells.x1, row);
    for (let ty = 0; ty < t; ty++) {
      let at = ((y - cells.y0) * t + ty) * width;
      const from = ty * t;
      for (let i = 0; i < row.length; i++) {
        const tl = row[i];
        for (let k = 0; k < t; k++) buf[at + k] = tl[from + k];
        at += t;
      }
    }
  }
}

/** Fills the cells into a band at any cell size: tiles copied from their corner, flat colours filled. */
function assembleCells(
  band: Band,
  view: ChartView,
  looks: PaletteLooks,
  cells: CellRect,
  lastColumn: number,
  xs: Int32Array,
  ys: Int32Array,
  background: number,
) {
  const { buf, width, left, top } = band;
  const p = view.pattern;
  const { tiles, fills } = looks;
  const n = tiles.length;
  for (let y = cells.y0; y < cells.y1; y++) {
    const py0 = ys[y] - top;
    const py1 = ys[y + 1] - top;
    for (let x = cells.x0; x < cells.x1; x++) {
      const c = x < lastColumn ? p.cells[y * p.width + x] : -1;
      const v = c >= 0 && c < n ? c : -1;
      const px0 = xs[x] - left;
      const px1 = xs[x + 1] - left;
      const tl = v >= 0 ? tiles[v] : null;
      if (tl) {
        for (let py = py0, trow = 0; py < py1; py++, trow += looks.tileSize) {
          const at = py * width;
          const shift = trow - px0;
          for (let px = px0; px < px1; px++) buf[at + px] = tl[shift + px];
        }
      } else {
        const f = v >= 0 ? fills[v] : background;
        for (let py = py0; py < py1; py++) {
          const at = py * width;
          for (let px = px0; px < px1; px++) buf[at + px] = f;
        }
      }
    }
  }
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
