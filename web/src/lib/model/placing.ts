// The master grid: where a layer's cells fall on the canvas (the layer's grid moved by its whole
// offsets), laying them there over the layers below, and counting the stitches that show.
import type { EditorLayer } from '../ipc/types';
import type { CellRect } from './textCells';

/** The composed chart's size for a canvas: whole cells, at least one each way. */
export function canvasSize(canvas: { width: number; height: number }): [number, number] {
  return [Math.max(1, Math.floor(canvas.width) || 0), Math.max(1, Math.floor(canvas.height) || 0)];
}

/** A layer offset in whole cells (a fraction is dropped toward 0; anything not a number is 0). */
export function cellOffset(offset: number): number {
  return Math.trunc(offset) || 0;
}

/** The local cells of a layer that can fall on a W × H canvas. */
export function onCanvas(layer: EditorLayer, W: number, H: number): CellRect {
  const ox = cellOffset(layer.offset_x);
  const oy = cellOffset(layer.offset_y);
  return { x0: -ox, y0: -oy, x1: W - ox, y1: H - oy };
}

/** A layer's cells in its own grid: indices into the layer's palette, −1 empty. */
export interface LayerCells {
  width: number;
  height: number;
  /** Null for a blank layer: every cell empty. */
  cells: ArrayLike<number> | null;
  /** The cells that `cells` holds, row by row, when not all (a large text drawn in part). */
  window?: CellRect;
}

/** An edit of a layer's cell: its index in the layer's cells and its layer palette index, or `HOLE`. */
export type CellEdit = [at: number, value: number];

/** The value of an edit that empties the cell below it. */
export const HOLE = -2;

/** The master chart's cells, row by row: master palette indices, −1 empty. */
export interface MasterCells {
  width: number;
  height: number;
  cells: number[];
}

/**
 * Lays a layer's cells on the master at the layer's offsets, clipped to it: a cell holding one of
 * the layer's first `n` palette entries overwrites the master cell with `toMaster` of it, any other
 * (empty, or an index past the palette) leaves it. Then the edits: a hole empties the master cell,
 * a painted cell overwrites it.
 */
export function placeLayer(
  master: MasterCells,
  layer: EditorLayer,
  raster: LayerCells,
  toMaster: readonly number[],
  n: number,
  edits: readonly CellEdit[],
): void {
  const { cells, width: W, height: H } = master;
  const ox = cellOffset(layer.offset_x);
  const oy = cellOffset(layer.offset_y);
  const src = raster.cells;
  if (src) {
    // The cells held: all, or a window of them (row length `across`).
    const win = raster.window ?? { x0: 0, y0: 0, x1: raster.width, y1: raster.height };
    const across = win.x1 - win.x0;
    const x0 = Math.max(win.x0, -ox);
    const x1 = Math.min(win.x1, W - ox);
    const y0 = Math.max(win.y0, -oy);
    const y1 = Math.min(win.y1, H - oy);
    for (let y = y0; y < y1; y++) {
      const row = (y - win.y0) * across - win.x0;
      const out = (y + oy) * W + ox;
      for (let x = x0; x < x1; x++) {
        const v = src[row + x];
        if (v >= 0 && v < n) cells[out + x] = toMaster[v];
      }
    }
  }
  for (const [at, value] of edits) {
    const mx = (at % raster.width) + ox;
    const my = Math.floor(at / raster.width) + oy;
    if (mx < 0 || my < 0 || mx >= W || my >= H) continue;
    cells[my * W + mx] = value === HOLE ? -1 : toMaster[value];
  }
}

/** Sets each palette entry's stitch count to the master cells that hold it (covered threads 0). */
export function countStitches(cells: readonly number[], palette: Array<{ stitch_count: number }>): void {
  for (const t of palette) t.stitch_count = 0;
  for (const c of cells) if (c >= 0) palette[c].stitch_count++;
}
