import { describe, expect, it } from 'vitest';
import { CHART_SYMBOLS } from '../../src/lib/chartSymbols';
import type { EditorLayer, PatternThreadDto } from '../../src/lib/ipc/types';
import { composeLayers, layerExtent } from '../../src/lib/model/compose';
import { type ThreadKey, UNRESOLVED_THREAD, firstFreeSymbol, threadForCode } from '../../src/lib/model/threads';
import { wireChart } from '../../src/lib/model/sentChart';
import { blank, chart, image, rowsOf, symbol, thread } from './fixtures';

const none = () => undefined;
const known = (records: Record<string, PatternThreadDto>) => (key: ThreadKey) => records[key];
const compose = (layers: EditorLayer[], w = 4, h = 3, lookup: (k: ThreadKey) => PatternThreadDto | undefined = none) =>
  composeLayers({ width: w, height: h }, layers, 'dmc', lookup);

const base = image(
  'base',
  chart(['0011', '0011', '2222'], [thread('310', '■'), thread('321', '●'), thread('666', '▲')]),
);

describe('composeLayers: cells', () => {
  it('gives a 0 × 0 canvas one empty cell', () => {
    const c = composeLayers({ width: 0, height: 0 }, [], 'dmc', none);
    expect([c.pattern.width, c.pattern.height, c.pattern.cells]).toEqual([1, 1, [-1]]);
  });

  it.each([
    {
      what: 'a layer offset beyond the edges is clipped, its empty cells let lower stitches show',
      layers: [base, image('top', chart(['0.', '00'], [thread('blanc')]), { offset_x: 3, offset_y: 1 })],
      rows: ['310 310 321 321', '310 310 321 blanc', '666 666 666 blanc'],
    },
    {
      what: 'a negative offset drops the cells left of the canvas',
      layers: [base, image('top', chart(['00', '00'], [thread('blanc')]), { offset_x: -1, offset_y: -1 })],
      rows: ['blanc 310 321 321', '310 310 321 321', '666 666 666 666'],
    },
    {
      what: 'a hole in a higher layer hides the stitch below; an empty cell does not',
      layers: [base, blank('paint', { pixel_edits: { '1,0': null, '2,2': '321' } })],
      rows: ['310 . 321 321', '310 310 321 321', '666 666 321 666'],
    },
    {
      what: 'hidden layers take no part',
      layers: [base, blank('paint', { visible: false, pixel_edits: { '0,0': null } })],
      rows: ['310 310 321 321', '310 310 321 321', '666 666 666 666'],
    },
    {
      what: 'a paint edit on an offset layer lands at its offset',
      layers: [base, blank('paint', { offset_x: 1, offset_y: 1, pixel_edits: { '0,0': '666' } })],
      rows: ['310 310 321 321', '310 666 321 321', '666 666 666 666'],
    },
  ])('$what', ({ layers, rows }) => {
    expect(rowsOf(compose(layers).pattern)).toEqual(rows);
  });

  it('ignores edit keys that are not two non-negative integers, and keeps them on the layer', () => {
    const edits = {
      '1,0': null,
      '-1,0': null,
      '1.5,0': null,
      '0,x': null,
      ' 0,0': null,
      '0,0,0': null,
      '9,0': null,
      '0,1e1': null,
    };
    const layer = blank('paint', { pixel_edits: edits });
    expect(rowsOf(compose([base, layer]).pattern)[0]).toBe('310 . 321 321');
    expect(Object.keys(layer.pixel_edits)).toHaveLength(8);
  });

  it('treats a cell index beyond its layer palette as an empty cell, never as a thread', () => {
    const broken = image('broken', { ...chart(['00', '00'], [thread('blanc')]), cells: [0, 5, -7, 1] });
    const c = compose([base, broken]);
    expect(rowsOf(c.pattern).slice(0, 2)).toEqual(['blanc 310 321 321', '310 310 321 321']);
    expect(c.pattern.palette.map((t) => t.code)).toEqual(['310', '321', '666', 'blanc']);
  });

  it('counts stitches per thread and keeps covered threads with 0', () => {
    const cover = image('cover', chart(['0000', '0000', '0000'], [thread('blanc')]));
    const c = compose([base, cover]);
    expect(c.pattern.palette.map((t) => [t.code, t.stitch_count])).toEqual([
      ['310', 0],
      ['321', 0],
      ['666', 0],
      ['blanc', 12],
    ]);
    expect(c.codeToLayerOwner.get('dmc:310')).toBe('base');
  });
});

describe('composeLayers: threads', () => {
  it('registers a painted thread from the lookup, and the placeholder for one nobody knows', () => {
    const lookup = known({ 'dmc:3865': thread('3865', '', [250, 250, 250], 'Winter White') });
    const c = compose([base, blank('p', { pixel_edits: { '0,0': '3865', '1,0': '9999' } })], 4, 3, lookup);
    const [white, unknown] = c.pattern.palette.slice(3);
    expect([white.code, white.name, white.stitch_count]).toEqual(['3865', 'Winter White', 1]);
    expect([unknown.code, unknown.name, unknown.rgb, unknown.stitch_count]).toEqual([
      '9999',
      UNRESOLVED_THREAD.name,
      [42, 36, 25],
      1,
    ]);
    expect(c.unresolved).toEqual(['dmc:9999']);
  });

  it('keeps two brands that share a code text apart, and sends the other brand prefixed', () => {
    const dmc = image('dmc', chart(['00..', '00..', '....'], [thread('403', '■', [1, 1, 1])], 'dmc'));
    const anchor = image('anchor', chart(['..0.', '..0.', '....'], [thread('403', '■', [9, 9, 9])], 'anchor'), {
      backstitches: [{ a: [0, 0], b: [1, 1], color_code: '403' }],
    });
    const c = compose([dmc, anchor]);
    expect(c.pattern.palette.map((t) => [t.key, t.symbol, t.stitch_count, t.rgb[0]])).toEqual([
      ['dmc:403', '■', 4, 1],
      ['anchor:403', '●', 2, 9],
    ]);
    const wire = wireChart(c);
    expect(wire.pattern.palette.map((t) => t.code)).toEqual(['403', 'Anchor 403']);
    expect(wire.backstitches).toEqual([{ a: [0, 0], b: [1, 1], color_code: 'Anchor 403' }]);
    expect(Object.keys(wire.backstitches[0])).toEqual(['a', 'b', 'color_code']);
  });

  it('reads a prefixed code in a layer as the other brand thread it names', () => {
    const anchor = image('anchor', chart(['0...', '....', '....'], [thread('403')], 'anchor'));
    const c = compose([anchor, blank('p', { pixel_edits: { '1,0': 'Anchor 403', '2,0': '403' } })]);
    expect(c.pattern.palette.map((t) => [t.key, t.stitch_count])).toEqual([
      ['anchor:403', 2],
      ['dmc:403', 1],
    ]);
  });

  it('gives a later thread whose symbol is taken the first free one; the lower layer keeps its own', () => {
    const top = image('top', chart(['0', '1'], [thread('blanc', '■'), thread('ecru', '?')]), { offset_x: 3 });
    const c = compose([base, top]);
    expect(c.pattern.palette.map((t) => [t.code, t.symbol])).toEqual([
      ['310', '■'],
      ['321', '●'],
      ['666', '▲'],
      ['blanc', '◆'],
      ['ecru', '★'],
    ]);
  });

  it('runs out of symbols with "?" and the flag; a later thread with a free symbol of its own keeps it', () => {
    const threads = CHART_SYMBOLS.slice(1).map((s, i) => thread(`c${i}`, s));
    const full = image('full', chart([threads.map((_, i) => (i < 10 ? String(i) : '.')).join('')], threads));
    const extra = image('extra', chart(['01'], [thread('x1', ''), thread('x2', '')]));
    const own = image('own', chart(['0'], [thread('y', 'ﬀ')]));
    const c = composeLayers({ width: 99, height: 1 }, [full, extra, own], 'dmc', none);
    const symbols = c.pattern.palette.map((t) => t.symbol);
    expect(symbols.slice(98)).toEqual(['■', '?', 'ﬀ']);
    expect(c.exhaustedSymbols).toBe(true);
    expect(firstFreeSymbol(new Set(CHART_SYMBOLS))).toBe('?');
  });

  it('owns a thread by the highest layer using it, overlays first', () => {
    const cover = image('cover', chart(['0'], [thread('321')]));
    const paint = blank('paint', { backstitches: [{ a: [0, 0], b: [2, 0], color_code: '666' }] });
    const c = compose([base, cover, paint]);
    expect(Object.fromEntries(c.codeToLayerOwner)).toEqual({
      'dmc:310': 'base',
      'dmc:321': 'cover',
      'dmc:666': 'paint',
    });
  });

  it('gathers visible overlays in master coordinates, layer by layer, unclipped', () => {
    const a = blank('a', {
      offset_x: 10,
      offset_y: -2,
      backstitches: [{ a: [0, 0], b: [1, 2], color_code: '310' }],
      french_knots: [{ x: 3, y: 3, color_code: '321' }],
    });
    const hidden = blank('h', { visible: false, french_knots: [{ x: 0, y: 0, color_code: '310' }] });
    const chartless = image('c', null, {
      offset_x: 1,
      french_knots: [
        { x: 0, y: 0, color_code: '310' },
        { x: 1, y: 0, color_code: '310' },
      ],
    });
    const c = compose([a, hidden, chartless]);
    expect(c.backstitches).toEqual([{ layer_id: 'a', a: [10, -2], b: [11, 0], color_code: '310', key: 'dmc:310' }]);
    expect(c.french_knots.map((k) => [k.layer_id, k.x, k.y])).toEqual([
      ['a', 13, 1],
      ['c', 1, 0],
      ['c', 2, 0],
    ]);
  });

  it('stamps a motif in its colour at its scale; an unknown motif composes to nothing', () => {
    const lookup = known({ 'dmc:321': thread('321', '', [200, 0, 0], 'Red') });
    const heart = symbol('s', 'heart_small', '321', { size: 2.7 });
    const c = composeLayers({ width: 10, height: 8 }, [heart, symbol('u', 'heart', '310')], 'dmc', lookup);
    expect(c.pattern.palette.map((t) => [t.code, t.stitch_count])).toEqual([['321', 22 * 2]]);
    expect(layerExtent(heart, { width: 10, height: 8 })).toEqual({ w: 10, h: 8 });
    expect(layerExtent(symbol('u', 'heart', '310'), { width: 10, height: 8 })).toEqual({ w: 0, h: 0 });
    expect(layerExtent(image('i', null), { width: 10, height: 8 })).toEqual({ w: 0, h: 0 });
    expect(layerExtent(blank('b'), { width: 10, height: 8 })).toEqual({ w: 10, h: 8 });
  });

  it('resolves a code with a count of 0', () => {
    const t = threadForCode('dmc:310', () => ({ ...thread('310'), stitch_count: 50 }));
    expect(t.stitch_count).toBe(0);
  });
});
