// The canvas view's overlays as drawn: the segments and knots in view, one by one, or blocks of
// cells where too many lie in view to draw.
import { describe, expect, it } from 'vitest';
import {
  type CellView,
  cellView,
  knotInView,
  knotPaths,
  overlayDrawing,
  segmentInView,
  segmentPaths,
} from '../src/lib/render/overlays';
import type { ThreadKey } from '../src/lib/model/threads';

const K = 'dmc:310' as ThreadKey;
const R = 'dmc:321' as ThreadKey;
const view: CellView = { x0: 10, y0: 20, x1: 30, y1: 40 };

describe('overlays in view', () => {
  it('keeps the segments whose box reaches into the view, with a cell to spare', () => {
    const cases: Array<[string, [number, number], [number, number], boolean]> = [
      ['inside', [12, 22], [13, 23], true],
      ['crossing the view', [0, 30], [50, 30], true],
      ['a cell left of it', [8, 25], [9, 26], true],
      ['two cells left of it', [7, 25], [8, 26], false],
      ['right of it', [32, 25], [40, 25], false],
      ['above it', [15, 0], [16, 18], false],
      ['below it, ends reversed', [15, 50], [14, 42], false],
      ['reaching in from below', [15, 50], [14, 40], true],
    ];
    for (const [what, a, b, shown] of cases) expect(segmentInView({ a, b }, view), what).toBe(shown);
  });

  it('keeps the knots in the view, with a cell to spare', () => {
    const cases: Array<[string, number, number, boolean]> = [
      ['inside', 20, 30, true],
      ['on its corner', 10, 20, true],
      ['a cell past its far corner', 31, 41, true],
      ['two cells left', 8, 30, false],
      ['two cells below', 20, 42, false],
    ];
    for (const [what, x, y, shown] of cases) expect(knotInView({ x, y }, view), what).toBe(shown);
  });

  it('finds the cells on screen from the visible part in pixels', () => {
    expect(cellView({ left: 40, top: 80, width: 400, height: 200 }, 4)).toEqual({ x0: 10, y0: 20, x1: 110, y1: 70 });
  });

  it('draws each overlay in view as before, and nothing of those out of it', () => {
    const segments = [
      { key: K, a: [12, 22], b: [13, 23] },
      { key: R, a: [100, 100], b: [101, 101] },
      { key: K, a: [0, 30], b: [50, 30] },
    ];
    const knots = [
      { key: R, x: 20, y: 30 },
      { key: K, x: 200, y: 30 },
    ];
    const drawn = overlayDrawing(segments, knots, view);
    expect(drawn.segments).toEqual(segmentPaths([segments[0], segments[2]]));
    expect(drawn.knots).toEqual(knotPaths([knots[0]]));
    expect(drawn.blocks).toEqual([]);
    // The whole chart in view: everything, exactly as the paths of all overlays.
    const all = overlayDrawing(segments, knots, { x0: 0, y0: 0, x1: 300, y1: 300 });
    expect(all.segments).toEqual(segmentPaths(segments));
    expect(all.knots).toEqual(knotPaths(knots));
  });

  it('draws nothing before the part on screen is known, or when none of the chart is', () => {
    const segments = [{ key: K, a: [1, 1], b: [2, 2] }];
    for (const v of [null, { x0: 5, y0: 5, x1: 5, y1: 9 }]) {
      expect(overlayDrawing(segments, [], v)).toEqual({ segments: [], knots: [], blocks: [], block: 0 });
    }
  });

  it('draws blocks of cells in the thread found first there once more than it draws lie in view', () => {
    // A knot on every vertex of a 100 × 100 view, two threads by column; at most 2,500 drawn.
    const knots = Array.from({ length: 100 * 100 }, (_, i) => ({
      key: i % 2 ? R : K,
      x: i % 100,
      y: Math.floor(i / 100),
    }));
    const drawn = overlayDrawing([], knots, { x0: 0, y0: 0, x1: 100, y1: 100 }, 2500);
    expect(drawn.segments).toEqual([]);
    expect(drawn.knots).toEqual([]);
    expect(drawn.block).toBe(3);
    const blocks = drawn.blocks.flatMap((b) => (b.d.match(/M/g) ?? []).map(() => b.key));
    // The blocks of 3 × 3 cells that hold a vertex from 0 to 99, each once: 34 × 34.
    expect(blocks.length).toBe(34 * 34);
    expect(blocks.length).toBeLessThanOrEqual(2500);
    // A block takes the thread of its first column's knots: K on even columns, R on odd ones.
    expect(blocks.filter((k) => k === K).length).toBe(17 * 34);
    expect(blocks.filter((k) => k === R).length).toBe(17 * 34);
    expect(drawn.blocks[0].d.startsWith('M0 0h3v3h-3z')).toBe(true);
    // Under the limit each knot is drawn as itself.
    expect(overlayDrawing([], knots, { x0: 0, y0: 0, x1: 100, y1: 100 }, 10_201).knots).toEqual(knotPaths(knots));
  });
});
