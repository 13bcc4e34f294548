import { describe, expect, it } from 'vitest';
import {
  DEFAULT_EXPORT_OPTIONS,
  type ExportOptions,
  alphaSymbol,
  backstitchTouches,
  cellsPerPage,
  clampSpread,
  exportRecord,
  knotTouches,
  lightened,
  overlapStitches,
  pagerText,
  pdfFileName,
  previewPages,
  printedKey,
  spreadCount,
  type TilePage,
} from '../../src/lib/model/exportPages';

const opts = (more: Partial<ExportOptions> = {}): ExportOptions => ({ ...DEFAULT_EXPORT_OPTIONS, ...more });
const tiles = (pages: ReturnType<typeof previewPages>) => pages.filter((p): p is TilePage => p.kind === 'tile');

describe('tiles and pages of the preview', () => {
  it('cuts a 120 × 96 chart on A4 into 3 × 2 tiles of 50 × 70; with the legend 8 pages in 4 spreads', () => {
    const pages = previewPages({ width: 120, height: 96 }, opts());
    const t = tiles(pages);
    expect(t.map((p) => [p.tx, p.ty])).toEqual([
      [0, 0],
      [1, 0],
      [2, 0],
      [0, 1],
      [1, 1],
      [2, 1],
    ]);
    expect(t.every((p) => p.cols === 3 && p.rows === 2)).toBe(true);
    const last = t.at(-1)!;
    expect([last.x0 + 1, last.x0 + last.w, last.y0 + 1, last.y0 + last.h]).toEqual([101, 120, 71, 96]);
    expect(pages.map((p) => p.kind)).toEqual(['cover', 'tile', 'tile', 'tile', 'tile', 'tile', 'tile', 'legend']);
    expect(spreadCount(pages.length)).toBe(4);
  });

  it.each([
    ['a4', 'auto', { width: 120, height: 96 }, { x: 50, y: 70 }],
    ['letter', 'auto', { width: 120, height: 96 }, { x: 48, y: 66 }],
    ['a4', 'single', { width: 20, height: 20 }, { x: 30, y: 30 }],
    ['letter', 'single', { width: 150, height: 90 }, { x: 150, y: 90 }],
    ['letter', 'single', null, { x: 48, y: 66 }],
    ['a4', 'single', null, { x: 50, y: 70 }],
  ] as const)('cells per page on %s with %s tiling of %o: %o', (paper, tiling, chart, per) => {
    expect(cellsPerPage(chart, paper, tiling)).toEqual(per);
  });

  it('previews one 20 × 20 tile for a small chart forced onto a single page', () => {
    const t = tiles(previewPages({ width: 20, height: 20 }, opts({ tiling: 'single' })));
    expect(t).toEqual([
      { kind: 'tile', tx: 0, ty: 0, cols: 1, rows: 1, perX: 30, perY: 30, x0: 0, y0: 0, w: 20, h: 20 },
    ]);
  });

  it('gives the legend and the stitch check as many pages as the PDF sets for a large palette', () => {
    const chart = (threads: number) => ({ width: 40, height: 40, palette: { length: threads } });
    const lists = (threads: number, paper: 'a4' | 'letter') =>
      previewPages(chart(threads), opts({ paper, includeStitchCheck: true }))
        .filter((p) => p.kind === 'legend' || p.kind === 'check')
        .map((p) => (p.kind === 'legend' || p.kind === 'check' ? `${p.kind} ${p.part}: ${p.first}–${p.last}` : ''));
    // A4: 37 legend rows and 31 check rows a page; Letter: 34 and 29.
    expect(lists(37, 'a4')).toEqual(['legend 1: 0–37', 'check 1: 0–31', 'check 2: 31–37']);
    expect(lists(64, 'a4')).toEqual([
      'legend 1: 0–37',
      'legend 2: 37–64',
      'check 1: 0–31',
      'check 2: 31–62',
      'check 3: 62–64',
    ]);
    expect(lists(35, 'letter')).toEqual(['legend 1: 0–34', 'legend 2: 34–35', 'check 1: 0–29', 'check 2: 29–35']);
    expect(lists(0, 'a4')).toEqual(['legend 1: 0–0', 'check 1: 0–0']);
  });

  it('gives the key as many pages as the PDF sets: the thread rows, the strands, the backstitch and knot sections', () => {
    const key = (rows: number, backstitched: number, knotted: number, strands = true) => ({
      rows: Array.from({ length: rows }, (_, i) => i),
      backstitched,
      knotted,
      strands,
    });
    const lists = (k: ReturnType<typeof key>, paper: 'a4' | 'letter' = 'a4') =>
      previewPages({ width: 40, height: 40 }, opts({ paper, includeStitchCheck: true }), k)
        .filter((p) => p.kind === 'legend' || p.kind === 'check')
        .map((p) => (p.kind === 'legend' || p.kind === 'check' ? `${p.kind} ${p.part}: ${p.first}–${p.last}` : ''));
    // Without sections or strands, the pages of the rows alone, as ever.
    expect(lists(key(37, 0, 0, false))).toEqual(['legend 1: 0–37', 'check 1: 0–31', 'check 2: 31–37']);
    // 32 crossed threads, two backstitched, two knotted: the knot section goes over to a second
    // legend page, the sections to a second check page (as the PDF of a photo chart has them).
    expect(lists(key(32, 2, 2))).toEqual(['legend 1: 0–32', 'legend 2: 32–32', 'check 1: 0–31', 'check 2: 31–32']);
    // 40 crossed and 40 backstitched: three legend pages, the section continued on the third.
    expect(lists(key(40, 40, 0)).filter((l) => l.startsWith('legend'))).toEqual([
      'legend 1: 0–37',
      'legend 2: 37–40',
      'legend 3: 40–40',
    ]);
    // Thirty threads and a short section fit one page each.
    expect(lists(key(30, 1, 0))).toEqual(['legend 1: 0–30', 'check 1: 0–30', 'check 2: 30–30']);
    expect(lists(key(24, 1, 0))).toEqual(['legend 1: 0–24', 'check 1: 0–24']);
  });

  it('keys a composed chart: rows for crossed threads, sections for overlaid ones, strands when sent or needed', () => {
    const palette = [
      { key: 'dmc:310', stitch_count: 40 },
      { key: 'dmc:321', stitch_count: 0 },
      { key: 'dmc:666', stitch_count: 3 },
      { key: 'dmc:938', stitch_count: 0 },
    ];
    const bs = [{ key: 'dmc:938' }, { key: 'dmc:938' }, { key: 'dmc:310' }];
    expect(printedKey(palette, bs, [{ key: 'dmc:666' }], false)).toEqual({
      rows: [0, 2],
      backstitched: 2,
      knotted: 1,
      strands: true,
    });
    expect(printedKey(palette, [], [], false)).toEqual({ rows: [0, 2], backstitched: 0, knotted: 0, strands: false });
    expect(printedKey(palette, [], [], true).strands).toBe(true);
  });

  it('without a chart holds the cover and the chosen sheets only', () => {
    expect(previewPages(null, opts({ includeStitchCheck: true })).map((p) => p.kind)).toEqual([
      'cover',
      'legend',
      'check',
    ]);
    expect(previewPages(null, opts({ includeLegend: false })).map((p) => p.kind)).toEqual(['cover']);
  });
});

describe('pager', () => {
  it.each([
    [0, 1, 'Page 1 of 1'],
    [0, 2, 'Pages 1–2 of 2'],
    [1, 8, 'Pages 3–4 of 8'],
    [3, 7, 'Page 7 of 7'],
  ])('spread %i of %i pages reads "%s"', (spread, pages, text) => {
    expect(pagerText(spread, pages)).toBe(text);
  });

  it('clamps the spread when the pages shrink', () => {
    expect(clampSpread(3, 8)).toBe(3);
    expect(clampSpread(3, 3)).toBe(1);
    expect(clampSpread(2, 1)).toBe(0);
    expect(clampSpread(-1, 4)).toBe(0);
  });
});

describe('preview drawing rules', () => {
  it('writes letters-mode symbols A–Z, a–z, 0–9, then "#" and the index', () => {
    expect([0, 25, 26, 51, 52, 61, 62, 130].map(alphaSymbol)).toEqual(['A', 'Z', 'a', 'z', '0', '9', '#62', '#130']);
  });

  it('lightens a thread colour towards white', () => {
    expect(lightened([0, 0, 0])).toEqual([148, 148, 148]);
    expect(lightened([255, 128, 10])).toEqual([255, 202, 152]);
  });

  it('leaves out only overlays wholly beside the tile', () => {
    const tile = { x0: 50, y0: 70, w: 50, h: 26 };
    const seg = (a: [number, number], b: [number, number]) => backstitchTouches({ a, b }, tile);
    expect(seg([10, 80], [40, 80])).toBe(false); // both left
    expect(seg([101, 80], [130, 90])).toBe(false); // both right
    expect(seg([60, 10], [70, 69])).toBe(false); // both above
    expect(seg([60, 97], [70, 120])).toBe(false); // both below
    expect(seg([40, 60], [120, 110])).toBe(true); // crosses it
    expect(seg([50, 96], [100, 96])).toBe(true); // on its edge
    expect(knotTouches({ x: 50, y: 96 }, tile)).toBe(true);
    expect(knotTouches({ x: 100, y: 70 }, tile)).toBe(true);
    expect(knotTouches({ x: 100.5, y: 80 }, tile)).toBe(false);
  });
});

describe('the export_pdf record', () => {
  const doc = { id: 'doc-7', title: 'Rose', author: null, fabric_count: 16 };

  it('carries every option in order, the cells per page of the tiling and the store document', () => {
    const record = exportRecord(
      doc,
      '/tmp/Rose.pdf',
      { width: 120, height: 96 },
      opts({ paper: 'letter', symbols: 'alpha', margins: 'large', includeStitchCheck: true }),
    );
    expect(Object.keys(record)).toEqual([
      'doc_id',
      'path',
      'paper',
      'fabric_count',
      'overlap_stitches',
      'cells_per_page_x',
      'cells_per_page_y',
      'title',
      'symbols',
      'margins',
      'include_legend',
      'include_page_numbers',
      'include_original_thumbnail',
      'include_stitch_check_sheet',
    ]);
    expect(record).toMatchObject({
      doc_id: 'doc-7',
      path: '/tmp/Rose.pdf',
      paper: 'letter',
      fabric_count: 16,
      overlap_stitches: 2,
      cells_per_page_x: 48,
      cells_per_page_y: 66,
      title: 'Rose',
      symbols: 'alpha',
      margins: 'large',
      include_legend: true,
      include_page_numbers: true,
      include_original_thumbnail: false,
      include_stitch_check_sheet: true,
    });
  });

  it('puts the author after the title when the project has one', () => {
    const keys = Object.keys(exportRecord({ ...doc, author: 'Ann' }, 'x.pdf', null, opts()));
    expect(keys.slice(7, 10)).toEqual(['title', 'author', 'symbols']);
  });

  it('sends a 150 × 90 chart forced onto one page as 150 × 90 cells', () => {
    const r = exportRecord(doc, 'x.pdf', { width: 150, height: 90 }, opts({ tiling: 'single' }));
    expect([r.cells_per_page_x, r.cells_per_page_y]).toEqual([150, 90]);
  });

  it.each([
    [2, 2],
    [0, 0],
    [10, 10],
    [11, 10],
    [250, 10],
    [-3, 0],
    [3.5, 4],
    ['', 2],
    ['  ', 2],
    [null, 2],
    ['7', 7],
    ['abc', 2],
    [Number.NaN, 2],
  ] as const)('clamps the overlap %o to %i before sending it', (typed, sent) => {
    expect(overlapStitches(typed)).toBe(sent);
    expect(exportRecord(doc, 'x.pdf', null, opts({ overlap: typed })).overlap_stitches).toBe(sent);
  });

  it('names the file after the title, or "pattern"', () => {
    expect(pdfFileName('Rose')).toBe('Rose.pdf');
    expect(pdfFileName('')).toBe('pattern.pdf');
  });
});
