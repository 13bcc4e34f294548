// The rows of a long list that are drawn: the ones in view with a margin, and the height of those
// left out on either side, so that the list scrolls as if all were there.
import { describe, expect, it } from 'vitest';
import { ROW_MARGIN_PX, WHOLE_LIST_ROWS, rowWindow } from '../../src/lib/editor/rowWindow';

const even = (n: number, h = 10) => new Float64Array(n).fill(h);
const total = (hs: ArrayLike<number>) => Array.from(hs).reduce((a, b) => a + b, 0);

describe('rowWindow', () => {
  it('draws a short list whole, wherever it is scrolled', () => {
    expect(rowWindow(even(WHOLE_LIST_ROWS), 3000, 100)).toEqual({
      start: 0,
      end: WHOLE_LIST_ROWS,
      before: 0,
      after: 0,
    });
    expect(rowWindow(even(0), 0, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  it.each([
    ['at the top', 0, 0, 40],
    ['in the middle', 100_000, 9_980, 10_040],
    ['at the end', 327_470, 32_727, 32_767],
    ['past the end (the list got shorter)', 10_000_000, 32_766, 32_767],
  ])('draws the rows in view and a margin, and keeps the full height %s', (_, scrollTop, start, end) => {
    const hs = even(32_767);
    const w = rowWindow(hs, scrollTop, 200, 200);
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.before).toBe(start * 10);
    expect(w.before + total(hs.subarray(w.start, w.end)) + w.after).toBe(total(hs));
  });

  it('follows rows of different heights (a taller row, an open picker)', () => {
    const hs = even(1000, 36);
    hs[500] = 300;
    // Scrolled to the row after the tall one, with no margin: it is the first drawn.
    const w = rowWindow(hs, 500 * 36 + 300, 72, 0);
    expect([w.start, w.end]).toEqual([501, 503]);
    expect(w.before).toBe(500 * 36 + 300);
    expect(rowWindow(hs, 0, 100).end * 36).toBeGreaterThanOrEqual(100 + ROW_MARGIN_PX);
  });
});
