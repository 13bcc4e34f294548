// Painting on a layer of many edits: the composition after each stroke is the one a fresh read of
// the whole record gives, while the record painted on is not read again.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EditorLayer, PatternThreadDto } from '../../src/lib/ipc/types';
import { composeLayers, composer } from '../../src/lib/model/compose';
import { type Point, paintCells, replaceThread } from '../../src/lib/model/edits';
import { paintEditCount } from '../../src/lib/model/paintEdits';
import { turnEdits } from '../../src/lib/model/turn';
import { blank, chart, image, thread } from './fixtures';

const records: Record<string, PatternThreadDto> = {
  'dmc:310': thread('310', '■', [0, 0, 0], 'Black'),
  'dmc:321': thread('321', '●', [200, 0, 0], 'Red'),
  'dmc:699': thread('699', '▲', [0, 120, 0], 'Green'),
  'dmc:797': thread('797', '◆', [0, 0, 150], 'Blue'),
};
const lookup = (k: string) => records[k];
const canvas = { width: 6, height: 4 };
const extent = { w: 6, h: 4 };

/** 310, 321 and 699 in turn over the first rows, "007,1"-free unless asked. */
function edits(n: number, more: Record<string, string | null> = {}): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  const codes = ['310', '321', '699'];
  for (let i = 0; i < n; i++) out[`${i % 6},${Math.floor(i / 6)}`] = codes[i % 3];
  return { ...out, ...more };
}

type Step = [cells: Point[], code: string | null] | ((l: EditorLayer) => EditorLayer);

const below = image('photo', chart(['ab....', '......', '......', '....ba'], [records['dmc:699'], records['dmc:310']]));

const cases: Array<[string, EditorLayer, Step[]]> = [
  ['painting a cell over with a thread it holds', blank('p', { pixel_edits: edits(18) }), [[[[1, 0]], '310']]],
  [
    'painting new cells',
    blank('p', { pixel_edits: edits(12) }),
    [
      [
        [
          [0, 3],
          [5, 2],
        ],
        '321',
      ],
    ],
  ],
  ['painting a thread the layer had not', blank('p', { pixel_edits: edits(12) }), [[[[2, 1]], '797']]],
  ['painting over the first cell of a thread', blank('p', { pixel_edits: edits(12) }), [[[[0, 0]], '699']]],
  [
    'painting over every cell of a thread',
    blank('p', { pixel_edits: edits(6) }),
    [
      [
        [
          [1, 0],
          [4, 0],
        ],
        '310',
      ],
    ],
  ],
  [
    'erasing cells painted and cells not painted',
    blank('p', { pixel_edits: edits(12) }),
    [
      [
        [
          [0, 0],
          [3, 1],
          [4, 3],
        ],
        null,
      ],
    ],
  ],
  ['painting an erased cell again', blank('p', { pixel_edits: edits(12, { '5,3': null }) }), [[[[5, 3]], '310']]],
  [
    'strokes in turn, composed after each',
    blank('p', { pixel_edits: edits(18) }),
    [
      [[[0, 0]], '797'],
      [[[1, 3]], null],
      [[[0, 0]], '310'],
      [
        [
          [2, 3],
          [3, 3],
        ],
        '797',
      ],
    ],
  ],
  [
    'a thread recoloured, then painted, then turned',
    blank('p', { pixel_edits: edits(12) }),
    [
      (l) => replaceThread(l, 'dmc:321', 'dmc:797', 'dmc', { edits: true }),
      [[[1, 1]], '699'],
      (l) => turnEdits(l, 'rotate_180', 6, 4),
      [[[5, 0]], '321'],
    ],
  ],
  [
    'an image layer whose chart holds the thread painted',
    image('q', chart(['ab....', '......', '......', '......'], [records['dmc:699'], records['dmc:310']]), {
      pixel_edits: edits(12),
    }),
    [
      [[[0, 3]], '699'],
      [[[0, 0]], '797'],
    ],
  ],
  [
    'a record with a key written "007,1" and one that names no cell',
    blank('p', { pixel_edits: edits(6, { '003,1': '797', note: '321' }) }),
    [[[[3, 1]], '310']],
  ],
  ['an offset layer', blank('p', { pixel_edits: edits(12), offset_x: 2, offset_y: 1 }), [[[[1, 2]], '797']]],
  [
    'strokes after the paint is cleared, and new cells after a turn',
    blank('p', { pixel_edits: edits(12) }),
    [
      [[[4, 2]], '797'],
      (l) => ({ ...l, pixel_edits: {} }),
      [[[2, 2]], '310'],
      [[[3, 0]], null],
      (l) => turnEdits(l, 'rotate_180', 6, 4),
      [
        [
          [0, 3],
          [5, 3],
        ],
        '699',
      ],
    ],
  ],
];

/** The layer with a fresh copy of its edits: nothing of it read or noted before. */
const fresh = (l: EditorLayer): EditorLayer => ({ ...l, pixel_edits: { ...l.pixel_edits } });

function apply(layer: EditorLayer, step: Step, inPlace = false): EditorLayer {
  return typeof step === 'function' ? step(layer) : paintCells(layer, step[0], extent, step[1], inPlace);
}

/** Each step on plain records, as a copy of the record with the keys assigned holds them. */
function expected(first: EditorLayer, steps: Step[]): Array<Record<string, string | null>> {
  let layer = fresh(first);
  return steps.map((step) => {
    if (typeof step === 'function') layer = step(layer);
    else {
      const out = { ...layer.pixel_edits };
      for (const [x, y] of step[0]) if (step[1] !== null || out[`${x},${y}`] !== null) out[`${x},${y}`] = step[1];
      layer = { ...layer, pixel_edits: out };
    }
    return layer.pixel_edits;
  });
}

const ways = cases.flatMap(([name, first, steps]) =>
  [false, true].map(
    (inPlace) => [`${name}${inPlace ? ', on the record in place' : ''}`, first, steps, inPlace] as const,
  ),
);

describe('composing after a stroke', () => {
  it.each(ways)('%s gives the composition of the whole record', (_, first, steps, inPlace) => {
    const compose = composer();
    let layer = fresh(first);
    const want = expected(first, steps);
    compose.compose(canvas, [below, layer], 'dmc', lookup, 0);
    for (const [i, step] of steps.entries()) {
      const was = layer;
      layer = apply(layer, step, inPlace);
      expect(layer).not.toBe(was);
      const count = paintEditCount(layer.pixel_edits);
      const now = compose.compose(canvas, [below, layer], 'dmc', lookup, 0);
      expect(now).toEqual(composeLayers(canvas, [below, fresh(layer)], 'dmc', lookup));
      expect(count).toBe(Object.keys(want[i]).length);
      // The same entries in the same order: the saved text is the same.
      expect(JSON.stringify(layer.pixel_edits)).toBe(JSON.stringify(want[i]));
    }
  });

  it.each(ways)('%s, with several strokes before a composition, gives the same', (_, first, steps, inPlace) => {
    let layer = fresh(first);
    composeLayers(canvas, [below, layer], 'dmc', lookup);
    paintEditCount(layer.pixel_edits);
    for (const step of steps) layer = apply(layer, step, inPlace);
    const count = paintEditCount(layer.pixel_edits);
    expect(composeLayers(canvas, [below, layer], 'dmc', lookup)).toEqual(
      composeLayers(canvas, [below, fresh(layer)], 'dmc', lookup),
    );
    expect(count).toBe(Object.keys(layer.pixel_edits).length);
    expect(JSON.stringify(layer.pixel_edits)).toBe(JSON.stringify(expected(first, steps).at(-1)));
  });
});

describe('painting on a layer of many edits', () => {
  afterEach(() => vi.restoreAllMocks());

  it('does not read the record painted on again to compose or count it', () => {
    const big = { width: 200, height: 100 };
    const many: Record<string, string | null> = {};
    for (let i = 0; i < 20_000; i++) many[`${i % 200},${Math.floor(i / 200)}`] = ['310', '321'][i % 2];
    let layer: EditorLayer = blank('p', { pixel_edits: many });
    composeLayers(big, [layer], 'dmc', lookup);
    const exec = vi.spyOn(RegExp.prototype, 'exec');
    layer = paintCells(
      layer,
      [
        [3, 4],
        [4, 4],
        [5, 5],
      ],
      { w: 200, h: 100 },
      '699',
    );
    expect(paintEditCount(layer.pixel_edits)).toBe(20_000);
    const painted = composeLayers(big, [layer], 'dmc', lookup);
    expect(exec.mock.calls.length).toBeLessThan(100);
    exec.mockRestore();
    expect(painted).toEqual(composeLayers(big, [fresh(layer)], 'dmc', lookup));
  });
});
