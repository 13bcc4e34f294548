import { describe, expect, it } from 'vitest';
import { TOAST_MS, fabricSize, statusParts, visibleToast } from '../../src/lib/editor/status';
import { fabricCm as setupCm } from '../../src/lib/model/staging';
import { cm, inches, stitchTags } from '../../src/lib/model/materials';
import {
  PANEL_KEYS,
  type PanelState,
  panelButton,
  readCollapsed,
  shownCollapsed,
  toggledPanel,
  writeCollapsed,
} from '../../src/lib/editor/panels';
import {
  CONTENT_START_CHARS,
  EDITABLE_TEXT_CHARS,
  SHOWN_NAME_CHARS,
  committedName,
  contentStart,
  editableContent,
  holdsWork,
  layerDescription,
  layerDescriptionParts,
  motifLabelParts,
  projectIndexForRow,
  removeQuestion,
  rowAtY,
  shownName,
  textLayerName,
  tooLongNote,
} from '../../src/lib/editor/layerList';
import { MOTIFS } from '../../src/lib/model/motifs';
import { clickTool } from '../../src/lib/editor/tools';
import { hexColour } from '../../src/lib/model/colour';
import {
  clickSelection,
  equivalentsLine,
  filterCatalogue,
  symbolLock,
  symbolsInUse,
} from '../../src/lib/editor/legend';
import type { ThreadKey } from '../../src/lib/model/threads';
import { blank, chart, image, symbol, text, thread } from '../model/fixtures';

describe('status bar', () => {
  it('sums the chart and gives its size at the fabric count', () => {
    const palette = [{ stitch_count: 9000 }, { stitch_count: 5000 }];
    expect(statusParts({ width: 140, height: 100, palette }, 14, 60.65)).toEqual([
      '140×100 st',
      `${(14000).toLocaleString()} stitches`,
      '2 colors',
      '25.4 × 18.1 cm',
      '61%',
    ]);
    expect(statusParts(null, 14, 100)).toEqual(['No pattern yet']);
    expect(fabricSize(140, 100, 0)).toBe('25.4 × 18.1 cm');
  });

  // 35 × 23 stitches at 14 ct is 6.35 cm wide, a value the machine holds just under the half: every
  // figure written with one decimal rounds it up, as the status bar does.
  it('writes every one-decimal figure with halves rounded up, on every screen', () => {
    const cases: Array<[string, string, string]> = [
      ['status bar and Canvas hint', fabricSize(35, 23, 14), '6.4 × 4.2 cm'],
      ['chart setup', `${setupCm(35, 14)} × ${setupCm(23, 14)}`, '6.4 × 4.2'],
      ['materials, centimetres', cm(63.5), '6.4'],
      ['materials, inches', inches(161.29), '6.4'],
      [
        'materials, backstitch',
        stitchTags({
          full: 0,
          half: 0,
          quarter: 0,
          three_quarter: 0,
          backstitch_segments: 1,
          backstitch_total_length_mm: 1.5,
          french_knots: 0,
        })[0],
        '0.2 cm backstitch',
      ],
    ];
    for (const [where, got, want] of cases) expect(got, where).toBe(want);
    expect([cm(null), inches(undefined)]).toEqual(['—', '—']);
  });

  it('hides a toast between 4.0 and 4.25 s after it was raised', () => {
    expect(visibleToast('Saved', 1000, 1000 + TOAST_MS - 1)).toBe('Saved');
    expect(visibleToast('Saved', 1000, 1000 + TOAST_MS)).toBe('');
    expect(visibleToast('', 1000, 1000)).toBe('');
  });
});

describe('side panels', () => {
  it('reads "1" as collapsed and anything else, or no storage, as open; a refused write is ignored', () => {
    const store: Record<string, string> = { [PANEL_KEYS.left]: '1', [PANEL_KEYS.right]: 'yes' };
    const storage = () => ({
      getItem: (k: string) => store[k] ?? null,
      setItem: (k: string, v: string) => void (store[k] = v),
    });
    expect([readCollapsed('left', storage), readCollapsed('right', storage)]).toEqual([true, false]);
    writeCollapsed('right', true, storage);
    expect(store[PANEL_KEYS.right]).toBe('1');
    const broken = () => {
      throw new Error('denied');
    };
    expect(readCollapsed('left', broken)).toBe(false);
    expect(() => writeCollapsed('left', false, broken)).not.toThrow();
    expect(panelButton('left', true)).toEqual({ glyph: '›', label: 'Expand left panel', title: 'Show parameters' });
    expect(panelButton('right', false)).toEqual({
      glyph: '›',
      label: 'Collapse right panel',
      title: 'Hide thread legend',
    });
  });
});

describe('side panels in a narrow window', () => {
  const open: PanelState = { stored: false, shownAnyway: false };
  it('collapses the legend alone for width, and only below 1024 px', () => {
    expect([shownCollapsed('right', open, true), shownCollapsed('left', open, true)]).toEqual([true, false]);
    expect([shownCollapsed('right', open, false), shownCollapsed('left', open, false)]).toEqual([false, false]);
    expect(shownCollapsed('right', { stored: true, shownAnyway: false }, false)).toBe(true);
  });

  it('opens and closes a panel collapsed for width without changing the stored choice', () => {
    const opened = toggledPanel('right', open, true);
    expect(opened).toEqual({ stored: false, shownAnyway: true });
    expect(shownCollapsed('right', opened, true)).toBe(false);
    expect(toggledPanel('right', opened, true)).toEqual(open);
    // A panel the stitcher collapsed, opened in a narrow window: that choice is undone.
    expect(toggledPanel('right', { stored: true, shownAnyway: false }, true)).toEqual({
      stored: false,
      shownAnyway: true,
    });
    // Wide, and for the left panel at any width, a click is the stitcher's stored choice.
    expect(toggledPanel('right', open, false)).toEqual({ stored: true, shownAnyway: false });
    expect(toggledPanel('left', open, true)).toEqual({ stored: true, shownAnyway: false });
  });
});

describe('layer list', () => {
  it('describes each kind, with the offset when it is not 0, 0', () => {
    const two = chart(['00', '00'], [thread('310')]);
    expect(layerDescription(image('a', two))).toBe('2×2');
    expect(layerDescription(image('a', null, { offset_x: 3, offset_y: -2 }))).toBe('image · @3,-2');
    expect(layerDescription(text('t', 'Happy birthday, Grandma\nLove', '310'))).toBe('“Happy birthday, ”');
    expect(layerDescription(symbol('s', 'heart_small', '310', { size: 3 }))).toBe('heart_small ×3');
    expect(layerDescription(blank('b', { pixel_edits: { '0,0': '310', '1,0': null } }))).toBe('2 paint cells');
    expect([textLayerName('Happy birthday, Grandma\nLove'), textLayerName('\nsecond')]).toEqual([
      'Happy birthday, Grandma',
      'Text',
    ]);
  });

  it("keeps the offset apart from the kind's description, so that the list can cut the description alone", () => {
    expect(
      layerDescriptionParts(symbol('s', 'heart_outline', '310', { size: 3, offset_x: 113, offset_y: -27 })),
    ).toEqual({
      kind: 'heart_outline ×3',
      offset: ' · @113,-27',
    });
    expect(layerDescriptionParts(blank('b', { offset_x: 0, offset_y: 0 }))).toEqual({
      kind: '0 paint cells',
      offset: '',
    });
  });

  it('breaks every motif id into pieces short enough for a line of its cell, which joined are the id', () => {
    for (const { id } of MOTIFS) {
      const parts = motifLabelParts(id);
      expect(parts.join('')).toBe(id);
      // A line of a cell holds 8 characters; an id takes two lines at most.
      expect(parts.every((p) => p.length <= 8) && parts.length <= 2, `${id}: ${parts.join(' | ')}`).toBe(true);
    }
    expect(motifLabelParts('heart_outline')).toEqual(['heart_', 'outline']);
    expect(motifLabelParts('herringbone')).toEqual(['herring', 'bone']);
    expect(motifLabelParts('x_cross')).toEqual(['x_', 'cross']);
  });

  it('maps a drop on a row to a project position, and the pointer to a row', () => {
    // Three layers shown topmost first: the last row is the bottom layer.
    expect(projectIndexForRow(3, 0)).toBe(2);
    expect(projectIndexForRow(3, 2)).toBe(0);
    const rows = [
      { top: 0, bottom: 40 },
      { top: 44, bottom: 84 },
      { top: 88, bottom: 128 },
    ];
    expect([rowAtY(rows, -10), rowAtY(rows, 20), rowAtY(rows, 42), rowAtY(rows, 100), rowAtY(rows, 500)]).toEqual([
      0, 0, 1, 2, 2,
    ]);
  });

  it.each([
    // Rows 100 to 102 of 10,000 drawn, 44 px apart: past them the rows are counted by the pitch.
    ['on a drawn row', 50, 101],
    ['in the gap above a drawn row', 42, 101],
    ['just above the drawn rows', -1, 99],
    ['a row and a half above them', -66, 98],
    ['far above them', -100_000, 0],
    ['just below them', 129, 103],
    ['far below them', 10_000_000, 9999],
  ])('finds the row under the pointer in a list drawn in part: %s', (_, y, row) => {
    const rows = [
      { top: 0, bottom: 40 },
      { top: 44, bottom: 84 },
      { top: 88, bottom: 128 },
    ];
    expect(rowAtY(rows, y, { start: 100, count: 10_000, pitch: 44 })).toBe(row);
  });

  it('shows at most the first 200 characters of a name, and describes a text by its first 16 whatever its length', () => {
    // Characters are code points: an emoji is one, a combining accent another.
    const book = '漢字😀e\u0301 '.repeat(20_000);
    const shown = shownName(book);
    expect([...shown]).toHaveLength(SHOWN_NAME_CHARS);
    expect(book.startsWith(shown)).toBe(true);
    expect(shownName('Sky')).toBe('Sky');
    expect(shownName('😀'.repeat(SHOWN_NAME_CHARS + 1))).toBe('😀'.repeat(SHOWN_NAME_CHARS));
    expect(layerDescription(text('t', book, '310'))).toBe(`“${[...book].slice(0, 16).join('')}”`);
    expect(removeQuestion(blank('b', { name: book }))).toContain(`“${shown}”`);
  });

  it.each([
    ['short', 'Hello', true],
    ['of exactly the limit in emoji', '😀'.repeat(EDITABLE_TEXT_CHARS), true],
    ['one character over the limit', 'a'.repeat(EDITABLE_TEXT_CHARS + 1), false],
    ['of a million characters', '漢😀e\u0301\n'.repeat(250_000), false],
  ])('edits a text %s in the Content field, or shows its start', (_, content, editable) => {
    expect(editableContent(content)).toBe(editable);
  });

  it('shows the start of a text too long to edit, and counts its characters as the list does', () => {
    const content = '漢😀e\u0301\n'.repeat(250_000);
    expect(tooLongNote(content)).toBe('Too long to edit here (1,250,000 characters)');
    expect(tooLongNote('a'.repeat(EDITABLE_TEXT_CHARS + 1))).toBe('Too long to edit here (100,001 characters)');
    const start = contentStart(content);
    expect([...start]).toHaveLength(CONTENT_START_CHARS);
    expect(content.startsWith(start)).toBe(true);
  });

  it('keeps the old name for an empty or blank rename', () => {
    expect([committedName('  Sky  '), committedName(''), committedName('   ')]).toEqual(['Sky', null, null]);
  });

  it('asks before removing a layer with an image or edits only', () => {
    expect(holdsWork(image('a', null))).toBe(true);
    expect(holdsWork(text('t', 'Hi', '310'))).toBe(false);
    expect(holdsWork(text('t', 'Hi', '310', { french_knots: [{ x: 0, y: 0, color_code: '310' }] }))).toBe(true);
    expect(holdsWork(blank('b'))).toBe(false);
    expect(holdsWork(blank('b', { pixel_edits: { '0,0': null } }))).toBe(true);
  });
});

describe('stitch tools', () => {
  const palette = [
    { key: 'dmc:321' as ThreadKey, rgb: [200, 0, 0] as [number, number, number] },
    { key: 'dmc:310' as ThreadKey, rgb: [0, 0, 0] as [number, number, number] },
    { key: 'dmc:939' as ThreadKey, rgb: [0, 0, 0] as [number, number, number] },
  ];
  const own = () => 'dmc:666' as ThreadKey;

  it('takes a text layer its own colour, other layers the darkest thread, and the eraser none', () => {
    const none = { paintMode: null, paintColorCode: null };
    expect(clickTool(none, 'paint', text('t', 'Hi', '666'), own, palette)).toEqual({
      paintMode: 'paint',
      paintColorCode: 'dmc:666',
    });
    expect(clickTool(none, 'knot', image('a', null), own, palette)).toEqual({
      paintMode: 'knot',
      paintColorCode: 'dmc:310',
    });
    expect(clickTool(none, 'paint', blank('b'), own, [])).toEqual({ paintMode: 'paint', paintColorCode: null });
    expect(clickTool(none, 'erase', blank('b'), own, palette)).toEqual({ paintMode: 'erase', paintColorCode: null });
  });

  it('keeps a colour already set and turns the active tool off', () => {
    const set = { paintMode: 'paint' as const, paintColorCode: 'dmc:321' as ThreadKey };
    expect(clickTool(set, 'backstitch', blank('b'), own, palette)).toEqual({
      paintMode: 'backstitch',
      paintColorCode: 'dmc:321',
    });
    expect(clickTool(set, 'paint', blank('b'), own, palette)).toEqual({ paintMode: null, paintColorCode: 'dmc:321' });
    expect(hexColour([255, 8, 160])).toBe('#ff08a0');
  });
});

describe('threads legend', () => {
  const list = Array.from({ length: 200 }, (_, i) => ({
    code: String(i),
    name: i < 130 ? `Rose ${i}` : `Moss ${i}`,
    rgb: [0, 0, 0] as [number, number, number],
  }));

  it('filters codes and names in any case and shows at most 120', () => {
    expect(filterCatalogue(list, 'rOsE')).toMatchObject({ more: 10 });
    expect(filterCatalogue(list, 'rose').shown).toHaveLength(120);
    expect(filterCatalogue(list, '   ').shown).toHaveLength(120);
    expect(filterCatalogue(list, '   ').more).toBe(80);
    expect(filterCatalogue(list, ' 199 ').shown.map((e) => e.code)).toEqual(['199']);
    expect(filterCatalogue(list, 'silk')).toEqual({ shown: [], more: 0 });
  });

  it('selects a thread with the tool clicked, and clears the selection clicked again with the same tool', () => {
    const none = { thread: null, tool: 'color' as const };
    const red = clickSelection(none, 'dmc:321', 'color');
    expect(red).toEqual({ thread: 'dmc:321', tool: 'color' });
    expect(clickSelection(red, 'dmc:321', 'symbol')).toEqual({ thread: 'dmc:321', tool: 'symbol' });
    expect(clickSelection(red, 'dmc:310', 'color')).toEqual({ thread: 'dmc:310', tool: 'color' });
    expect(clickSelection(red, 'dmc:321', 'color')).toEqual({ thread: null, tool: 'color' });
    const palette = [
      { key: 'dmc:321' as ThreadKey, symbol: '■' },
      { key: 'dmc:310' as ThreadKey, symbol: '●' },
    ];
    expect([...symbolsInUse(palette, 'dmc:321')]).toEqual(['●']);
  });

  it('writes the equivalents line with brand initials', () => {
    expect(
      equivalentsLine([
        { brand: 'Anchor', code: '403' },
        { brand: 'Madeira', code: '2400' },
      ]),
    ).toEqual({
      parts: [
        { initial: 'A', code: '403' },
        { initial: 'M', code: '2400' },
      ],
      title: 'Anchor 403 · Madeira 2400',
    });
    expect(equivalentsLine([])).toBeNull();
  });

  it('locks the symbol of a thread that no image layer chart holds, saying why', () => {
    const photo = image('photo', chart(['0'], [thread('310')]));
    expect(symbolLock(photo, 'dmc:310', 'dmc')).toBeNull();
    expect(symbolLock(photo, 'dmc:321', 'dmc')).toMatch(/not part of its chart/);
    expect(symbolLock(photo, 'anchor:310', 'dmc')).toMatch(/not part of its chart/);
    expect(symbolLock(text('t', 'Hi', '310', { name: 'Greeting' }), 'dmc:310', 'dmc')).toBe(
      "This thread belongs to the text layer “Greeting”; only threads of an image layer's chart can change symbol.",
    );
    expect(symbolLock(blank('b'), 'dmc:310', 'dmc')).toMatch(/paint layer/);
    expect(symbolLock(null, 'dmc:310', null)).toMatch(/No layer owns/);
  });
});
