// Painting on a layer of many edits: the composition after each stroke is the one a fresh read of
// the whole record gives, while the record painted on is not read again.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EditorLayer, PatternThreadDto } from '../../src/lib/ipc/types';
import { stringifyInSlices, writtenAs } from '../../src/lib/jsonSlices';
import { runInSlices } from '../../src/lib/slices';
import { composeLayers, compositionSteps, composer } from '../../src/lib/model/compose';
import { type Point, paintCells, replaceThread } from '../../src/lib/model/edits';
import { type EditsHold, holdEdits, paintEditCount } from '../../src/lib/model/paintEdits';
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

describe('painting on a record held across the page’s turns', () => {
  type Event =
    ['hold', string] | ['stroke', Point[], string | null] | ['tick', number] | ['finish', string] | ['release', string];
  const row = (y: number, from: number, to: number): Point[] =>
    Array.from({ length: to - from + 1 }, (_, i) => [from + i, y] as Point);
  const wide = { w: 40, h: 10 };
  /** 310, 321 and 699 in turn over the first rows of a grid 40 wide, a hole at "5,1", and a key that names no cell. */
  const first = () => {
    const out: Record<string, string | null> = {};
    for (let i = 0; i < 120; i++) out[`${i % 40},${Math.floor(i / 40)}`] = ['310', '321', '699'][i % 3];
    out['5,1'] = null;
    out.note = '797';
    return out;
  };
  const slices = (n: number): Event => ['tick', n];

  const cases: Array<[string, Event[]]> = [
    ['existing keys changed', [['hold', 'a'], slices(2), ['stroke', row(0, 0, 9), '797'], ['finish', 'a']]],
    [
      'keys added before and after the writer reaches the record',
      [['hold', 'a'], ['stroke', row(5, 0, 3), '310'], slices(30), ['stroke', row(6, 2, 4), '321'], ['finish', 'a']],
    ],
    [
      'cells erased, painted and not, then painted again',
      [
        ['hold', 'a'],
        slices(3),
        ['stroke', [...row(0, 0, 2), [5, 1], [7, 8]], null],
        slices(3),
        ['stroke', [[0, 0]], '699'],
        ['stroke', [[7, 8]], '310'],
        ['finish', 'a'],
      ],
    ],
    [
      'the same keys painted over and over',
      [
        ['hold', 'a'],
        ['stroke', row(1, 0, 6), '797'],
        slices(4),
        ['stroke', row(1, 0, 6), '310'],
        slices(4),
        ['stroke', row(1, 3, 9), null],
        ['finish', 'a'],
      ],
    ],
    [
      'two holders taken at different times',
      [
        ['hold', 'a'],
        ['stroke', row(0, 0, 4), '797'],
        slices(3),
        ['hold', 'b'],
        ['stroke', [...row(0, 2, 8), ...row(4, 0, 2)], '321'],
        slices(3),
        ['stroke', row(5, 0, 1), '310'],
        ['finish', 'a'],
        ['release', 'a'],
        ['stroke', [...row(0, 0, 1), ...row(6, 0, 1)], null],
        ['finish', 'b'],
        ['release', 'b'],
      ],
    ],
    [
      'strokes after a release, and a hold after those',
      [
        ['hold', 'a'],
        ['stroke', row(2, 0, 3), '797'],
        ['finish', 'a'],
        ['release', 'a'],
        ['stroke', row(2, 2, 6), '310'],
        ['stroke', row(7, 0, 2), '699'],
        ['hold', 'b'],
        ['stroke', row(7, 1, 5), '797'],
        ['finish', 'b'],
        ['release', 'b'],
        ['stroke', row(8, 0, 0), '321'],
      ],
    ],
  ];

  /** What a spread copy with the keys assigned holds after the stroke (as `paintCells` copies). */
  const copied = (was: Record<string, string | null>, cells: Point[], code: string | null) => {
    const out = { ...was };
    for (const [x, y] of cells) {
      const key = `${x},${y}`;
      if (code === null ? key in out && out[key] === null : out[key] === code) continue;
      out[key] = code;
    }
    return out;
  };
  const tick = () => new Promise((r) => setTimeout(r, 0));
  // Written after members of its own, a batch of a few at a time: the record is reached after some slices.
  const filler = Object.fromEntries(Array.from({ length: 100 }, (_, i) => [`k${i}`, i]));

  it.each(cases)('%s: each save writes the record as it was, and it ends as copies would', async (_, events) => {
    const edits = first();
    let layer: EditorLayer = blank('p', { pixel_edits: edits });
    const size = { width: wide.w, height: wide.h };
    const compose = composer();
    compose.compose(size, [layer], 'dmc', lookup, 0);
    let reference = first();
    const writers = new Map<string, { hold: EditsHold; text: Promise<string>; want: string; done: boolean }>();
    for (const event of events) {
      if (event[0] === 'hold') {
        const hold = holdEdits(layer.pixel_edits);
        const stand = writtenAs(hold, () => hold.record());
        const writer = {
          hold,
          want: JSON.stringify({ filler, edits: reference }),
          done: false,
          text: stringifyInSlices({ filler, edits: stand }, { sliceMs: 0, batch: 4 }).then((pieces) => {
            writer.done = true;
            return pieces.join('');
          }),
        };
        writers.set(event[1], writer);
        // What `JSON.stringify` writes of the record held is the record as it was, too.
        expect(JSON.stringify(stand)).toBe(JSON.stringify(reference));
      } else if (event[0] === 'stroke') {
        const [, cells, code] = event;
        const open = [...writers.values()].filter((w) => !w.done);
        layer = paintCells(layer, cells, wide, code, true);
        reference = copied(reference, cells, code);
        expect(layer.pixel_edits).toBe(edits);
        expect(JSON.stringify(layer.pixel_edits)).toBe(JSON.stringify(reference));
        for (const w of open) expect(w.done).toBe(false);
      } else if (event[0] === 'tick') {
        for (let i = 0; i < event[1]; i++) await tick();
      } else if (event[0] === 'finish') {
        const w = writers.get(event[1])!;
        expect(await w.text).toBe(w.want);
      } else {
        writers.get(event[1])!.hold.release();
      }
    }
    expect(paintEditCount(layer.pixel_edits)).toBe(Object.keys(reference).length);
    expect(compose.compose(size, [layer], 'dmc', lookup, 0)).toEqual(
      composeLayers(size, [blank('p', { pixel_edits: reference })], 'dmc', lookup),
    );
  });

  it('composes in steps as the record stood, and a composition after gives the whole record', async () => {
    // Enough edits for the composition to take several steps.
    const size = { width: 300, height: 200 };
    const all = { w: 300, h: 200 };
    const many: Record<string, string | null> = {};
    for (let i = 0; i < 50_000; i++) many[`${i % 300},${Math.floor(i / 300)}`] = ['310', '321', '699'][i % 3];
    const edits = { ...many };
    let layer: EditorLayer = blank('p', { pixel_edits: edits });
    let reference = many;
    const save = holdEdits(edits);
    let done = false;
    const steps = runInSlices(compositionSteps(size, [layer], 'dmc'), 0).then(() => (done = true));
    const strokes: Array<[Point[], string | null]> = [
      [row(0, 0, 20), '797'],
      [row(190, 0, 5), '310'],
      [row(0, 10, 30), null],
      [row(199, 290, 299), '321'],
    ];
    for (const [cells, code] of strokes) {
      await tick();
      expect(done).toBe(false);
      layer = paintCells(layer, cells, all, code, true);
      reference = copied(reference, cells, code);
    }
    await steps;
    expect(JSON.stringify(save.record())).toBe(JSON.stringify(many));
    save.release();
    expect(layer.pixel_edits).toBe(edits);
    expect(paintEditCount(layer.pixel_edits)).toBe(Object.keys(reference).length);
    // What was read in steps is taken over, with the strokes made meanwhile.
    const exec = vi.spyOn(RegExp.prototype, 'exec');
    const composed = composeLayers(size, [layer], 'dmc', lookup);
    expect(exec.mock.calls.length).toBeLessThan(1000);
    exec.mockRestore();
    expect(composed).toEqual(composeLayers(size, [blank('p', { pixel_edits: reference })], 'dmc', lookup));
  });
});
