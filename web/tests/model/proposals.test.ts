import { describe, expect, it } from 'vitest';
import { type AnalysisImage, proposeKnots, proposeOutlines, quantile } from '../../src/lib/model/proposals';

/** An RGBA image from a grey function. */
function image(w: number, h: number, grey: (x: number, y: number) => number): AnalysisImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const v = grey(x, y);
      data.set([v, v, v, 255], (y * w + x) * 4);
    }
  }
  return { width: w, height: h, data };
}

describe('proposals', () => {
  it('takes quantiles over at most 4096 evenly spaced samples', () => {
    expect(quantile([5, 1, 4, 2, 3], 0.5)).toBe(3);
    expect(quantile([5, 1, 4, 2, 3], 1)).toBe(5);
    expect(quantile([], 0.5)).toBe(0);
    const big = Float64Array.from({ length: 10_000 }, (_, i) => i);
    // step 2: samples 0, 2, …, 8190; index ⌊0.95 × 4096⌋ = 3891 → 7782.
    expect(quantile(big, 0.95)).toBe(7782);
  });

  it.each([0, 0.5, 1])('proposes nothing for a flat image at sensitivity %s', (s) => {
    const flat = image(40, 40, () => 128);
    expect(proposeOutlines(flat, s, { cellW: 20, cellH: 20 }, '310')).toEqual([]);
    expect(proposeKnots(flat, s, { cellW: 20, cellH: 20 }, '310')).toEqual([]);
  });

  it('outlines a dark square with segments along its edges only', () => {
    const img = image(40, 40, (x, y) => (x >= 10 && x < 30 && y >= 10 && y < 30 ? 0 : 255));
    const segs = proposeOutlines(img, 0.5, { cellW: 20, cellH: 20 }, '310');
    expect(segs.length).toBeGreaterThan(20);
    for (const s of segs) {
      expect(s.color_code).toBe('310');
      for (const [x, y] of [s.a, s.b]) {
        const onEdge =
          (x >= 4 && x <= 16 && (Math.abs(y - 5) <= 1 || Math.abs(y - 15) <= 1)) ||
          (y >= 4 && y <= 16 && (Math.abs(x - 5) <= 1 || Math.abs(x - 15) <= 1));
        expect(onEdge, `${x},${y}`).toBe(true);
      }
    }
    const dirs = new Set(segs.map((s) => `${s.b[0] - s.a[0]},${s.b[1] - s.a[1]}`));
    expect([...dirs].every((d) => ['1,0', '0,1', '1,1', '1,-1'].includes(d))).toBe(true);
  });

  it('proposes more outline with more sensitivity', () => {
    const img = image(60, 60, (x, y) => Math.round(127 + 120 * Math.sin(x / 3) * Math.cos(y / 5)));
    const low = proposeOutlines(img, 0, { cellW: 30, cellH: 30 }, '310').length;
    const high = proposeOutlines(img, 1, { cellW: 30, cellH: 30 }, '310').length;
    expect(high).toBeGreaterThan(low);
  });

  it('puts a knot on each small dark spot, on an inner vertex, once', () => {
    // (9, 10) and (10, 10) are equal peaks that map to the same vertex (5, 5): one knot.
    const spots = [
      [9, 10],
      [10, 10],
      [30, 16],
    ];
    const img = image(40, 40, (x, y) => (spots.some(([sx, sy]) => sx === x && sy === y) ? 0 : 220));
    const knots = proposeKnots(img, 0.5, { cellW: 20, cellH: 20 }, '898');
    expect(knots).toEqual([
      { x: 5, y: 5, color_code: '898' },
      { x: 15, y: 8, color_code: '898' },
    ]);
  });

  it('does not search within the radius of the border', () => {
    const img = image(40, 40, (x, y) => (x === 1 && y === 20 ? 0 : 220));
    expect(proposeKnots(img, 1, { cellW: 20, cellH: 20 }, '310')).toEqual([]);
  });
});
