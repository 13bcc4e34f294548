// Which rows of a long list are drawn: those in view and a margin either side, with the height of
// the rows left out above and below, so that the list scrolls as if every row were there. A chart
// can hold tens of thousands of threads; drawing a row for each froze the page on every change.

/** Lists of up to this many rows are drawn whole. */
export const WHOLE_LIST_ROWS = 400;

/** Drawn beyond the view on either side (px): Tab and the arrow keys find the next row drawn. */
export const ROW_MARGIN_PX = 400;

export interface RowWindow {
  /** The first row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
  /** The height of the rows above the first drawn (px). */
  before: number;
  /** The height of the rows below the last drawn (px). */
  after: number;
}

/**
 * The rows to draw of a list whose rows have the given heights, scrolled to `scrollTop` in a view
 * `viewHeight` high; the whole list when it holds at most `WHOLE_LIST_ROWS` rows.
 */
export function rowWindow(
  heights: ArrayLike<number>,
  scrollTop: number,
  viewHeight: number,
  margin = ROW_MARGIN_PX,
): RowWindow {
  const n = heights.length;
  if (n <= WHOLE_LIST_ROWS) return { start: 0, end: n, before: 0, after: 0 };
  const from = Math.max(0, scrollTop - margin);
  const to = Math.max(from, scrollTop + Math.max(0, viewHeight) + margin);
  let y = 0;
  let start = 0;
  while (start < n && y + heights[start] <= from) y += heights[start++];
  // A list scrolled past its end (it just got shorter) still shows its last rows.
  if (start === n) {
    start = n - 1;
    y -= heights[start];
  }
  const before = y;
  let end = start;
  while (end < n && (end === start || y < to)) y += heights[end++];
  let after = 0;
  for (let i = end; i < n; i++) after += heights[i];
  return { start, end, before, after };
}
