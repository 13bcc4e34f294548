// The welcome screen's built-in pictures, drawn pixel by pixel as RGBA: the heart photograph (a
// smooth gradient) and the 16 × 16 toadstool sprite. Also the cream picture of a blank canvas.
import type { QuantizeParams } from '../ipc/types';
import { roundHalfUp } from './params';

export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

const CREAM = [255, 252, 236] as const;

function filled(width: number, height: number, [r, g, b]: readonly number[]): RgbaImage {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 4) {
    data[i] = r;
    data[i + 1] = g;
    data[i + 2] = b;
    data[i + 3] = 255;
  }
  return { width, height, data };
}

/** The picture behind a blank canvas: 80 × 80 of cream (#FFFCEC). */
export function creamImage(): RgbaImage {
  return filled(80, 80, CREAM);
}

/** A heart 320 × 256, deep red (199, 43, 59) at its centre fading to the cream ground at its edge. */
export function heartImage(): RgbaImage {
  const img = filled(320, 256, CREAM);
  for (let y = 0; y < 256; y++) {
    for (let x = 0; x < 320; x++) {
      const u = (x - 160) / 160;
      const v = -(y - 128) / 128;
      const d = u * u + (v + 0.15 - 0.6 * Math.sqrt(Math.abs(u))) ** 2;
      if (d > 0.65) continue;
      const k = 1 - Math.min(1, Math.max(0, d / 0.65));
      const i = (y * 320 + x) * 4;
      img.data[i] = roundHalfUp(255 - 56 * k);
      img.data[i + 1] = roundHalfUp(252 - 209 * k);
      img.data[i + 2] = roundHalfUp(236 - 177 * k);
      img.data[i + 3] = 255;
    }
  }
  return img;
}

export const SPRITE_COLOURS: Readonly<Record<string, readonly [number, number, number]>> = Object.freeze({
  '.': [255, 252, 236],
  R: [205, 35, 45],
  W: [255, 245, 240],
  B: [40, 22, 22],
  S: [245, 215, 160],
  T: [200, 165, 105],
});

/** A spotted toadstool: a dark outline round a red cap with white spots over a pale stem. */
export const SPRITE_ROWS: readonly string[] = Object.freeze([
  '................',
  '.....BBBBBB.....',
  '...BBRRWWRRBB...',
  '..BRRRWWWWRRRB..',
  '.BRWWRRWWRRRWWB.',
  '.BRWWRRRRRRRWWB.',
  'BRRRRWWRRRRRRRRB',
  'BRRRWWWWRRRWWRRB',
  '.BBBBBBBBBBBBBB.',
  '....BSSSSSSB....',
  '....BSTSSSSB....',
  '....BSSSSTSB....',
  '....BSSTSSSB....',
  '....BSSSSSSB....',
  '.....BBBBBB.....',
  '................',
]);

export function spriteImage(): RgbaImage {
  const img = filled(16, 16, CREAM);
  SPRITE_ROWS.forEach((row, y) => {
    for (let x = 0; x < 16; x++) {
      const [r, g, b] = SPRITE_COLOURS[row[x]] ?? SPRITE_COLOURS['.'];
      const i = (y * 16 + x) * 4;
      img.data[i] = r;
      img.data[i + 1] = g;
      img.data[i + 2] = b;
    }
  });
  return img;
}

export interface Demo {
  /** The card's title and line. */
  title: string;
  line: string;
  thumbnail: 'heart' | 'pixel';
  fileName: string;
  draw: () => RgbaImage;
  /** Fields merged into the imported document's parameters. */
  params: Partial<QuantizeParams>;
  /** Open the chart setup with the imported parameters, sparing the small-source preset. */
  keepParams: boolean;
}

export const DEMOS: readonly Demo[] = Object.freeze([
  {
    title: 'Heart photograph',
    line: 'Smooth gradient → DMC threads',
    thumbnail: 'heart',
    fileName: 'demo-heart.png',
    draw: heartImage,
    params: { width: 40, height: 32, max_colors: 6 },
    keepParams: false,
  },
  {
    title: 'Pixel sprite (raw)',
    line: '16×16 art with the photo pipeline — see how it smears',
    thumbnail: 'pixel',
    fileName: 'demo-mushroom-raw.png',
    draw: spriteImage,
    params: {},
    keepParams: true,
  },
  {
    title: 'Pixel sprite (preserved)',
    line: 'Same sprite with the pixel-art preset applied',
    thumbnail: 'pixel',
    fileName: 'demo-mushroom-preserve.png',
    draw: spriteImage,
    params: {},
    keepParams: false,
  },
]);
