import { describe, expect, it } from 'vitest';
import { turnCell, turnEdits, turnedSize, turnVertex, type TurnOp } from '../src/lib/model/turn';

const OPS: TurnOp[] = ['flip_h', 'flip_v', 'rotate_cw', 'rotate_ccw', 'rotate_180'];
const INVERSE: Record<TurnOp, TurnOp> = {
  flip_h: 'flip_h',
  flip_v: 'flip_v',
  rotate_cw: 'rotate_ccw',
  rotate_ccw: 'rotate_cw',
  rotate_180: 'rotate_180',
};

// The chart's own turn, cell by cell, as the core performs it: the new cell list of the turned chart.
function turnChart(op: TurnOp, cells: number[], w: number, h: number): number[] {
  const out = new Array<number>(w * h);
  const size = turnedSize(op, w, h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const [nx, ny] = turnCell(op, x, y, w, h);
      out[ny * size.w + nx] = cells[y * w + x];
    }
  return out;
}

describe('turning a layer with its chart', () => {
  it.each(OPS)('%s keeps every cell inside the grid and is undone by its inverse', (op) => {
    const [w, h] = [5, 3];
    const size = turnedSize(op, w, h);
    const seen = new Set<string>();
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const [nx, ny] = turnCell(op, x, y, w, h);
        expect(nx >= 0 && nx < size.w && ny >= 0 && ny < size.h).toBe(true);
        seen.add(`${nx},${ny}`);
        expect(turnCell(INVERSE[op], nx, ny, size.w, size.h)).toEqual([x, y]);
      }
    expect(seen.size).toBe(w * h);
  });

  it('matches the chart transform examples: rotate_cw (x, y) → (h−1−y, x), rotate_ccw (x, y) → (y, w−1−x)', () => {
    expect(turnCell('rotate_cw', 0, 0, 5, 3)).toEqual([2, 0]);
    expect(turnCell('rotate_ccw', 0, 0, 5, 3)).toEqual([0, 4]);
    expect(turnVertex('flip_h', 0, 2, 5, 3)).toEqual([5, 2]);
    expect(turnVertex('rotate_cw', 1, 0, 5, 3)).toEqual([3, 1]);
  });

  it.each(OPS)("%s moves a cell's four corners onto the corners of the turned cell", (op) => {
    const [w, h] = [4, 3];
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const [nx, ny] = turnCell(op, x, y, w, h);
        const expected = [
          [nx, ny],
          [nx + 1, ny],
          [nx, ny + 1],
          [nx + 1, ny + 1],
        ].map(String);
        const corners = [
          [x, y],
          [x + 1, y],
          [x, y + 1],
          [x + 1, y + 1],
        ].map(([vx, vy]) => String(turnVertex(op, vx, vy, w, h)));
        expect(corners.sort()).toEqual(expected.sort());
      }
  });

  it.each(OPS)('%s keeps each paint edit on the stitch it was made on', (op) => {
    const [w, h] = [4, 3];
    const cells = Array.from({ length: w * h }, (_, i) => i);
    const layer = {
      pixel_edits: { '0,0': 'a', '3,1': null, '2,2': 'b' } as Record<string, string | null>,
      backstitches: [],
      french_knots: [],
    };
    const turned = turnEdits(layer, op, w, h);
    const turnedCells = turnChart(op, cells, w, h);
    const size = turnedSize(op, w, h);
    const cellUnder = (edits: Record<string, string | null>, value: string | null, grid: number[], gw: number) =>
      Object.entries(edits)
        .filter(([, v]) => v === value)
        .map(([k]) => {
          const [x, y] = k.split(',').map(Number);
          return grid[y * gw + x];
        });
    for (const value of ['a', null, 'b']) {
      expect(cellUnder(turned.pixel_edits, value, turnedCells, size.w)).toEqual(
        cellUnder(layer.pixel_edits, value, cells, w),
      );
    }
  });

  it('turns backstitches and knots by their vertices and keeps their colours', () => {
    const layer = {
      pixel_edits: {},
      backstitches: [{ a: [0, 0] as [number, number], b: [2, 1] as [number, number], color_code: '310' }],
      french_knots: [{ x: 1, y: 3, color_code: '321' }],
    };
    const turned = turnEdits(layer, 'rotate_cw', 4, 3);
    expect(turned.backstitches).toEqual([{ a: [3, 0], b: [2, 2], color_code: '310' }]);
    expect(turned.french_knots).toEqual([{ x: 0, y: 1, color_code: '321' }]);
    expect(layer.backstitches[0].a).toEqual([0, 0]);
  });

  it('keeps keys that name no cell of the grid as they are', () => {
    const layer = {
      pixel_edits: { 'x,1': 'a', '-1,0': 'b', '9,0': 'c', '1,1': 'd' } as Record<string, string | null>,
      backstitches: [],
      french_knots: [],
    };
    expect(turnEdits(layer, 'flip_h', 3, 2).pixel_edits).toEqual({ 'x,1': 'a', '-1,0': 'b', '9,0': 'c', '1,1': 'd' });
    expect(turnEdits(layer, 'flip_v', 3, 2).pixel_edits).toEqual({ 'x,1': 'a', '-1,0': 'b', '9,0': 'c', '1,0': 'd' });
  });
});
