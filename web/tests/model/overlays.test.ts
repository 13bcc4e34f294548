import { describe, expect, it } from 'vitest';
import type { PatternThreadDto } from '../../src/lib/ipc/types';
import { composeOverlays } from '../../src/lib/model/overlays';
import { registerThread, threadRegistry } from '../../src/lib/model/threadRegistry';
import type { ThreadKey } from '../../src/lib/model/threads';
import { blank, chart, image, thread } from './fixtures';

const records: Record<string, PatternThreadDto> = {
  'dmc:310': thread('310', '■', [0, 0, 0], 'Black'),
  'anchor:403': thread('403', '●', [1, 1, 1], 'Anchor black'),
};

describe('composeOverlays', () => {
  it('moves each visible layer’s overlays by its whole offsets, bottom layer first, unclipped', () => {
    const reg = threadRegistry((k) => records[k]);
    const layers = [
      blank('a', {
        offset_x: 10.8,
        offset_y: -2,
        backstitches: [{ a: [0, 0], b: [1, 2], color_code: '310' }],
        french_knots: [{ x: 3, y: 3, color_code: '310' }],
      }),
      blank('hidden', { visible: false, french_knots: [{ x: 0, y: 0, color_code: '310' }] }),
      image('c', null, {
        backstitches: [
          { a: [5, 5], b: [6, 5], color_code: '310' },
          { a: [0, 0], b: [0, 1], color_code: '310' },
        ],
      }),
    ];
    const o = composeOverlays(reg, layers, 'dmc');
    expect(o.backstitches).toEqual([
      { layer_id: 'a', a: [10, -2], b: [11, 0], color_code: '310', key: 'dmc:310' },
      { layer_id: 'c', a: [5, 5], b: [6, 5], color_code: '310', key: 'dmc:310' },
      { layer_id: 'c', a: [0, 0], b: [0, 1], color_code: '310', key: 'dmc:310' },
    ]);
    expect(o.french_knots).toEqual([{ layer_id: 'a', x: 13, y: 1, color_code: '310', key: 'dmc:310' }]);
    expect(Object.keys(o.backstitches[0])).toEqual(['layer_id', 'a', 'b', 'color_code', 'key']);
  });

  it("reads codes in each layer's brand, and keeps the code as the layer holds it", () => {
    const reg = threadRegistry((k) => records[k]);
    const anchorChart = image('i', chart(['0'], [thread('403')], 'anchor'), {
      french_knots: [
        { x: 0, y: 0, color_code: '403' },
        { x: 1, y: 0, color_code: 'DMC 310' },
      ],
    });
    const paint = blank('p', { french_knots: [{ x: 0, y: 0, color_code: 'Anchor 403' }] });
    const o = composeOverlays(reg, [anchorChart, paint], 'dmc');
    expect(o.french_knots.map((k) => [k.color_code, k.key])).toEqual([
      ['403', 'anchor:403'],
      ['DMC 310', 'dmc:310'],
      ['Anchor 403', 'anchor:403'],
    ]);
  });

  it('brings new threads into the palette, noting unknown ones, and gives each thread to the last layer using it', () => {
    const asked: ThreadKey[] = [];
    const reg = threadRegistry((k) => (asked.push(k), records[k]));
    registerThread(reg, 'dmc:310', thread('310', '▲', [2, 2, 2], 'As the chart holds it'), 'chart');
    const stitches = (code: string, n: number) =>
      Array.from({ length: n }, (_, i) => ({
        a: [i, 0] as [number, number],
        b: [i, 1] as [number, number],
        color_code: code,
      }));
    const layers = [
      blank('low', { backstitches: [...stitches('310', 3), ...stitches('77', 2)] }),
      blank('high', { french_knots: [{ x: 0, y: 0, color_code: '77' }] }),
      blank('empty'),
    ];
    composeOverlays(reg, layers, 'dmc');
    expect(reg.palette.map((t) => [t.code, t.name, t.symbol])).toEqual([
      ['310', 'As the chart holds it', '▲'],
      ['77', 'Unresolved colour', '■'],
    ]);
    expect(Object.fromEntries(reg.owner)).toEqual({ 'dmc:310': 'low', 'dmc:77': 'high' });
    expect([...reg.unresolved]).toEqual(['dmc:77']);
    expect(asked).toEqual(['dmc:77']);
  });
});
