// Text layers become cells here: the text is drawn on a small bitmap at 4 pixels per cell and each
// 4 × 4 block that is inked enough becomes a stitch. The drawing surface is handed in by the caller:
// the interface gives the web view's 2D canvas when it starts, tests a surface of their own. Until
// then no text is drawn (as on a page that cannot make a canvas).
import type { TextLayer } from '../ipc/types';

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

const NO_SURFACE: SurfaceFactory = () => null;
let factory: SurfaceFactory = NO_SURFACE;

/** Sets where texts are drawn (null: nowhere); also forgets every text drawn so far. */
export function setSurfaceFactory(next: SurfaceFactory | null): void {
  factory = next ?? NO_SURFACE;
  masks.clear();
  extents.clear();
}

/** Cells of a layer's grid: columns x0 to x1 and rows y0 to y1, the ends excluded. */
export interface CellRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/**
 * The mask of a text layer: which cells are stitched (1) and which are empty (0). The layer is
 * `width` × `height` cells; `cells` holds the cells of `window` only, row by row (the whole layer
 * unless the text was too large to draw whole).
 */
export interface TextMask {
  width: number;
  height: number;
  window: CellRect;
  cells: Uint8Array;
}

const EMPTY: TextMask = Object.freeze({
  width: 0,
  height: 0,
  window: { x0: 0, y0: 0, x1: 0, y1: 0 },
  cells: new Uint8Array(0),
});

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
  let widest = 0;
  for (const w of widths) widest = Math.max(widest, w);
  const bw = widest + 2 * q;
  const bh = (lines.length - 1) * step + a + d + 2 * q;
  return { lines, widths, lefts, ascent: a, descent: d, step, bw, bh };
}

let measurer: { factory: SurfaceFactory; surface: TextSurface | null } | null = null;

function measuringSurface(): TextSurface | null {
  if (!measurer || measurer.factory !== factory) measurer = { factory, surface: factory(1, 1) };
  return measurer.surface;
}

// Measuring is cheap but asked for on every hit test and composition: sizes are kept by settings.
const extents = new Map<string, Layout>();
// At most as many texts as a project can hold layers are kept (masks and sizes); past that all
// are forgotten at once.
const KEPT = 10_000;

function layoutOf(layer: TextSettings, key: string): Layout | null {
  const hit = extents.get(key);
  if (hit) return hit;
  const surface = measuringSurface();
  if (!surface) return null;
  const lay = layout(layer, surface);
  if (extents.size >= KEPT) extents.clear();
  extents.set(key, lay);
  return lay;
}

/** The size in cells that `rasterizeText` gives the layer, found by measuring alone. */
export function textExtent(layer: TextSettings): { w: number; h: number } {
  if (layer.content === '') return { w: 0, h: 0 };
  const lay = layoutOf(layer, settingsKey(layer));
  if (!lay) return { w: 0, h: 0 };
  return { w: Math.ceil(lay.bw / TEXT.pixelsPerCell), h: Math.ceil(lay.bh / TEXT.pixelsPerCell) };
}

function settingsKey(layer: TextSettings): string {
  return JSON.stringify([layer.content, layer.font, layer.size, layer.weight, layer.align ?? '']);
}

/**
 * A text of at most this many bitmap pixels is drawn whole, whatever part of it is wanted; a
 * larger one (a long line in large type is tens of millions of pixels) only in the part wanted.
 */
export const WHOLE_TEXT_PIXELS = 1 << 20;

// Drawing and reading back a bitmap is the costly part, and every recomposition asks again: each
// layer keeps its mask until its text settings (or, for a text drawn in part, the part) change.
const masks = new Map<string, { key: string; mask: TextMask }>();

/**
 * The stitched cells of a text layer, of the whole layer or at least of the cells of `wanted`
 * (a text small enough is drawn whole anyway). The cells drawn are the same as in the whole mask,
 * except that the sparse edge rows of a text drawn in part are judged on that part.
 */
export function textMask(layer: TextSettings & { id?: string }, wanted?: CellRect): TextMask {
  if (layer.content === '') return EMPTY;
  const settings = settingsKey(layer);
  const lay = layoutOf(layer, settings);
  if (!lay) return EMPTY;
  const q = TEXT.pixelsPerCell;
  const width = Math.ceil(lay.bw / q);
  const height = Math.ceil(lay.bh / q);
  const whole = { x0: 0, y0: 0, x1: width, y1: height };
  const window = !wanted || lay.bw * lay.bh <= WHOLE_TEXT_PIXELS ? whole : clipped(wanted, whole);
  const key = window === whole ? settings : `${settings} ${window.x0},${window.y0},${window.x1},${window.y1}`;
  const slot = layer.id ?? settings;
  const hit = masks.get(slot);
  if (hit && hit.key === key) return hit.mask;
  const mask = drawMask(layer, lay, width, height, window);
  if (mask === EMPTY) return mask;
  if (masks.size >= KEPT) masks.clear();
  masks.set(slot, { key, mask });
  return mask;
}

function clipped(r: CellRect, to: CellRect): CellRect {
  const x0 = Math.min(to.x1, Math.max(to.x0, r.x0));
  const y0 = Math.min(to.y1, Math.max(to.y0, r.y0));
  return { x0, y0, x1: Math.max(x0, Math.min(to.x1, r.x1)), y1: Math.max(y0, Math.min(to.y1, r.y1)) };
}

function drawMask(layer: TextSettings, lay: Layout, width: number, height: number, window: CellRect): TextMask {
  const q = TEXT.pixelsPerCell;
  const { bw, bh } = lay;
  const across = window.x1 - window.x0;
  const down = window.y1 - window.y0;
  if (across <= 0 || down <= 0) return { width, height, window, cells: new Uint8Array(0) };
  // The part drawn, in bitmap pixels: whole cells, clipped at the bitmap's right and bottom edge.
  const left = window.x0 * q;
  const top = window.y0 * q;
  const sw = Math.min(bw, window.x1 * q) - left;
  const sh = Math.min(bh, window.y1 * q) - top;
  const surface = factory(sw, sh);
  if (!surface) return EMPTY;
  surface.clearRect(0, 0, sw, sh);
  surface.font = fontOf(layer);
  surface.fillStyle = '#000';
  surface.textBaseline = 'alphabetic';
  lay.lines.forEach((line, i) => {
    const y = q + lay.ascent + i * lay.step - top;
    if (y - lay.ascent >= sh || y + lay.descent <= 0) return;
    let x: number;
    if (layer.align === 'center') x = (bw - lay.widths[i]) / 2;
    else if (layer.align === 'right') x = bw - q - lay.widths[i];
    else x = q + lay.lefts[i];
    surface.fillText(line, x - left, y);
  });
  let data: ArrayLike<number>;
  try {
    data = surface.getImageData(0, 0, sw, sh).data;
  } catch {
    return EMPTY;
  }
  const cells = new Uint8Array(across * down);
  for (let cy = 0; cy < down; cy++) {
    for (let cx = 0; cx < across; cx++) {
      let pixels = 0;
      let inked = 0;
      let inkedRows = 0;
      for (let py = cy * q; py < Math.min(sh, cy * q + q); py++) {
        let rowInked = false;
        for (let px = cx * q; px < Math.min(sw, cx * q + q); px++) {
          pixels++;
          if (data[(py * sw + px) * 4 + 3] >= TEXT.alphaThreshold) {
            inked++;
            rowInked = true;
          }
        }
        if (rowInked) inkedRows++;
      }
      if (pixels > 0 && inked / pixels >= TEXT.coverage && inkedRows >= TEXT.minInkedRows) cells[cy * across + cx] = 1;
    }
  }
  trimEdgeRows(cells, across, down);
  return { width, height, window, cells };
}

/** Empties sparse rows at the bottom and then at the top (descender and accent specks). */
function trimEdgeRows(cells: Uint8Array, width: number, height: number): void {
  const counts: number[] = [];
  for (let y = 0; y < height; y++) {
    let n = 0;
    for (let x = 0; x < width; x++) n += cells[y * width + x];
    counts.push(n);
  }
  let most = 0;
  for (const n of counts) most = Math.max(most, n);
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
