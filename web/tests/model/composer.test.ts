import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { EditorLayer, PatternThreadDto, TextLayer } from '../../src/lib/ipc/types';
import { composeLayers, composer } from '../../src/lib/model/compose';
import { setSurfaceFactory } from '../../src/lib/model/textCells';
import type { ThreadKey } from '../../src/lib/model/threads';
import { blank, chart, image, inkSurfaces, symbol, text, thread } from './fixtures';

// Letters as blocks, each one a little higher than the one before in the alphabet and spaces as
// gaps: texts of the same length differ in their cells.
function letterBlocks(): void {
  setSurfaceFactory(
    inkSurfaces(
      (t, px) => ({ width: t.length * px * 0.5, actualBoundingBoxAscent: px * 0.7 }),
      (mark, t, x, y, px, w, h) => {
        const step = px * 0.5;
        [...t].forEach((ch, i) => {
          if (ch === ' ') return;
          const top = y - px * (0.2 + 0.5 * ((ch.charCodeAt(0) % 7) / 7));
          for (let py = Math.max(0, Math.floor(top)); py < Math.min(h, y); py++)
            for (let qx = Math.max(0, Math.floor(x + i * step)); qx < Math.min(w, x + (i + 0.8) * step); qx++)
              mark(qx, py);
        });
      },
    ),
  );
}

beforeEach(letterBlocks);
afterEach(() => setSurfaceFactory(null));

const RECORDS: Record<string, PatternThreadDto> = {
  'dmc:310': thread('310', '■', [0, 0, 0], 'Black'),
  'dmc:321': thread('321', '●', [200, 20, 30], 'Red'),
  'dmc:666': thread('666', '', [220, 30, 40], 'Bright red'),
  'dmc:blanc': thread('blanc', '□', [255, 255, 255], 'White'),
};
const lookup = (key: ThreadKey) => RECORDS[key];
const CANVAS = { width: 40, height: 16 };

// A photo of two threads with a gap in its middle, under or over the texts.
const photo = (id: string, more = {}) =>
  image(
    id,
    chart(
      Array.from({ length: 16 }, (_, y) =>
        Array.from({ length: 40 }, (_, x) =>
          x >= 10 && x < 30 && y >= 4 && y < 12 ? '.' : (x + y) % 3 ? '0' : '1',
        ).join(''),
      ),
      [thread('310', '■'), thread('blanc', '□')],
    ),
    more,
  );

/** The layers after each key typed into the text layer `id`: `typed` one key at a time. */
function typing(layers: EditorLayer[], id: string, typed: string): EditorLayer[][] {
  const out: EditorLayer[][] = [];
  let now = layers;
  for (let n = 0; n <= typed.length; n++) {
    now = now.map((l) =>
      l.id === id ? { ...(l as TextLayer), content: typed.slice(0, n), name: typed.slice(0, n) } : l,
    );
    out.push(now);
  }
  return out;
}

/** The layers with one layer changed. */
const changed = (layers: EditorLayer[], id: string, change: Partial<TextLayer>): EditorLayer[] =>
  layers.map((l) => (l.id === id ? ({ ...l, ...change } as EditorLayer) : l));

function steps(start: EditorLayer[], ...parts: Array<(from: EditorLayer[]) => EditorLayer[][]>): EditorLayer[][] {
  const out = [start];
  for (const part of parts) out.push(...part(out[out.length - 1]));
  return out;
}

describe('composer', () => {
  const STACKS: Array<{ what: string; layers: () => EditorLayer[][] }> = [
    {
      what: 'a text over a photo, typed, then a thread of its own chosen and typed again',
      layers: () =>
        steps(
          [photo('p'), text('t', '', '321', { size: 3 })],
          (l) => typing(l, 't', 'Lena 1984'),
          (l) => [changed(l, 't', { color_code: '666' })],
          (l) => typing(l, 't', 'Lena'),
        ),
    },
    {
      what: 'a text under a photo with a gap and a paint layer with holes and stitches',
      layers: () =>
        steps(
          [
            blank('under', { pixel_edits: { '12,5': '666', '0,0': '321' } }),
            text('t', 'x', '321', { size: 4, offset_x: 8, offset_y: 2 }),
            photo('p'),
            blank('paint', { pixel_edits: { '14,8': null, '15,8': '310', '16,9': 'blanc', '39,15': null } }),
          ],
          (l) => typing(l, 't', 'Wide words'),
          (l) => typing(l, 't', 'W'),
        ),
    },
    {
      what: 'a text whose colour only it brings: emptied, it takes the colour out; typed, it brings it back',
      layers: () =>
        steps(
          [photo('p'), text('t', 'ab', '666', { size: 3, offset_x: 12, offset_y: 5 })],
          (l) => typing(l, 't', 'abc').reverse(),
          (l) => typing(l, 't', 'cba'),
        ),
    },
    {
      what: 'a text that shares a colour with the photo, hidden layers around it, and one hidden then shown',
      layers: () =>
        steps(
          [
            photo('hidden-under', { visible: false }),
            photo('p'),
            text('t', 'q', '310', { size: 3, offset_x: 11, offset_y: 4 }),
            blank('hidden-over', { visible: false, pixel_edits: { '12,6': null } }),
            symbol('s', 'heart_small', 'blanc', { offset_x: 20, offset_y: 6 }),
          ],
          (l) => typing(l, 't', 'quiet'),
          (l) => [changed(l, 't', { visible: false })],
          (l) => typing(l, 't', 'unseen'),
          (l) => [changed(l, 't', { visible: true })],
          (l) => typing(l, 't', 'seen'),
        ),
    },
    {
      what: 'two texts typed in turn, one past the edges, with its font, size and alignment changed',
      layers: () =>
        steps(
          [
            photo('p'),
            text('a', '', '321', { size: 3, offset_x: -6, offset_y: -1 }),
            text('b', '', '666', { size: 2 }),
          ],
          (l) => typing(l, 'a', 'Off the edge'),
          (l) => typing(l, 'b', 'On top'),
          (l) => [changed(l, 'a', { size: 5 })],
          (l) => [changed(l, 'a', { align: 'right', content: 'Off\nthe edge' })],
          (l) => [changed(l, 'a', { font: 'serif', weight: '400' })],
          (l) => typing(l, 'a', 'Back'),
          (l) => [changed(l, 'a', { offset_x: 30 })],
          (l) => typing(l, 'a', 'Moved'),
        ),
    },
    {
      what: 'a text with paint edits of its own, and one of a thread that nobody knows',
      layers: () =>
        steps(
          [
            photo('p'),
            text('t', 'ab', '321', { size: 3, pixel_edits: { '0,0': '666', '1,1': null } }),
            text('u', '', '9999', { size: 2, offset_y: 8 }),
          ],
          (l) => typing(l, 't', 'abcd'),
          (l) => typing(l, 'u', 'Who'),
        ),
    },
    {
      what: 'a large text drawn only where it falls on the canvas',
      layers: () =>
        steps([photo('p'), text('big', '', '321', { size: 40, offset_x: -30, offset_y: -10 })], (l) =>
          typing(l, 'big', 'Huge letters'),
        ),
    },
  ];

  it.each(STACKS)('composes $what as a full composition does', ({ layers }) => {
    const c = composer();
    for (const [i, now] of layers().entries()) {
      const full = composeLayers(CANVAS, now, 'dmc', lookup);
      expect(c.compose(CANVAS, now, 'dmc', lookup, 0), `step ${i}`).toEqual(full);
    }
  });

  it("composes anew when the canvas, the chart's brand or the threads' answers change", () => {
    const c = composer();
    const [first, second] = typing([photo('p'), text('t', '', '321', { size: 3 })], 't', 'ab').slice(1);
    c.compose(CANVAS, first, 'dmc', lookup, 0);
    c.compose(CANVAS, second, 'dmc', lookup, 0);
    const wider = { width: 44, height: 16 };
    expect(c.compose(wider, second, 'dmc', lookup, 0)).toEqual(composeLayers(wider, second, 'dmc', lookup));
    expect(c.compose(CANVAS, second, 'anchor', lookup, 0)).toEqual(composeLayers(CANVAS, second, 'anchor', lookup));
    // The same lookup answering otherwise: a record stored since.
    const records: Record<string, PatternThreadDto> = { ...RECORDS };
    const book = (key: ThreadKey) => records[key];
    const [third, fourth, fifth] = typing(second, 't', 'abcde').slice(3);
    c.compose(CANVAS, third, 'dmc', book, 1);
    c.compose(CANVAS, fourth, 'dmc', book, 1);
    records['dmc:321'] = thread('321', '●', [1, 2, 3], 'Another red');
    expect(c.compose(CANVAS, fifth, 'dmc', book, 2)).toEqual(composeLayers(CANVAS, fifth, 'dmc', book));
  });

  it("lays only the text again once it is typed in: the other layers' cells are not read", () => {
    let reads = 0;
    const counted = (layer: EditorLayer): EditorLayer => {
      if (layer.kind !== 'image' || !layer.pattern) return layer;
      const cells = new Proxy(layer.pattern.cells, {
        get(target, prop, receiver) {
          if (typeof prop === 'string' && /^\d+$/.test(prop)) reads++;
          return Reflect.get(target, prop, receiver);
        },
      });
      return { ...layer, pattern: { ...layer.pattern, cells } };
    };
    const layers = typing(
      [counted(photo('p')), text('t', '', '321', { size: 3 }), counted(photo('over'))],
      't',
      'Lena',
    );
    const c = composer();
    for (const now of layers.slice(0, 3)) c.compose(CANVAS, now, 'dmc', lookup, 0);
    reads = 0;
    for (const now of layers.slice(3)) c.compose(CANVAS, now, 'dmc', lookup, 0);
    expect(reads).toBe(0);
    // Readied for the text to be typed in, the first change is laid as cheaply.
    const retyped = [changed(layers[0], 't', { content: 'Text' }), ...layers.slice(1)];
    const ready = composer();
    const before = ready.compose(CANVAS, retyped[0], 'dmc', lookup, 0);
    ready.prepare('t');
    for (const now of retyped.slice(1)) {
      const full = composeLayers(CANVAS, now, 'dmc', lookup);
      const n = reads;
      const cheap = ready.compose(CANVAS, now, 'dmc', lookup, 0);
      expect(reads).toBe(n);
      expect(cheap).toEqual(full);
    }
    expect(before).toEqual(composeLayers(CANVAS, retyped[0], 'dmc', lookup));
  });
});
