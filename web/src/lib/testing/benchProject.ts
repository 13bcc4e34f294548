// The project the speed figures are measured on: a 240 × 240 canvas with two image layers of 64
// threads each (one DMC, one Anchor), a text, a motif and a blank layer with 2,000 paint edits and
// 500 backstitches. Deterministic; used by the Node benchmarks and the browser figures.
import type { EditorProject, ImageLayer, PatternDto, PatternThreadDto } from '../ipc/types';
import { CHART_SYMBOLS } from '../chartSymbols';

function lcg(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function threads(n: number, offset: number): PatternThreadDto[] {
  return Array.from({ length: n }, (_, i) => ({
    code: String(offset + i),
    name: `Thread ${offset + i}`,
    rgb: [(i * 37) % 256, (i * 91 + offset) % 256, (i * 53) % 256],
    symbol: CHART_SYMBOLS[i % CHART_SYMBOLS.length],
    stitch_count: 0,
    equivalents: [{ brand: 'Anchor', code: String(i) }],
  }));
}

function chart(
  w: number,
  h: number,
  palette: PatternThreadDto[],
  brand: PatternDto['brand'],
  seed: number,
): PatternDto {
  const rnd = lcg(seed);
  const cells = Array.from({ length: w * h }, () => (rnd() < 0.05 ? -1 : Math.floor(rnd() * palette.length)));
  return { width: w, height: h, cells, palette, brand };
}

const params = (brand: PatternDto['brand'], w: number, h: number) => ({
  width: w,
  height: h,
  max_colors: 64,
  dither: 'floyd_steinberg' as const,
  cleanup_level: 1,
  resize_filter: 'lanczos3' as const,
  brightness: 0,
  contrast: 0,
  saturation: 0,
  seed: 0,
  brand,
});

function imageLayer(id: string, pattern: PatternDto, offset: number): ImageLayer {
  return {
    kind: 'image',
    id,
    name: id,
    visible: true,
    offset_x: offset,
    offset_y: offset,
    pixel_edits: {},
    backstitches: [],
    french_knots: [],
    backend_doc_id: `doc-${id}`,
    params: params(pattern.brand, pattern.width, pattern.height),
    pattern,
    source_preview: '',
    source_width: 640,
    source_height: 640,
  };
}

export function benchProject(): EditorProject {
  const rnd = lcg(7);
  const edits: Record<string, string | null> = {};
  while (Object.keys(edits).length < 2000) {
    const x = Math.floor(rnd() * 240);
    const y = Math.floor(rnd() * 240);
    edits[`${x},${y}`] = rnd() < 0.2 ? null : String(Math.floor(rnd() * 64));
  }
  const backstitches = Array.from({ length: 500 }, () => {
    const x = Math.floor(rnd() * 239);
    const y = Math.floor(rnd() * 239);
    return {
      a: [x, y] as [number, number],
      b: [x + 1, y + 1] as [number, number],
      color_code: String(Math.floor(rnd() * 64)),
    };
  });
  return {
    title: 'Bench',
    author: null,
    fabric_count: 14,
    brand: 'dmc',
    canvas: { width: 240, height: 240 },
    layers: [
      imageLayer('photo', chart(240, 240, threads(64, 0), 'dmc', 1), 0),
      imageLayer('inset', chart(120, 120, threads(64, 100), 'anchor', 2), 60),
      {
        kind: 'text',
        id: 'text',
        name: 'Text',
        visible: true,
        offset_x: 20,
        offset_y: 200,
        pixel_edits: {},
        backstitches: [],
        french_knots: [],
        content: 'Stitched with love',
        font: 'sans-serif',
        size: 8,
        weight: '700',
        color_code: '3',
      },
      {
        kind: 'symbol',
        id: 'motif',
        name: 'rose',
        visible: true,
        offset_x: 180,
        offset_y: 20,
        pixel_edits: {},
        backstitches: [],
        french_knots: [],
        symbol_id: 'rose',
        size: 4,
        color_code: '5',
      },
      {
        kind: 'blank',
        id: 'paint',
        name: 'Paint 1',
        visible: true,
        offset_x: 0,
        offset_y: 0,
        pixel_edits: edits,
        backstitches,
        french_knots: [],
      },
    ],
  };
}
