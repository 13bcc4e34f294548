// The PDF export's print options and its preview book: how the chart is cut into page tiles, which
// pages the book holds, the pager's text, the symbols and colours drawn on the preview pages, and
// the argument record sent to `export_pdf`. Pure rules, no Svelte.
import type {
  BackstitchDto,
  ExportPdfRecord,
  FrenchKnotDto,
  MarginSize,
  PaperName,
  Rgb,
  SymbolStyle,
} from '../ipc/types';
import { roundHalfUp } from './params';
import { proposedFileName } from './fileNames';

export type Tiling = 'auto' | 'single';

/** The export screen's options (they start at `DEFAULT_EXPORT_OPTIONS` every time the screen opens). */
export interface ExportOptions {
  paper: PaperName;
  symbols: SymbolStyle;
  tiling: Tiling;
  /** As the field holds it: a number, or an empty or odd text while the user types. */
  overlap: number | string | null;
  margins: MarginSize;
  includeLegend: boolean;
  includePageNumbers: boolean;
  includeThumbnail: boolean;
  includeStitchCheck: boolean;
}

export const DEFAULT_EXPORT_OPTIONS: Readonly<ExportOptions> = Object.freeze({
  paper: 'a4',
  symbols: 'unicode',
  tiling: 'auto',
  overlap: 2,
  margins: 'medium',
  includeLegend: true,
  includePageNumbers: true,
  includeThumbnail: false,
  includeStitchCheck: false,
});

export const OVERLAP = Object.freeze({ min: 0, max: 10, empty: 2 });

/** The overlap as sent: a whole number of stitches within 0..10; an empty or unreadable field is 2. */
export function overlapStitches(value: number | string | null | undefined): number {
  if (value === null || value === undefined) return OVERLAP.empty;
  if (typeof value === 'string' && value.trim() === '') return OVERLAP.empty;
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return OVERLAP.empty;
  return Math.min(OVERLAP.max, Math.max(OVERLAP.min, roundHalfUp(n)));
}

interface ChartSize {
  width: number;
  height: number;
}

/** Columns × rows of one chart tile. */
export function cellsPerPage(chart: ChartSize | null, paper: PaperName, tiling: Tiling): { x: number; y: number } {
  if (tiling === 'single' && chart) return { x: Math.max(chart.width, 30), y: Math.max(chart.height, 30) };
  return paper === 'letter' ? { x: 48, y: 66 } : { x: 50, y: 70 };
}

export interface TilePage {
  kind: 'tile';
  tx: number;
  ty: number;
  cols: number;
  rows: number;
  /** Columns × rows of a whole tile (the last tiles of a row or column may be smaller). */
  perX: number;
  perY: number;
  /** The tile's first column and row, and its size in cells. */
  x0: number;
  y0: number;
  w: number;
  h: number;
}

/** A legend or stitch-check page: the threads from `first` up to (not including) `last`. */
export interface ListPage {
  kind: 'legend' | 'check';
  /** 1 for the first page of its kind, 2 for the one that continues it, … */
  part: number;
  first: number;
  last: number;
}

export type PreviewPage = { kind: 'cover' } | TilePage | ListPage;

const PAPER_HEIGHT_MM: Record<PaperName, number> = { a4: 297, letter: 279.4 };

/**
 * Rows of a legend or stitch-check page of the PDF: rows start `first` mm below the top edge,
 * `step` mm apart, and none is set below 25 mm.
 */
function rowsPerPage(paper: PaperName, first: number, step: number): number {
  const h = PAPER_HEIGHT_MM[paper];
  let n = 0;
  while (h - first - step * n >= 25) n++;
  return n;
}

export const LIST_ROWS = Object.freeze({
  legend: (paper: PaperName) => rowsPerPage(paper, 55, 6),
  check: (paper: PaperName) => rowsPerPage(paper, 56, 7),
});

/** The pages of a list of `threads` rows, as many as the PDF sets (one for no thread). */
function listPages(kind: ListPage['kind'], threads: number, perPage: number): ListPage[] {
  const pages: ListPage[] = [];
  let first = 0;
  do {
    const last = Math.min(threads, first + perPage);
    pages.push({ kind, part: pages.length + 1, first, last });
    first = last;
  } while (first < threads);
  return pages;
}

interface PreviewChart extends ChartSize {
  palette?: { length: number };
}

/**
 * What the PDF's key lists: the palette positions of the threads with cross stitches (the thread
 * rows), how many threads have backstitches and how many French knots (the key's sections), and
 * whether it names the strands. Threads without any stitch have no row.
 */
export interface PrintedKey {
  rows: readonly number[];
  backstitched: number;
  knotted: number;
  strands: boolean;
}

/**
 * The key of a composed chart with its overlays. The strands are named when the export sends
 * them, or when the chart has backstitches or knots (those that suit the fabric).
 */
export function printedKey(
  palette: readonly { key: string; stitch_count: number }[],
  backstitches: readonly { key: string }[],
  knots: readonly { key: string }[],
  strandsSent: boolean,
): PrintedKey {
  const at = new Map<string, number>();
  palette.forEach((t, i) => at.set(t.key, i));
  const threadsOf = (items: readonly { key: string }[]) => {
    const found = new Set<number>();
    for (const item of items) {
      const i = at.get(item.key);
      if (i !== undefined) found.add(i);
    }
    return found.size;
  };
  const rows: number[] = [];
  palette.forEach((t, i) => {
    if (t.stitch_count > 0) rows.push(i);
  });
  const backstitched = threadsOf(backstitches);
  const knotted = threadsOf(knots);
  return { rows, backstitched, knotted, strands: strandsSent || backstitched > 0 || knotted > 0 };
}

/**
 * The pages of the key as the PDF lays it out (its thread rows `first` mm below the header row
 * and `step` apart, then the strands line and the sections, none below 25 mm), each with the
 * palette positions of the thread rows it holds.
 */
function keyPages(kind: ListPage['kind'], key: PrintedKey, paper: PaperName, first: number, step: number): ListPage[] {
  const H = PAPER_HEIGHT_MM[paper];
  const bottom = 25;
  const headerY = H - 50;
  const pages: number[][] = [[]];
  let y = headerY;
  let onPage = 0;
  for (const row of key.rows) {
    let at = H - (50 + first) - step * onPage;
    if (at < bottom) {
      pages.push([]);
      onPage = 0;
      at = H - (50 + first);
    }
    pages[pages.length - 1].push(row);
    y = at;
    onPage++;
  }
  if (key.strands) {
    let at = y - step - 2;
    if (at < bottom) {
      pages.push([]);
      at = headerY;
    }
    y = at;
  }
  const section = (threads: number) => {
    if (threads === 0) return;
    const open = (headingY: number) => {
      if (headingY - 6 - first < bottom) {
        pages.push([]);
        headingY = headerY;
      }
      y = headingY - 6;
    };
    open(y - step - 4);
    for (let i = 0; i < threads; i++) {
      let at = i === 0 ? y - first : y - step;
      if (at < bottom) {
        pages.push([]);
        open(headerY);
        at = y - first;
      }
      y = at;
    }
  };
  section(key.backstitched);
  section(key.knotted);
  return pages.map((rows, i) => {
    const from = rows.length > 0 ? rows[0] : (key.rows.at(-1) ?? -1) + 1;
    return { kind, part: i + 1, first: from, last: rows.length > 0 ? rows[rows.length - 1] + 1 : from };
  });
}

/**
 * The preview's pages: cover, the tiles row by row, then the legend and the stitch check when
 * chosen, each on as many pages as the PDF gives it: with the chart's key, its thread rows and
 * sections as the PDF sets them; without, one row for each palette thread.
 */
export function previewPages(
  chart: PreviewChart | null,
  options: Pick<ExportOptions, 'paper' | 'tiling' | 'includeLegend' | 'includeStitchCheck'>,
  key?: PrintedKey,
): PreviewPage[] {
  const pages: PreviewPage[] = [{ kind: 'cover' }];
  if (chart) {
    const per = cellsPerPage(chart, options.paper, options.tiling);
    const cols = Math.max(1, Math.ceil(chart.width / per.x));
    const rows = Math.max(1, Math.ceil(chart.height / per.y));
    for (let ty = 0; ty < rows; ty++) {
      for (let tx = 0; tx < cols; tx++) {
        const x0 = tx * per.x;
        const y0 = ty * per.y;
        pages.push({
          kind: 'tile',
          tx,
          ty,
          cols,
          rows,
          perX: per.x,
          perY: per.y,
          x0,
          y0,
          w: Math.min(per.x, chart.width - x0),
          h: Math.min(per.y, chart.height - y0),
        });
      }
    }
  }
  if (key) {
    if (options.includeLegend) pages.push(...keyPages('legend', key, options.paper, 5, 6));
    if (options.includeStitchCheck) pages.push(...keyPages('check', key, options.paper, 6, 7));
    return pages;
  }
  const threads = chart?.palette?.length ?? 0;
  if (options.includeLegend) pages.push(...listPages('legend', threads, LIST_ROWS.legend(options.paper)));
  if (options.includeStitchCheck) pages.push(...listPages('check', threads, LIST_ROWS.check(options.paper)));
  return pages;
}

export function spreadCount(pages: number): number {
  return Math.max(1, Math.ceil(pages / 2));
}

export function clampSpread(spread: number, pages: number): number {
  return Math.min(Math.max(0, spread), spreadCount(pages) - 1);
}

/** The pager's text for a spread (pages 2·spread + 1 and 2·spread + 2). */
export function pagerText(spread: number, pages: number): string {
  if (pages <= 1) return 'Page 1 of 1';
  const a = 2 * spread + 1;
  const b = a + 1;
  return b <= pages ? `Pages ${a}–${b} of ${pages}` : `Page ${a} of ${pages}`;
}

/** The symbol of palette index `i` in the letters style: A–Z, a–z, 0–9, then "#" and the index. */
export function alphaSymbol(i: number): string {
  if (i < 26) return String.fromCharCode(65 + i);
  if (i < 52) return String.fromCharCode(97 + i - 26);
  if (i < 62) return String(i - 52);
  return `#${i}`;
}

export function previewSymbol(style: SymbolStyle, index: number, own: string | undefined): string {
  return style === 'alpha' ? alphaSymbol(index) : (own ?? '');
}

/** A stitched cell's ground on the preview: the thread's colour lightened towards white. */
export function lightened(rgb: Readonly<Rgb>): Rgb {
  return rgb.map((c) => Math.round((0.58 + (0.42 * c) / 255) * 255)) as Rgb;
}

type TileArea = Pick<TilePage, 'x0' | 'y0' | 'w' | 'h'>;

/** Whether a backstitch touches a tile: only one lying wholly to one side of it is left out. */
export function backstitchTouches(s: Pick<BackstitchDto, 'a' | 'b'>, t: TileArea): boolean {
  const [ax, ay] = s.a;
  const [bx, by] = s.b;
  const x1 = t.x0 + t.w;
  const y1 = t.y0 + t.h;
  if (ax < t.x0 && bx < t.x0) return false;
  if (ax > x1 && bx > x1) return false;
  if (ay < t.y0 && by < t.y0) return false;
  if (ay > y1 && by > y1) return false;
  return true;
}

export function knotTouches(k: Pick<FrenchKnotDto, 'x' | 'y'>, t: TileArea): boolean {
  return t.x0 <= k.x && k.x <= t.x0 + t.w && t.y0 <= k.y && k.y <= t.y0 + t.h;
}

/** The colour of an overlay without a palette thread of its code. */
export const OVERLAY_FALLBACK: Readonly<Rgb> = Object.freeze([40, 24, 16]) as Readonly<Rgb>;

/** The document the export is registered under (the store's output document). */
export interface ExportDoc {
  id: string;
  title: string;
  author: string | null;
  fabric_count: number;
}

/** The `export_pdf` argument record (without the composed chart and overlays), keys in sending order. */
export function exportRecord(doc: ExportDoc, path: string, chart: ChartSize | null, o: ExportOptions): ExportPdfRecord {
  const per = cellsPerPage(chart, o.paper, o.tiling);
  const record: ExportPdfRecord = {
    doc_id: doc.id,
    path,
    paper: o.paper,
    fabric_count: doc.fabric_count,
    overlap_stitches: overlapStitches(o.overlap),
    cells_per_page_x: per.x,
    cells_per_page_y: per.y,
    title: doc.title,
  };
  if (doc.author != null) record.author = doc.author;
  record.symbols = o.symbols;
  record.margins = o.margins;
  record.include_legend = o.includeLegend;
  record.include_page_numbers = o.includePageNumbers;
  record.include_original_thumbnail = o.includeThumbnail;
  record.include_stitch_check_sheet = o.includeStitchCheck;
  return record;
}

/** The file name offered by the save dialog: the title as a plain file name, or "pattern". */
export function pdfFileName(title: string | null | undefined): string {
  return proposedFileName(title, 'pdf');
}
