// Redrawing a chart only where it changed. The renderer remembers what it last drew; a new
// drawing of the same chart at the same size and look repaints only the rectangle of cells whose
// thread changed (a paint stroke touches a handful), and everything else (palette, mode, size,
// highlight, needle, the part of the chart shown) draws the shown part again.
import type { ChartLike, ChartMode } from './chart';
import { columnsDrawn } from './chart';
import type { CellRect } from './tiles';

export interface DrawInputs {
  pattern: ChartLike;
  mode: ChartMode;
  cellPx: number;
  highlightIdx: number | null;
  needleProgress: number;
  ratio: number;
  /** The cells the canvas shows. */
  window: CellRect;
}

export interface Drawn {
  width: number;
  height: number;
  /** Each cell's thread as drawn (−1 for none). */
  cells: Int32Array;
  palette: string;
  mode: ChartMode;
  cellPx: number;
  highlightIdx: number | null;
  columns: number;
  ratio: number;
  window: CellRect;
}

export type Redraw = { kind: 'none' } | { kind: 'all' } | { kind: 'cells'; cells: CellRect };

/** Above this share of the shown cells a change redraws everything shown. */
const PART_LIMIT = 0.3;

/** What a palette looks like to the drawing: colours and symbols in order. */
export function paletteLook(palette: ChartLike['palette']): string {
  let out = '';
  for (const t of palette) out += `${t.rgb[0]},${t.rgb[1]},${t.rgb[2]},${t.symbol};`;
  return out;
}

const sameRect = (a: CellRect, b: CellRect) => a.x0 === b.x0 && a.y0 === b.y0 && a.x1 === b.x1 && a.y1 === b.y1;

function threadOf(p: ChartLike, i: number): number {
  const v = p.cells[i];
  return v !== undefined && v >= 0 && v < p.palette.length ? v : -1;
}

export function drawnState(next: DrawInputs): Drawn {
  const p = next.pattern;
  const cells = new Int32Array(p.width * p.height);
  for (let i = 0; i < cells.length; i++) cells[i] = threadOf(p, i);
  return {
    width: p.width,
    height: p.height,
    cells,
    palette: paletteLook(p.palette),
    mode: next.mode,
    cellPx: next.cellPx,
    highlightIdx: next.highlightIdx,
    columns: columnsDrawn(p.width, next.needleProgress),
    ratio: next.ratio,
    window: { ...next.window },
  };
}

/** How much of the canvas to draw again for the new inputs, given what was drawn last. */
export function planRedraw(prev: Drawn | null, next: DrawInputs): Redraw {
  const p = next.pattern;
  if (
    !prev ||
    prev.width !== p.width ||
    prev.height !== p.height ||
    prev.mode !== next.mode ||
    prev.cellPx !== next.cellPx ||
    prev.ratio !== next.ratio ||
    prev.highlightIdx !== next.highlightIdx ||
    prev.columns !== columnsDrawn(p.width, next.needleProgress) ||
    !sameRect(prev.window, next.window) ||
    prev.palette !== paletteLook(p.palette)
  ) {
    return { kind: 'all' };
  }
  const w = next.window;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  for (let y = w.y0; y < w.y1; y++) {
    const row = y * p.width;
    for (let x = w.x0; x < w.x1; x++) {
      if (prev.cells[row + x] === threadOf(p, row + x)) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  if (x1 < 0) return { kind: 'none' };
  // A symbol of "grid" mode may reach into the neighbouring cells: they are drawn again too.
  const grow = next.mode === 'grid' ? 1 : 0;
  const cells = {
    x0: Math.max(w.x0, x0 - grow),
    y0: Math.max(w.y0, y0 - grow),
    x1: Math.min(w.x1, x1 + 1 + grow),
    y1: Math.min(w.y1, y1 + 1 + grow),
  };
  const area = (cells.x1 - cells.x0) * (cells.y1 - cells.y0);
  return area > PART_LIMIT * (w.x1 - w.x0) * (w.y1 - w.y0) ? { kind: 'all' } : { kind: 'cells', cells };
}

/** The cells a canvas shows for a visible part of the chart (CSS pixels), with room around it. */
export function windowFor(
  visible: { left: number; top: number; width: number; height: number },
  cellPx: number,
  size: { width: number; height: number },
  margin: number,
): CellRect {
  const x0 = Math.floor(visible.left / cellPx) - margin;
  const y0 = Math.floor(visible.top / cellPx) - margin;
  const x1 = Math.ceil((visible.left + visible.width) / cellPx) + margin;
  const y1 = Math.ceil((visible.top + visible.height) / cellPx) + margin;
  return {
    x0: Math.max(0, Math.min(size.width, x0)),
    y0: Math.max(0, Math.min(size.height, y0)),
    x1: Math.max(0, Math.min(size.width, x1)),
    y1: Math.max(0, Math.min(size.height, y1)),
  };
}

export function contains(outer: CellRect, inner: CellRect): boolean {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}
