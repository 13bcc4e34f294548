import { afterEach, describe, expect, it } from 'vitest';
import { rasterizeText } from '../../src/lib/model/raster';
import {
  LONG_LINE,
  type TextMetricsLike,
  type TextSurface,
  WHOLE_TEXT_PIXELS,
  prepareTexts,
  setSurfaceFactory,
  textExtent,
  textMask,
} from '../../src/lib/model/textCells';
import { text, thread } from './fixtures';

type Ink = (data: Uint8ClampedArray, w: number, h: number, line: string, x: number, y: number, px: number) => void;

/** Block letters: each non-blank character inks its advance box (less a tenth each side) above the baseline. */
const blocks: Ink = (data, w, h, line, x, y, px) => {
  const adv = px * 0.5;
  [...line].forEach((ch, i) => {
    if (ch === ' ') return;
    for (let py = Math.floor(y - px * 0.7); py < y; py++) {
      for (let qx = Math.floor(x + i * adv + adv * 0.1); qx < x + (i + 1) * adv - adv * 0.1; qx++) {
        if (qx >= 0 && py >= 0 && qx < w && py < h) data[(py * w + qx) * 4 + 3] = 255;
      }
    }
  });
};

interface Drawn {
  font: string;
  fills: Array<[string, number, number]>;
  size: [number, number];
}

function install(
  ink: Ink = blocks,
  metrics: (text: string, px: number) => TextMetricsLike = (t, px) => ({
    width: t.length * px * 0.5,
    actualBoundingBoxAscent: px * 0.7,
    actualBoundingBoxDescent: px * 0.1,
    actualBoundingBoxLeft: 0,
    actualBoundingBoxRight: t.length * px * 0.5,
  }),
) {
  const drawn: Drawn[] = [];
  setSurfaceFactory((w, h) => {
    const data = new Uint8ClampedArray(w * h * 4);
    const record: Drawn = { font: '', fills: [], size: [w, h] };
    drawn.push(record);
    const px = () => parseFloat(surface.font.split(' ')[1]);
    // Clipping to one rectangle: ink is drawn on a scratch bitmap and kept inside it.
    type Box = [number, number, number, number] | null;
    let clip: Box = null;
    let path: Box = null;
    const saved: Box[] = [];
    const surface: TextSurface = {
      font: '',
      fillStyle: '',
      textBaseline: 'alphabetic',
      measureText: (t) => metrics(t, px()),
      clearRect: () => data.fill(0),
      fillText(line, x, y) {
        record.font = surface.font;
        record.fills.push([line, x, y]);
        if (!clip) return ink(data, w, h, line, x, y, px());
        const scratch = new Uint8ClampedArray(w * h * 4);
        ink(scratch, w, h, line, x, y, px());
        const [cx, cy, cw, ch] = clip;
        for (let py = cy; py < cy + ch; py++)
          for (let qx = cx; qx < cx + cw; qx++) data[(py * w + qx) * 4 + 3] ||= scratch[(py * w + qx) * 4 + 3];
      },
      getImageData: () => ({ data }),
      save: () => saved.push(clip),
      restore: () => (clip = saved.pop() ?? null),
      beginPath: () => (path = null),
      rect: (x, y, rw, rh) => (path = [x, y, rw, rh]),
      clip: () => (clip = path),
    };
    return surface;
  });
  return drawn;
}

afterEach(() => setSurfaceFactory(null));

describe('text rasteriser', () => {
  it('sizes the bitmap from the measured lines and draws each on its baseline', () => {
    const drawn = install();
    // 32 px type: ascent 22.4 → 24, descent 3.2 → 4, line step 35.2 → 36, widest line 2 × 16 = 32.
    const layer = text('t', 'AB\nA', '310');
    const mask = textMask(layer);
    const bitmap = drawn.at(-1)!;
    expect(bitmap.size).toEqual([40, 36 + 24 + 4 + 8]);
    expect(bitmap.font).toBe('700 32px sans-serif');
    expect(bitmap.fills).toEqual([
      ['AB', 4, 28],
      ['A', 4, 64],
    ]);
    expect([mask.width, mask.height]).toEqual([10, 18]);
    expect(textExtent(layer)).toEqual({ w: 10, h: 18 });
  });

  it.each([
    ['center', [4, 12]],
    ['right', [4, 20]],
    ['left', [4, 4]],
  ] as const)('starts %s-aligned lines at the right place', (align, xs) => {
    const drawn = install();
    textMask(text('t', 'AB\nA', '310', { align }));
    expect(drawn.at(-1)!.fills.map((f) => f[1])).toEqual(xs);
  });

  it('turns 4 × 4 blocks with enough ink into stitches', () => {
    install();
    // Size 2: 8 px type on a 20 × 20 bitmap, baseline at 12; letters ink pixel rows 6–11 of columns
    // 4–7 and 12–15. Cell row 1 holds only two inked pixel rows (half its pixels): not stitched.
    const mask = textMask(text('t', 'A A', '310', { size: 2, weight: '' }));
    const rows: string[] = [];
    for (let y = 0; y < mask.height; y++)
      rows.push([...mask.cells.slice(y * mask.width, (y + 1) * mask.width)].map((c) => (c ? '#' : '.')).join(''));
    expect(rows).toEqual(['.....', '.....', '.#.#.', '.....', '.....']);
  });

  it('trims sparse rows at the bottom and the top edges', () => {
    // Ink: a full 10-cell bar, and one lone inked block below it and one above.
    install((data, w, h, _line, _x, y) => {
      const fill = (x0: number, x1: number, y0: number, y1: number) => {
        for (let py = y0; py < y1; py++)
          for (let px = x0; px < x1; px++) if (px < w && py < h) data[(py * w + px) * 4 + 3] = 255;
      };
      fill(4, 44, y - 8, y - 4);
      fill(4, 8, y - 4, y);
      fill(4, 8, 0, 4);
    });
    const mask = textMask(text('t', 'WWWWW', '310', { size: 4 }));
    const counts = [...Array(mask.height).keys()].map((r) =>
      mask.cells.slice(r * mask.width, (r + 1) * mask.width).reduce((a, b) => a + b, 0),
    );
    expect(counts.filter((n) => n > 0)).toEqual([10]);
  });

  it('falls back to the font size when the engine gives no ink box', () => {
    const drawn = install(blocks, (t, px) => ({ width: t.length * px * 0.5 }));
    textMask(text('t', 'A', '310', { size: 5 }));
    // 20 px type: ascent 16, descent 4, width 10.
    expect(drawn.at(-1)!.size).toEqual([18, 16 + 4 + 8]);
  });

  it('gives empty content no cells, and draws the same text only once', () => {
    const drawn = install();
    expect(textMask(text('t', '', '310')).width).toBe(0);
    expect(textExtent(text('t', '', '310'))).toEqual({ w: 0, h: 0 });
    const layer = text('t', 'Hi', '310');
    textMask(layer);
    const made = drawn.length;
    textMask({ ...layer });
    textExtent(layer);
    expect(drawn.length).toBe(made);
    textMask({ ...layer, weight: '400' });
    expect(drawn.length).toBe(made + 1);
  });

  it('gives the layer one thread, its colour', () => {
    install();
    const r = rasterizeText(
      text('t', 'A', '321'),
      (k) => (k === 'dmc:321' ? thread('321', '', [200, 0, 0], 'Red') : undefined),
      'dmc',
    );
    expect(r.palette.map((t) => [t.code, t.name])).toEqual([['321', 'Red']]);
    expect(r.keys).toEqual(['dmc:321']);
  });

  it('draws nothing without a drawing surface', () => {
    setSurfaceFactory(() => null);
    expect(textMask(text('t', 'A', '310'))).toMatchObject({ width: 0, height: 0 });
  });

  it('draws a text too large to draw whole only in the part wanted, with the cells of the whole', () => {
    const drawn = install();
    // 256 px type: 45 characters make a bitmap of 5,768 × 264 pixels, over the whole-drawing limit.
    const layer = text('big', 'Hello 99 '.repeat(5), '310', { size: 64 });
    const whole = textMask({ ...layer, id: 'whole' });
    expect(whole.width * 4 * whole.height * 4).toBeGreaterThan(WHOLE_TEXT_PIXELS);
    expect(whole.window).toEqual({ x0: 0, y0: 0, x1: whole.width, y1: whole.height });
    for (const wanted of [
      { x0: -30, y0: -20, x1: 210, y1: 220 },
      { x0: 500, y0: 10, x1: 740, y1: 30 },
      { x0: 1400, y0: -5, x1: 1640, y1: 235 },
    ]) {
      const part = textMask(layer, wanted);
      expect([part.width, part.height]).toEqual([whole.width, whole.height]);
      const w = part.window;
      expect(w).toEqual({
        x0: Math.max(0, wanted.x0),
        y0: Math.max(0, wanted.y0),
        x1: Math.min(whole.width, wanted.x1),
        y1: Math.min(whole.height, wanted.y1),
      });
      const bitmap = drawn.at(-1)!.size;
      expect(bitmap[0]).toBeLessThanOrEqual((w.x1 - w.x0) * 4);
      expect(bitmap[1]).toBeLessThanOrEqual((w.y1 - w.y0) * 4);
      const across = w.x1 - w.x0;
      let stitched = 0;
      const differing: string[] = [];
      for (let y = w.y0; y < w.y1; y++) {
        for (let x = w.x0; x < w.x1; x++) {
          const c = part.cells[(y - w.y0) * across + (x - w.x0)];
          if (c !== whole.cells[y * whole.width + x]) differing.push(`${x},${y}`);
          stitched += c;
        }
      }
      expect(differing).toEqual([]);
      expect(stitched).toBeGreaterThan(0);
    }
    // Past the end of the text nothing is drawn.
    const made = drawn.length;
    expect(textMask(layer, { x0: 5000, y0: 0, x1: 5100, y1: 50 }).cells.length).toBe(0);
    expect(drawn.length).toBe(made);
  });

  it('draws texts ahead many to a sheet, each with the cells it gets drawn alone, and finds them drawn', () => {
    const drawn = install();
    const layers = [
      text('a', 'Hello', '310'),
      text('b', 'AB\nA', '310', { align: 'center' }),
      text('c', 'x y z', '310', { size: 2, align: 'right' }),
      ...Array.from({ length: 300 }, (_, i) => text(`t-${i}`, `T${i}`, '310', { size: 3 + (i % 5) })),
      // Too large to draw whole: its part on the canvas goes on a sheet, clipped to its box.
      text('big', 'Hello 99 '.repeat(5), '310', { size: 64 }),
    ];
    const wanted = { x0: -3, y0: -2, x1: 60, y1: 40 };
    const alone = layers.map((l) => textMask({ ...l, id: `alone-${l.id}` }, wanted));
    const before = drawn.length;
    const steps = prepareTexts(layers.map((layer) => ({ layer, wanted })));
    let taken = 0;
    while (!steps.next().done) taken++;
    // A step is a text or less: the page may take its turn between any two.
    expect(taken).toBeGreaterThan(layers.length);
    expect(drawn.slice(before).map((d) => d.size)).toEqual([[1024, 1024]]);
    const ahead = layers.map((l) => textMask(l, wanted));
    expect(drawn.length).toBe(before + 1);
    const cells = (m: ReturnType<typeof textMask>) => [m.width, m.height, m.window, [...m.cells].join('')];
    expect(ahead.map(cells)).toEqual(alone.map(cells));
    expect(ahead.every((m) => m.cells.includes(1))).toBe(true);
  });

  it('measures and draws a line of thousands of characters in pieces, none of which splits a character', () => {
    const drawn = install();
    const unit = ['漢', '😀', 'e', '\u0301', 'A', 'b'];
    const line = Array.from({ length: 12_000 }, (_, i) => unit[i % unit.length]).join('');
    const words = 'word '.repeat(3000);
    const layer = text('long', `${line}\n${words}`, '310', { size: 1 });
    const mask = textMask(layer);
    // The pieces, drawn one after another, are the two lines; each cut between two characters,
    // the second line's after a space.
    const fills = drawn.at(-1)!.fills.map((f) => f[0]);
    expect(fills.length).toBeGreaterThan(6);
    const first = fills.filter((f) => line.includes(f));
    expect(first.join('')).toBe(line);
    expect(fills.slice(first.length).join('')).toBe(words);
    for (const f of fills) {
      expect(f.length).toBeLessThanOrEqual(LONG_LINE);
      expect(f).not.toMatch(/^[\p{M}\udc00-\udfff]/u);
    }
    expect(fills.slice(first.length, -1).every((f) => f.endsWith(' '))).toBe(true);
    // Measured piece by piece, the text is as wide as measured whole (the stand-in's advances add up).
    expect(textExtent(layer).w).toBe(Math.ceil((Math.max(line.length, words.length) * 2 + 8) / 4));
    expect([mask.width, mask.height]).toEqual([textExtent(layer).w, textExtent(layer).h]);
    // In large type it is drawn in part: only the pieces that reach the part wanted.
    textMask({ ...layer, size: 8 }, { x0: 0, y0: 0, x1: 60, y1: 40 });
    const part = drawn.at(-1)!.fills.map((f) => f[0]);
    expect(part.length).toBeLessThanOrEqual(3);
    expect(line.startsWith(part[0])).toBe(true);
  });

  it('keeps the texts of a project of 10,000 layers while they are composed, after another such project', () => {
    const drawn = install();
    const texts = (name: string) =>
      Array.from({ length: 9_999 }, (_, i) => text(`${name}-${i}`, `${name} ${i}`, '310', { size: 2 }));
    for (const l of texts('first')) textMask(l);
    const second = texts('second');
    for (const l of second) textMask(l);
    const made = drawn.length;
    for (const l of second) textMask(l);
    expect(drawn.length).toBe(made);
  });

  it('keeps every layer its own mask until its text changes, however many layers there are', () => {
    const drawn = install();
    const layers = Array.from({ length: 150 }, (_, i) => text(`layer-${i}`, `Hello ${i}`, '310'));
    for (const l of layers) textMask(l);
    const made = drawn.length;
    for (const l of layers) textMask(text(l.id, l.content, '321', { name: 'renamed' }));
    expect(drawn.length).toBe(made);
    textMask({ ...layers[7], content: 'Changed' });
    expect(drawn.length).toBe(made + 1);
  });
});
