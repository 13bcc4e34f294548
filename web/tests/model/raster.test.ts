import { afterEach, describe, expect, it } from 'vitest';
import { findMotif, isStitched } from '../../src/lib/model/motifs';
import { compositionSteps, layerCells, rasterizeMotif } from '../../src/lib/model/raster';
import { setSurfaceFactory, textMask } from '../../src/lib/model/textCells';
import { blank, chart, image, inkSurfaces, symbol, text, thread } from './fixtures';

/** Block letters of half the type size a character; answers the surfaces made. */
function blockLetters(): { made: number } {
  const count = { made: 0 };
  setSurfaceFactory(
    inkSurfaces(
      (t, px) => ({ width: t.length * px * 0.5, actualBoundingBoxAscent: px * 0.7 }),
      (mark, t, x, y, px, w, h) => {
        for (let py = Math.max(0, Math.floor(y - px * 0.7)); py < Math.min(h, y); py++)
          for (let qx = Math.max(0, Math.floor(x)); qx < Math.min(w, x + t.length * px * 0.5); qx++) mark(qx, py);
      },
      () => count.made++,
    ),
  );
  return count;
}

afterEach(() => setSurfaceFactory(null));

describe('layerCells', () => {
  it("gives an image layer its chart's cells, and none without its chart", () => {
    const c = chart(['01', '.1'], [thread('310'), thread('321')]);
    expect(layerCells(image('i', c), 9, 9)).toMatchObject({ width: 2, height: 2, cells: [0, 1, -1, 1] });
    expect(layerCells(image('i', null), 9, 9)).toBeNull();
  });

  it('gives a blank layer the canvas, every cell empty', () => {
    expect(layerCells(blank('b', { offset_x: 3 }), 7, 5)).toEqual({ width: 7, height: 5, cells: null });
  });

  it.each([
    [1, 1],
    [2.7, 2],
    [3, 3],
    [0, 1],
    [-4, 1],
    [undefined, 1],
  ])('stamps a motif of size %s at scale %s, each stitched cell a block', (size, k) => {
    const m = findMotif('heart_small')!;
    const r = layerCells(symbol('s', m.id, '310', { size }), 1, 1)!;
    expect([r.width, r.height]).toEqual([m.width * k, m.height * k]);
    const want: number[] = [];
    for (let y = 0; y < r.height; y++)
      for (let x = 0; x < r.width; x++) want.push(isStitched(m, Math.floor(x / k), Math.floor(y / k)) ? 0 : -1);
    expect(Array.from(r.cells as ArrayLike<number>)).toEqual(want);
  });

  it('gives an unknown motif no cells, and its raster none', () => {
    expect(layerCells(symbol('s', 'no-such-motif', '310'), 9, 9)).toBeNull();
    expect(rasterizeMotif(symbol('s', 'no-such-motif', '310'), () => undefined, 'dmc')).toMatchObject({
      width: 0,
      height: 0,
      keys: [],
    });
  });

  it("gives a text its mask's cells as one thread, drawn only where it can fall on the canvas", () => {
    blockLetters();
    const small = text('t', 'Hi', '310');
    const mask = textMask(small);
    const r = layerCells(small, 40, 40)!;
    expect([r.width, r.height, r.window]).toEqual([mask.width, mask.height, undefined]);
    expect(Array.from(r.cells as ArrayLike<number>)).toEqual([...mask.cells].map((c) => (c ? 0 : -1)));
    expect(r.cells).toContain(0);
    // Too large to draw whole: a 30 × 20 canvas shows columns 100–130 and rows 0–20 of it.
    const big = layerCells(
      text('big', 'Hello 99 '.repeat(5), '310', { size: 64, offset_x: -100, offset_y: 3 }),
      30,
      20,
    )!;
    expect(big.window).toEqual({ x0: 100, y0: 0, x1: 130, y1: 17 });
    expect(big.cells!.length).toBe(30 * 17);
  });

  it('finds drawn the texts that the steps of a composition drew ahead', () => {
    const surfaces = blockLetters();
    const layers = [
      text('a', 'Hello', '310', { offset_x: 2 }),
      text('hidden', 'Not drawn', '310', { visible: false }),
      image('i', null),
      text('big', 'Hello 99 '.repeat(5), '310', { size: 64, offset_x: -100 }),
    ];
    const steps = compositionSteps({ width: 30, height: 20 }, layers);
    while (!steps.next().done);
    const made = surfaces.made;
    expect(layerCells(layers[0], 30, 20)?.cells).toContain(0);
    expect(layerCells(layers[3], 30, 20)?.window).toMatchObject({ x0: 100, x1: 130 });
    expect(surfaces.made).toBe(made);
    // A hidden layer is not drawn ahead.
    layerCells(layers[1], 30, 20);
    expect(surfaces.made).toBeGreaterThan(made);
  });
});
