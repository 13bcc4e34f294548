import { describe, expect, it } from 'vitest';
import type { PatternThreadDto } from '../../src/lib/ipc/types';
import { paintEdits, parseEditKey } from '../../src/lib/model/paintEdits';
import { HOLE } from '../../src/lib/model/placing';
import { threadRegistry } from '../../src/lib/model/threadRegistry';
import { UNRESOLVED_THREAD } from '../../src/lib/model/threads';
import { blank, thread } from './fixtures';

const records: Record<string, PatternThreadDto> = {
  'dmc:310': thread('310', '■', [0, 0, 0], 'Black'),
  'anchor:403': thread('403', '●', [1, 1, 1], 'Anchor black'),
};
const grid = { width: 3, height: 2, cells: null };

describe('parseEditKey', () => {
  it.each([
    ['0,0', [0, 0]],
    ['12,3', [12, 3]],
    ['007,1', [7, 1]],
    ['-1,0', null],
    ['1.5,0', null],
    ['0,x', null],
    [' 0,0', null],
    ['0,0 ', null],
    ['0,0,0', null],
    ['0,1e1', null],
    ['', null],
  ])('reads "%s" as %j', (key, cell) => {
    expect(parseEditKey(key)).toEqual(cell);
  });
});

describe('paintEdits', () => {
  it('leaves a layer without edits alone', () => {
    expect(
      paintEdits(
        threadRegistry(() => undefined),
        blank('p'),
        'dmc',
        grid,
        [],
        null,
      ),
    ).toBeNull();
  });

  it("grows the layer's palette by the threads painted, in the order met, and keeps its own first", () => {
    const reg = threadRegistry((k) => records[k]);
    const layer = blank('p', {
      pixel_edits: { '0,0': '310', '1,0': 'Anchor 403', '2,0': '9999', '0,1': '310', '1,1': null, '2,1': 'Anchor 403' },
    });
    const own = thread('310', '▲', [5, 5, 5], 'As the chart holds it');
    const painted = paintEdits(reg, layer, 'dmc', grid, ['dmc:310'], [own])!;
    expect(painted.keys).toEqual(['dmc:310', 'anchor:403', 'dmc:9999']);
    expect(painted.threads.map((t) => t.name)).toEqual([own.name, 'Anchor black', UNRESOLVED_THREAD.name]);
    expect(painted.edits).toEqual([
      [0, 0],
      [1, 1],
      [2, 2],
      [3, 0],
      [4, HOLE],
      [5, 1],
    ]);
    expect([...reg.unresolved]).toEqual(['dmc:9999']);
  });

  it("looks up the records of the layer's own threads when it has none, without noting them", () => {
    const reg = threadRegistry(() => undefined);
    const painted = paintEdits(reg, blank('p', { pixel_edits: { '0,0': null } }), 'dmc', grid, ['dmc:1'], null)!;
    expect(painted.threads.map((t) => [t.code, t.name])).toEqual([['1', UNRESOLVED_THREAD.name]]);
    expect(painted.edits).toEqual([[0, HOLE]]);
    expect(reg.unresolved.size).toBe(0);
  });

  it("drops edits outside the layer's grid or whose keys name no cell, and keeps them on the layer", () => {
    const reg = threadRegistry((k) => records[k]);
    const pixel_edits = { '3,0': '310', '0,2': '310', '9,9': null, 'x,1': '310', '2,1': null, '-1,0': '310' };
    const layer = blank('p', { pixel_edits });
    expect(paintEdits(reg, layer, 'dmc', grid, [], null)).toEqual({ keys: [], threads: [], edits: [[5, HOLE]] });
    expect(Object.keys(layer.pixel_edits)).toHaveLength(6);
  });

  it("reads the codes in the layer's brand", () => {
    const reg = threadRegistry((k) => records[k]);
    const layer = blank('p', { pixel_edits: { '0,0': '403', '1,0': 'DMC 310' } });
    expect(paintEdits(reg, layer, 'anchor', grid, [], null)?.keys).toEqual(['anchor:403', 'dmc:310']);
  });
});
