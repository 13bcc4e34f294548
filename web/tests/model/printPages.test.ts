// The shopping list cut into printed pages: no piece split, a section's table kept whole when it
// fits a page, every page told its number.
import { describe, expect, it } from 'vitest';
import { measuredPieces, pageLabel, printPlan, tableChunks } from '../../src/lib/model/printPages';

const piece = (id: string, height: number, group?: string) => ({ id, height, ...(group ? { group } : {}) });

describe('printPlan', () => {
  it('starts a new page before a piece that would run past the foot, and says what room was left', () => {
    const rows = Array.from({ length: 10 }, (_, i) => piece(`row-${i}`, 30, 'threads'));
    const plan = printPlan([piece('head', 100), ...rows, piece('foot', 20)], 200, 20);
    // 180 px a page: the head and two rows, then six rows a page (no piece is split).
    expect([...plan.ends]).toEqual([
      ['row-2', { page: 1, gap: 20 }],
      ['row-8', { page: 2, gap: 0 }],
    ]);
    expect(plan.pages).toBe(3);
    expect(pageLabel(2, plan.pages)).toBe('Page 2 of 3');
  });

  it('keeps a group that fits a page together, and gives a piece taller than a page a page of its own', () => {
    const group = [piece('threads', 40, 'threads'), piece('row-0', 40, 'threads'), piece('total', 20, 'threads')];
    const plan = printPlan([piece('head', 120), ...group, piece('huge', 500), piece('foot', 10)], 200, 20);
    expect([...plan.ends.keys()]).toEqual(['threads', 'huge', 'foot']);
    expect(plan.pages).toBe(4);
    expect(printPlan([piece('head', 50)], 200, 20)).toEqual({ pages: 1, ends: new Map() });
    expect(printPlan([], 200, 20).pages).toBe(1);
  });

  it('measures each piece to the next one’s top, margins included, the last to the sheet’s foot', () => {
    const measured = measuredPieces(
      [
        { id: 'a', top: 0, height: 10 },
        { id: 'b', top: 16, height: 10, group: 'g' },
        { id: 'c', top: 30, height: 5 },
      ],
      50,
    );
    expect(measured).toEqual([piece('a', 16), piece('b', 14, 'g'), piece('c', 20)]);
  });
});

describe('tableChunks', () => {
  it('cuts the table where pages end, the total alone when it starts a page, and keeps one table otherwise', () => {
    const end = (page: number) => ({ page, gap: 0 });
    const plan = (ids: string[]) => ({ pages: ids.length + 1, ends: new Map(ids.map((id, i) => [id, end(i + 1)])) });
    expect(tableChunks(5, null)).toEqual([{ from: 0, to: 5, end: null }]);
    expect(tableChunks(5, plan(['threads', 'row-3']))).toEqual([
      { from: 0, to: 3, end: null },
      { from: 3, to: 5, end: end(2) },
    ]);
    expect(tableChunks(5, plan(['row-2', 'total']))).toEqual([
      { from: 0, to: 2, end: null },
      { from: 2, to: 5, end: end(1) },
      { from: 5, to: 5, end: end(2) },
    ]);
    expect(tableChunks(0, null)).toEqual([{ from: 0, to: 0, end: null }]);
  });
});
