// The shopping list cut into printed pages: the sheet's pieces that must not be split (its head,
// each section's heading and boxes, every row of the threads table) are laid page after page, a
// piece that would run past a page's foot starting the next page, so that every page can carry
// its own "Page i of n". Pure; the sheet measures its pieces and shows the plan while printing.

/**
 * One piece of the sheet that is never split: its id and its height in CSS pixels; pieces of one
 * `group` (a section's heading and its table's rows) start a new page together when the whole
 * group fits on one but not on the rest of the page begun.
 */
export interface PrintPiece {
  id: string;
  height: number;
  group?: string;
}

/** Where a page ends: before the piece of that id, after page `page`, with `gap` pixels left on it. */
export interface PageEnd {
  page: number;
  gap: number;
}

export interface PrintPlan {
  pages: number;
  ends: ReadonlyMap<string, PageEnd>;
}

/**
 * The page's height in CSS pixels (96 to the inch) for the paper in the print dialog: the
 * shorter of A4 and Letter (279.4 mm) less the sheet's 12 mm margins above and below, so that
 * the plan holds on either; `PAGE_SHARE` of it is filled, for what printing lays out otherwise
 * (a wider page, a repeated table head).
 */
export const PRINT_PAGE_PX = ((279.4 - 24) / 25.4) * 96;
export const PAGE_SHARE = 0.9;

/**
 * Lays the pieces on pages of `pageHeight` pixels, each keeping `footHeight` for its page
 * number: a piece that would not fit on the page begun starts the next one (a piece taller than
 * a page has one to itself). The last page's foot is the sheet's own.
 */
export function printPlan(pieces: readonly PrintPiece[], pageHeight: number, footHeight: number): PrintPlan {
  const room = Math.max(1, pageHeight - footHeight);
  const ends = new Map<string, PageEnd>();
  const groupHeight = new Map<string, number>();
  for (const p of pieces)
    if (p.group) groupHeight.set(p.group, (groupHeight.get(p.group) ?? 0) + Math.max(0, p.height));
  let page = 1;
  let used = 0;
  let group: string | undefined;
  for (const piece of pieces) {
    const h = Math.max(0, piece.height);
    const opens = piece.group !== undefined && piece.group !== group;
    group = piece.group;
    const whole = opens ? groupHeight.get(piece.group!)! : h;
    const keepsTogether = opens && whole <= room;
    if (used > 0 && (used + h > room || (keepsTogether && used + whole > room))) {
      ends.set(piece.id, { page, gap: Math.max(0, room - used) });
      page += 1;
      used = 0;
    }
    used += h;
  }
  return { pages: page, ends };
}

/** The page number of a printed page. */
export const pageLabel = (page: number, pages: number) => `Page ${page} of ${pages}`;

/**
 * The pieces of a sheet measured in the page: every element marked `data-print-piece`, in their
 * order, each as tall as the distance to the next one's top (its margins go with it); the last
 * as tall as itself.
 */
export function measuredPieces(
  elements: ArrayLike<{ id: string; top: number; height: number; group?: string }>,
  bottom: number,
): PrintPiece[] {
  const list = Array.from(elements);
  return list.map((e, i) => ({
    id: e.id,
    height: (i + 1 < list.length ? list[i + 1].top : Math.max(bottom, e.top + e.height)) - e.top,
    ...(e.group ? { group: e.group } : {}),
  }));
}

/** A run of table rows printed as one table: rows `from` to `to` (not included), after the page end `end`. */
export interface TableChunk {
  from: number;
  to: number;
  end: PageEnd | null;
}

/**
 * The threads table cut where its pages end: a new table (with its head again) at every row
 * "row-{i}" that starts a page, and one more, holding only the total, when "total" starts one.
 * Print engines differ in whether they break a page between a table's rows, never between tables.
 */
export function tableChunks(rows: number, plan: PrintPlan | null): TableChunk[] {
  const chunks: TableChunk[] = [];
  let from = 0;
  let end: PageEnd | null = null;
  for (let i = 1; i < rows; i++) {
    const next = plan?.ends.get(`row-${i}`);
    if (!next) continue;
    chunks.push({ from, to: i, end });
    from = i;
    end = next;
  }
  const total = plan?.ends.get('total');
  if (total && rows > 0) {
    chunks.push({ from, to: rows, end });
    chunks.push({ from: rows, to: rows, end: total });
  } else {
    chunks.push({ from, to: rows, end });
  }
  return chunks;
}
