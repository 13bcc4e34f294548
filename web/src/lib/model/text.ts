// Text layers become cells here: the text is drawn on a small bitmap at 4 pixels per cell and each
// 4 × 4 block that is inked enough becomes a stitch. The drawing surface is the web view's 2D canvas;
// tests hand in a surface of their own.
import type { TextLayer } from '../ipc/types';
import { pageContext } from '../render/surface';

/** The part of a 2D canvas context that the rasteriser uses. */
export interface TextSurface {
  font: string;
  fillStyle: string | CanvasGradient | CanvasPattern;
  textBaseline: CanvasTextBaseline;
  measureText(text: string): TextMetricsLike;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  getImageData(x: number, y: number, w: number, h: number): { data: ArrayLike<number> };
}

export interface TextMetricsLike {
  width: number;
  actualBoundingBoxAscent?: number;
  actualBoundingBoxDescent?: number;
  actualBoundingBoxLeft?: number;
  actualBoundingBoxRight?: number;
}

/** Makes a surface of w × h pixels (cleared), or null when the page cannot. */
export type SurfaceFactory = (w: number, h: number) => TextSurface | null;

export const TEXT = Object.freeze({
  pixelsPerCell: 4,
  lineHeight: 1.1,
  alphaThreshold: 160,
  coverage: 0.3,
  minInkedRows: 3,
  edgeRowShare: 0.15,
});

let factory: SurfaceFactory = pageContext;

/** Replaces the drawing surface (tests); also forgets every text drawn so far. */
export function setSurfaceFactory(next: SurfaceFactory | null): void {
  factory = next ?? pageContext;
  cache.clear();
}

/** The mask of a text layer: which cells are stitched (1) and which are empty (0). */
export interface TextMask {
  width: number;
  height: number;
  cells: Uint8Array;
}

const EMPTY: TextMask = Object.freeze({ width: 0, height: 0, cells: new Uint8Array(0) });

type TextSettings = Pick<TextLayer, 'content' | 'font' | 'size' | 'weight' | 'align'>;

function fontOf(layer: TextSettings): string {
  return `${layer.weight || '400'} ${layer.size * TEXT.pixelsPerCell}px ${layer.font}`;
}

interface Layout {
  lines: string[];
  widths: number[];
  lefts: number[];
  ascent: number;
  descent: number;
  step: number;
  bw: number;
  bh: number;
}

function layout(layer: TextSettings, surface: TextSurface): Layout {
  const px = layer.size * TEXT.pixelsPerCell;
  const lines = layer.content.split('\n');
  surface.font = fontOf(layer);
  let ascent = 0;
  let descent = 0;
  const widths: number[] = [];
  const lefts: number[] = [];
  for (const line of lines) {
    const m = surface.measureText(line);
    ascent = Math.max(ascent, m.actualBoundingBoxAscent ?? px * 0.8);
    descent = Math.max(descent, m.actualBoundingBoxDescent ?? px * 0.2);
    const left = m.actualBoundingBoxLeft ?? 0;
    const right = m.actualBoundingBoxRight ?? m.width;
    lefts.push(left);
    widths.push(Math.ceil(Math.max(right - left, m.width)));
  }
  const q = TEXT.pixelsPerCell;
  const a = Math.ceil(ascent / q) * q;
  const d = Math.ceil(descent / q) * q;
  const step = Math.ceil((px * TEXT.lineHeight) / q) * q;
  const bw = Math.max(0, ...widths) + 2 * q;
  const bh = (lines.length - 1) * step + a + d + 2 * q;
  return { lines, widths, lefts, ascent: a, descent: d, step, bw, bh };
}

let measurer: { factory: SurfaceFactory; surface: TextSurface | null } | null = null;

function measuringSurface(): TextSurface | null {
  if (!measurer || measurer.factory !== factory) measurer = { factory, surface: factory(1, 1) };
  return measurer.surface;
}

/** The size in cells that `rasterizeText` gives the layer, found by measuring alone. */
export function textExtent(layer: TextSettings): { w: number; h: number } {
  if (layer.content === '') return { w: 0, h: 0 };
  const hit = cache.get(cacheKey(layer));
  if (hit) return { w: hit.width, h: hit.height };
  const surface = measuringSurface();
  if (!surface) return { w: 0, h: 0 };
  const { bw, bh } = layout(layer, surface);
  return { w: Math.ceil(bw / TEXT.pixelsPerCell), h: Math.ceil(bh / TEXT.pixelsPerCell) };
}

// Drawing and reading back a bitmap is the costly part, and every recomposition asks again: the
// masks of recent texts are kept.
const cache = new Map<string, TextMask>();
const CACHE_SIZE = 64;

function cacheKey(layer: TextSettings): string {
  return JSON.stringify([layer.content, layer.font, layer.size, layer.weight, layer.align ?? '']);
}

/** The stitched cells of a text layer. */
export function textMask(layer: TextSettings): TextMask {
  if (layer.content === '') return EMPTY;
  const key = cacheKey(layer);
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const mask = drawMask(layer);
  if (mask === EMPTY) return mask;
  cache.set(key, mask);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  return mask;
}

function drawMask(layer: TextSettings): TextMask {
  const probe = measuringSurface();
  if (!probe) return EMPTY;
  const lay = layout(layer, probe);
  const { bw, bh } = lay;
  const surface = factory(bw, bh);
  if (!surface) return EMPTY;
  surface.clearRect(0, 0, bw, bh);
  surface.font = fontOf(layer);
  surface.fillStyle = '#000';
  surface.textBaseline = 'alphabetic';
  const q = TEXT.pixelsPerCell;
  lay.lines.forEach((line, i) => {
    const y = q + lay.ascent + i * lay.step;
    let x: number;
    if (layer.align === 'center') x = (bw - lay.widths[i]) / 2;
    else if (layer.align === 'right') x = bw - q - lay.widths[i];
    else x = q + lay.lefts[i];
    surface.fillText(line, x, y);
  });
  let data: ArrayLike<number>;
  try {
    data = surface.getImageData(0, 0, bw, bh).data;
  } catch {
    return EMPTY;
  }
  const width = Math.ceil(bw / q);
  const height = Math.ceil(bh / q);
  const cells = new Uint8Array(width * height);
  for (let cy = 0; cy < height; cy++) {
    for (let cx = 0; cx < width; cx++) {
      let pixels = 0;
      let inked = 0;
      let inkedRows = 0;
      for (let py = cy * q; py < Math.min(bh, cy * q + q); py++) {
        let rowInked = false;
        for (let px = cx * q; px < Math.min(bw, cx * q + q); px++) {
          pixels++;
          if (data[(py * bw + px) * 4 + 3] >= TEXT.alphaThreshold) {
            inked++;
            rowInked = true;
          }
        }
        if (rowInked) inkedRows++;
      }
      if (pixels > 0 && inked / pixels >= TEXT.coverage && inkedRows >= TEXT.minInkedRows) cells[cy * width + cx] = 1;
    }
  }
  trimEdgeRows(cells, width, height);
  return { width, height, cells };
}

/** Empties sparse rows at the bottom and then at the top (descender and accent specks). */
function trimEdgeRows(cells: Uint8Array, width: number, height: number): void {
  const counts: number[] = [];
  for (let y = 0; y < height; y++) {
    let n = 0;
    for (let x = 0; x < width; x++) n += cells[y * width + x];
    counts.push(n);
  }
  const most = Math.max(0, ...counts);
  if (most === 0) return;
  const t = Math.max(1, Math.floor(TEXT.edgeRowShare * most));
  const walk = (rows: number[]) => {
    for (const y of rows) {
      if (counts[y] === 0) continue;
      if (counts[y] > t) return;
      cells.fill(0, y * width, (y + 1) * width);
      counts[y] = 0;
    }
  };
  const order = [...Array(height).keys()];
  walk([...order].reverse());
  walk(order);
}
