import { describe, expect, it } from 'vitest';
import type { LayerCells, MasterCells } from '../../src/lib/model/placing';
import { HOLE, canvasSize, countStitches, onCanvas, placeLayer } from '../../src/lib/model/placing';
import { blank } from './fixtures';

/** A 4 × 3 master: row 0 "a" (9) everywhere but the last cell, the rest empty. */
function master(): MasterCells {
  return { width: 4, height: 3, cells: [9, 9, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1] };
}

/** Rows of cells as text: "." empty, else the index. */
function rows(m: MasterCells): string[] {
  const out: string[] = [];
  for (let y = 0; y < m.height; y++)
    out.push(
      m.cells
        .slice(y * m.width, (y + 1) * m.width)
        .map((c) => (c < 0 ? '.' : String(c)))
        .join(''),
    );
  return out;
}

// A 2 × 2 layer: palette index 0, 1, empty, and an index past its palette of two.
const square: LayerCells = { width: 2, height: 2, cells: [0, 1, -1, 5] };
const toMaster = [3, 4];

describe('placeLayer', () => {
  it.each([
    { what: 'at the origin', at: [0, 0], want: ['349.', '....', '....'] },
    { what: 'moved, its empty cells leaving what is below', at: [1, 1], want: ['999.', '.34.', '....'] },
    { what: 'clipped at the right and bottom edges', at: [3, 2], want: ['999.', '....', '...3'] },
    { what: 'clipped at the left and top edges', at: [-1, -1], want: ['999.', '....', '....'] },
    { what: 'clipped past a negative offset', at: [-1, 0], want: ['499.', '....', '....'] },
    { what: 'wholly off the canvas', at: [9, -9], want: ['999.', '....', '....'] },
    { what: 'at offsets cut to whole cells toward 0', at: [1.9, -0.9], want: ['934.', '....', '....'] },
    { what: 'at 0 for offsets that are not numbers', at: [NaN, NaN], want: ['349.', '....', '....'] },
  ])('lays a layer $what', ({ at, want }) => {
    const m = master();
    placeLayer(m, blank('l', { offset_x: at[0], offset_y: at[1] }), square, toMaster, 2, []);
    expect(rows(m)).toEqual(want);
  });

  it('lays only the first n palette entries from the cells; the edits may use the rest', () => {
    const m = master();
    const cells: LayerCells = { width: 3, height: 1, cells: [0, 1, 2] };
    placeLayer(m, blank('l', { offset_y: 1 }), cells, [5, 6, 7], 2, []);
    expect(rows(m)[1]).toBe('56..');
  });

  it('lays the cells a window holds, where the window is in the layer', () => {
    const m = master();
    // A layer of 10 × 10 cells of which columns 2–3 and rows 5–6 are held.
    const part: LayerCells = { width: 10, height: 10, cells: [0, 0, -1, 0], window: { x0: 2, y0: 5, x1: 4, y1: 7 } };
    placeLayer(m, blank('l', { offset_x: -1, offset_y: -4 }), part, [2], 1, []);
    expect(rows(m)).toEqual(['999.', '.22.', '..2.']);
  });

  it('lays a blank layer as nothing but its edits: a hole empties the cell, a paint overwrites it', () => {
    const m = master();
    const canvas: LayerCells = { width: 4, height: 3, cells: null };
    placeLayer(m, blank('l'), canvas, [7, 8], 0, [
      [1, HOLE],
      [6, 1],
      [3, 0],
    ]);
    expect(rows(m)).toEqual(['9.97', '..8.', '....']);
  });

  it('lays edits at the offsets, clipped to the master, after the cells', () => {
    const m = master();
    placeLayer(m, blank('l', { offset_x: 3, offset_y: -1 }), square, toMaster, 2, [
      [0, 1],
      [2, 0],
      [3, HOLE],
    ]);
    // Cells (0,0) and (1,1) of the layer are off the canvas; cell (0,1) is master (3,0).
    expect(rows(m)).toEqual(['9993', '....', '....']);
    const n = master();
    placeLayer(n, blank('l', { offset_x: 1 }), square, toMaster, 2, [
      [0, HOLE],
      [3, 1],
    ]);
    expect(rows(n)).toEqual(['9.4.', '..4.', '....']);
  });
});

describe('the master grid', () => {
  it.each([
    [{ width: 4, height: 3 }, [4, 3]],
    [{ width: 0, height: 0 }, [1, 1]],
    [{ width: 9.9, height: -5 }, [9, 1]],
    [{ width: NaN, height: 240 }, [1, 240]],
  ])('gives the canvas %j a chart of %j cells', (canvas, size) => {
    expect(canvasSize(canvas)).toEqual(size);
  });

  it('answers the local cells of a layer that can fall on the canvas', () => {
    expect(onCanvas(blank('l', { offset_x: 3.7, offset_y: -2 }), 10, 8)).toEqual({ x0: -3, y0: 2, x1: 7, y1: 10 });
  });

  it('counts the cells of each thread, covered threads with 0, counts of before forgotten', () => {
    const palette = [{ stitch_count: 5 }, { stitch_count: 0 }, { stitch_count: 0 }];
    countStitches([2, -1, 0, 2, 2, -1], palette);
    expect(palette.map((t) => t.stitch_count)).toEqual([1, 0, 3]);
  });
});
