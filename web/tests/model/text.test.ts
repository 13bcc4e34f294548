import { afterEach, describe, expect, it } from 'vitest';
import { rasterizeText } from '../../src/lib/model/compose';
import { type TextMetricsLike, type TextSurface, setSurfaceFactory, textExtent, textMask } from '../../src/lib/model/text';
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

function install(ink: Ink = blocks, metrics: (text: string, px: number) => TextMetricsLike = (t, px) => ({
  width: t.length * px * 0.5,
  actualBoundingBoxAscent: px * 0.7,
  actualBoundingBoxDescent: px * 0.1,
  actualBoundingBoxLeft: 0,
  actualBoundingBoxRight: t.length * px * 0.5,
})) {
  const drawn: Drawn[] = [];
  setSurfaceFactory((w, h) => {
    const data = new Uint8ClampedArray(w * h * 4);
    const record: Drawn = { font: '', fills: [], size: [w, h] };
    drawn.push(record);
    const px = () => parseFloat(surface.font.split(' ')[1]);
    const surface: TextSurface = {
      font: '',
      fillStyle: '',
      textBaseline: 'alphabetic',
      measureText: (t) => metrics(t, px()),
      clearRect: () => data.fill(0),
      fillText(line, x, y) {
        record.font = surface.font;
        record.fills.push([line, x, y]);
        ink(data, w, h, line, x, y, px());
      },
      getImageData: () => ({ data }),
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
    for (let y = 0; y < mask.height; y++) rows.push([...mask.cells.slice(y * mask.width, (y + 1) * mask.width)].map((c) => (c ? '#' : '.')).join(''));
    expect(rows).toEqual(['.....', '.....', '.#.#.', '.....', '.....']);
  });

  it('trims sparse rows at the bottom and the top edges', () => {
    // Ink: a full 10-cell bar, and one lone inked block below it and one above.
    install((data, w, h, _line, _x, y) => {
      const fill = (x0: number, x1: number, y0: number, y1: number) => {
        for (let py = y0; py < y1; py++) for (let px = x0; px < x1; px++) if (px < w && py < h) data[(py * w + px) * 4 + 3] = 255;
      };
      fill(4, 44, y - 8, y - 4);
      fill(4, 8, y - 4, y);
      fill(4, 8, 0, 4);
    });
    const mask = textMask(text('t', 'WWWWW', '310', { size: 4 }));
    const counts = [...Array(mask.height).keys()].map((r) => mask.cells.slice(r * mask.width, (r + 1) * mask.width).reduce((a, b) => a + b, 0));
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
    const r = rasterizeText(text('t', 'A', '321'), (k) => (k === 'dmc:321' ? thread('321', '', [200, 0, 0], 'Red') : undefined), 'dmc');
    expect(r.palette.map((t) => [t.code, t.name])).toEqual([['321', 'Red']]);
    expect(r.keys).toEqual(['dmc:321']);
  });

  it('draws nothing without a drawing surface', () => {
    setSurfaceFactory(() => null);
    expect(textMask(text('t', 'A', '310'))).toMatchObject({ width: 0, height: 0 });
  });
});
