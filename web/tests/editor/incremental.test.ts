import { describe, expect, it } from 'vitest';
import { contains, drawnState, planRedraw, windowFor } from '../../src/lib/render/incremental';

const palette = [
  { rgb: [0, 0, 0], symbol: '■' },
  { rgb: [200, 0, 0], symbol: '●' },
];
const chart = (cells: number[], p = palette) => ({ width: 10, height: 10, cells, palette: p });
const all = { x0: 0, y0: 0, x1: 10, y1: 10 };
const inputs = (cells: number[], more = {}) => ({
  pattern: chart(cells),
  mode: 'realistic' as const,
  cellPx: 8,
  highlightIdx: null,
  needleProgress: 1,
  ratio: 1,
  window: all,
  ...more,
});

describe('redrawing only what changed', () => {
  const base = Array.from({ length: 100 }, (_, i) => i % 2);

  it('redraws the rectangle of changed cells, grown by a cell in grid mode', () => {
    const next = base.slice();
    next[3 * 10 + 4] = 1 - next[3 * 10 + 4];
    next[4 * 10 + 6] = -1;
    const prev = drawnState(inputs(base));
    expect(planRedraw(prev, inputs(next))).toEqual({ kind: 'cells', cells: { x0: 4, y0: 3, x1: 7, y1: 5 } });
    const grid = drawnState(inputs(base, { mode: 'grid' }));
    expect(planRedraw(grid, inputs(next, { mode: 'grid' }))).toEqual({
      kind: 'cells',
      cells: { x0: 3, y0: 2, x1: 8, y1: 6 },
    });
    expect(planRedraw(prev, inputs(base.slice()))).toEqual({ kind: 'none' });
  });

  it('treats an index outside the palette as no stitch, and counts only what is shown', () => {
    const next = base.slice();
    next[0] = 7;
    const prev = drawnState(inputs(base.map((v, i) => (i === 0 ? -1 : v))));
    expect(planRedraw(prev, inputs(next))).toEqual({ kind: 'none' });
    // A new stitch count is no new look.
    const counted = {
      ...inputs(base),
      pattern: chart(
        base,
        palette.map((t) => ({ ...t, stitch_count: 5 })),
      ),
    };
    expect(planRedraw(drawnState(inputs(base)), counted)).toEqual({ kind: 'none' });
  });

  it('draws everything shown again for a new look, size, highlight, needle or part shown, or a large change', () => {
    const prev = drawnState(inputs(base));
    const recoloured = palette.map((t, i) => (i === 1 ? { ...t, rgb: [0, 200, 0] } : t));
    for (const next of [
      { ...inputs(base), pattern: chart(base, recoloured) },
      inputs(base, { mode: 'grid' }),
      inputs(base, { cellPx: 9 }),
      inputs(base, { ratio: 2 }),
      inputs(base, { highlightIdx: 1 }),
      inputs(base, { needleProgress: 0.5 }),
      inputs(base, { window: { x0: 0, y0: 0, x1: 5, y1: 10 } }),
      inputs(base.map((v) => 1 - v)),
    ]) {
      expect(planRedraw(prev, next)).toEqual({ kind: 'all' });
    }
    expect(planRedraw(null, inputs(base))).toEqual({ kind: 'all' });
  });

  it('finds the cells around the part on screen', () => {
    const w = windowFor({ left: 100, top: 20, width: 300, height: 200 }, 10, { width: 240, height: 30 }, 4);
    expect(w).toEqual({ x0: 6, y0: 0, x1: 44, y1: 26 });
    expect(contains(w, { x0: 10, y0: 2, x1: 40, y1: 22 })).toBe(true);
    expect(contains(w, { x0: 5, y0: 2, x1: 40, y1: 22 })).toBe(false);
  });
});
