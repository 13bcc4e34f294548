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
  // Clipping, where the surface offers it: texts drawn many to a sheet keep to their own boxes.
  save?(): void;
  restore?(): void;
  beginPath?(): void;
  rect?(x: number, y: number, w: number, h: number): void;
  clip?(): void;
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

/** A part of a long line, measured and drawn on its own: code units `from` to `to`, at `x` in the line. */
interface Piece {
  from: number;
  to: number;
  x: number;
  width: number;
}

interface Layout {
  lines: string[];
  widths: number[];
  lefts: number[];
  /** The pieces of each line longer than `LONG_LINE` (null: the line is measured and drawn whole). */
  pieces: Array<Piece[] | null>;
  ascent: number;
  descent: number;
  step: number;
  bw: number;
  bh: number;
}

/**
 * A line of more code units than this is measured and drawn in pieces of about this size, cut
 * after a space or else between two characters (never inside one): the text engine takes far
 * longer over one line of a million characters than over its pieces, and a text drawn in part
 * then draws only the pieces that reach the part.
 */
export const LONG_LINE = 2048;

const graphemes = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter() : null;

/** Where the pieces of a long line end: after a space near the piece's size, else at a character's start. */
function pieceEnds(line: string): number[] {
  const ends: number[] = [];
  const segments = graphemes?.segment(line);
  for (let from = 0; from < line.length;) {
    let to = from + LONG_LINE;
    if (to >= line.length) to = line.length;
    else {
      const space = line.lastIndexOf(' ', to - 1);
      if (space >= from + LONG_LINE / 2) to = space + 1;
      else if (segments) {
        const at = segments.containing(to)!;
        to = at.index > from ? at.index : at.index + at.segment.length;
      } else if (/[\udc00-\udfff]/.test(line[to])) to--;
    }
    ends.push(to);
    from = to;
  }
  return ends;
}

/**
 * Measures a text's lines, a step (one line, or one piece of a long line) at a time; the layout
 * is what the generator returns. The surface's font is set before each measurement, so that the
 * steps may be taken between other uses of the surface.
 */
function* layoutSteps(layer: TextSettings, surface: TextSurface): Generator<void, Layout> {
  const px = layer.size * TEXT.pixelsPerCell;
  const font = fontOf(layer);
  const lines = layer.content.split('\n');
  let ascent = 0;
  let descent = 0;
  const widths: number[] = [];
  const lefts: number[] = [];
  const pieces: Array<Piece[] | null> = [];
  const measure = (text: string) => {
    surface.font = font;
    const m = surface.measureText(text);
    ascent = Math.max(ascent, m.actualBoundingBoxAscent ?? px * 0.8);
    descent = Math.max(descent, m.actualBoundingBoxDescent ?? px * 0.2);
    return { left: m.actualBoundingBoxLeft ?? 0, right: m.actualBoundingBoxRight ?? m.width, advance: m.width };
  };
  for (const line of lines) {
    if (line.length <= LONG_LINE) {
      const m = measure(line);
      lefts.push(m.left);
      widths.push(Math.ceil(Math.max(m.right - m.left, m.advance)));
      pieces.push(null);
    } else {
      // The line's ink reaches as far left and right as its pieces' ink, each at its own place.
      const parts: Piece[] = [];
      let x = 0;
      let left = -Infinity;
      let right = -Infinity;
      let from = 0;
      for (const to of pieceEnds(line)) {
        const m = measure(line.slice(from, to));
        left = Math.max(left, m.left - x);
        right = Math.max(right, x + m.right);
        parts.push({ from, to, x, width: m.advance });
        x += m.advance;
        from = to;
        yield;
      }
      lefts.push(left);
      widths.push(Math.ceil(Math.max(right - left, x)));
      pieces.push(parts);
    }
    yield;
  }
  const q = TEXT.pixelsPerCell;
  const a = Math.ceil(ascent / q) * q;
  const d = Math.ceil(descent / q) * q;
  const step = Math.ceil((px * TEXT.lineHeight) / q) * q;
  let widest = 0;
  for (const w of widths) widest = Math.max(widest, w);
  const bw = widest + 2 * q;
  const bh = (lines.length - 1) * step + a + d + 2 * q;
  return { lines, widths, lefts, pieces, ascent: a, descent: d, step, bw, bh };
}

/** Runs steps to their end; answers what the last returns. */
function finish<T>(steps: Generator<void, T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

let measurer: { factory: SurfaceFactory; surface: TextSurface | null } | null = null;

function measuringSurface(): TextSurface | null {
  if (!measurer || measurer.factory !== factory) measurer = { factory, surface: factory(1, 1) };
  return measurer.surface;
}

/**
 * A map that keeps at least the last `limit` keys asked for or set: entries live in a young and an
 * old generation; one asked for in the old is moved to the young, and when the young is full it
 * becomes the old (the old one's entries not asked for since are forgotten). The limit is the most
 * layers a project holds, so that one project's texts are never forgotten while it is composed
 * again and again.
 */
class Recent<V> {
  #young = new Map<string, V>();
  #old = new Map<string, V>();
  readonly #limit: number;
  constructor(limit: number) {
    this.#limit = limit;
  }
  get(key: string): V | undefined {
    const v = this.#young.get(key);
    if (v !== undefined) return v;
    const old = this.#old.get(key);
    if (old !== undefined) this.set(key, old);
    return old;
  }
  set(key: string, value: V): void {
    this.#young.set(key, value);
    if (this.#young.size >= this.#limit) {
      this.#old = this.#young;
      this.#young = new Map();
    }
  }
  clear(): void {
    this.#young = new Map();
    this.#old = new Map();
  }
}

// At most as many texts as a project can hold layers are kept (masks and sizes).
const KEPT = 10_000;

// Measuring is cheap but asked for on every hit test and composition: sizes are kept by settings.
const extents = new Recent<Layout>(KEPT);

/**
 * Measures a text (in steps, on `surface` when given), or finds it measured; null where nothing
 * can measure.
 */
function* layoutOf(layer: TextSettings, key: string, surface = measuringSurface()): Generator<void, Layout | null> {
  const hit = extents.get(key);
  if (hit) return hit;
  if (!surface) return null;
  const lay = yield* layoutSteps(layer, surface);
  extents.set(key, lay);
  return lay;
}

/** A text's layout, measured now unless it was before. */
function measured(layer: TextSettings, key: string): Layout | null {
  return extents.get(key) ?? finish(layoutOf(layer, key));
}

/** The size in cells that `rasterizeText` gives the layer, found by measuring alone. */
export function textExtent(layer: TextSettings): { w: number; h: number } {
  if (layer.content === '') return { w: 0, h: 0 };
  const lay = measured(layer, settingsKey(layer));
  if (!lay) return { w: 0, h: 0 };
  return { w: Math.ceil(lay.bw / TEXT.pixelsPerCell), h: Math.ceil(lay.bh / TEXT.pixelsPerCell) };
}

// Layer records are replaced whole, never changed: each record's key is written once.
const keys = new WeakMap<TextSettings, string>();

function settingsKey(layer: TextSettings): string {
  let key = keys.get(layer);
  if (key === undefined) {
    key = JSON.stringify([layer.content, layer.font, layer.size, layer.weight, layer.align ?? '']);
    keys.set(layer, key);
  }
  return key;
}

/**
 * A text of at most this many bitmap pixels is drawn whole, whatever part of it is wanted; a
 * larger one (a long line in large type is tens of millions of pixels) only in the part wanted.
 */
export const WHOLE_TEXT_PIXELS = 1 << 20;

// Drawing and reading back a bitmap is the costly part, and every recomposition asks again: each
// layer keeps its mask until its text settings (or, for a text drawn in part, the part) change.
const masks = new Recent<{ key: string; mask: TextMask }>(KEPT);

/** Sets where texts are drawn (null: nowhere); also forgets every text drawn so far. */
export function setSurfaceFactory(next: SurfaceFactory | null): void {
  factory = next ?? NO_SURFACE;
  masks.clear();
  extents.clear();
}

/**
 * The stitched cells of a text layer, of the whole layer or at least of the cells of `wanted`
 * (a text small enough is drawn whole anyway). The cells drawn are the same as in the whole mask,
 * except that the sparse edge rows of a text drawn in part are judged on that part.
 */
export function textMask(layer: TextSettings & { id?: string }, wanted?: CellRect): TextMask {
  if (layer.content === '') return EMPTY;
  const settings = settingsKey(layer);
  const lay = measured(layer, settings);
  if (!lay) return EMPTY;
  const hit = masks.get(layer.id ?? settings);
  // A text drawn whole is kept under its settings alone (asked for on every composition).
  if (hit && hit.key === settings && (!wanted || lay.bw * lay.bh <= WHOLE_TEXT_PIXELS)) return hit.mask;
  const { width, height, window, key, slot } = maskSlot(layer, lay, settings, wanted);
  if (hit && hit.key === key) return hit.mask;
  const mask = drawMask(layer, lay, width, height, window);
  if (mask === EMPTY) return mask;
  masks.set(slot, { key, mask });
  return mask;
}

/** A text's size in cells, the window of it drawn, and where its mask is kept under which key. */
function maskSlot(layer: TextSettings & { id?: string }, lay: Layout, settings: string, wanted?: CellRect) {
  const q = TEXT.pixelsPerCell;
  const width = Math.ceil(lay.bw / q);
  const height = Math.ceil(lay.bh / q);
  const whole = { x0: 0, y0: 0, x1: width, y1: height };
  const window = !wanted || lay.bw * lay.bh <= WHOLE_TEXT_PIXELS ? whole : clipped(wanted, whole);
  const key = window === whole ? settings : `${settings} ${window.x0},${window.y0},${window.x1},${window.y1}`;
  return { width, height, window, key, slot: layer.id ?? settings };
}

function clipped(r: CellRect, to: CellRect): CellRect {
  const x0 = Math.min(to.x1, Math.max(to.x0, r.x0));
  const y0 = Math.min(to.y1, Math.max(to.y0, r.y0));
  return { x0, y0, x1: Math.max(x0, Math.min(to.x1, r.x1)), y1: Math.max(y0, Math.min(to.y1, r.y1)) };
}

/** A text's part to draw: the window of cells, and the bitmap pixels it covers (left, top, sw × sh). */
interface Plan {
  layer: TextSettings;
  lay: Layout;
  width: number;
  height: number;
  window: CellRect;
  left: number;
  top: number;
  sw: number;
  sh: number;
}

function planOf(layer: TextSettings, lay: Layout, width: number, height: number, window: CellRect): Plan {
  const q = TEXT.pixelsPerCell;
  // The part drawn, in bitmap pixels: whole cells, clipped at the bitmap's right and bottom edge.
  const left = window.x0 * q;
  const top = window.y0 * q;
  const sw = Math.max(0, Math.min(lay.bw, window.x1 * q) - left);
  const sh = Math.max(0, Math.min(lay.bh, window.y1 * q) - top);
  return { layer, lay, width, height, window, left, top, sw, sh };
}

function drawMask(layer: TextSettings, lay: Layout, width: number, height: number, window: CellRect): TextMask {
  const plan = planOf(layer, lay, width, height, window);
  if (plan.sw <= 0 || plan.sh <= 0) return { width, height, window, cells: new Uint8Array(0) };
  const surface = factory(plan.sw, plan.sh);
  if (!surface) return EMPTY;
  surface.clearRect(0, 0, plan.sw, plan.sh);
  draw(surface, plan, 0, 0);
  let data: ArrayLike<number>;
  try {
    data = surface.getImageData(0, 0, plan.sw, plan.sh).data;
  } catch {
    return EMPTY;
  }
  return maskFrom(plan, data, plan.sw, 0, 0);
}

/** Draws a text's part with its bitmap's pixel (left, top) at (x0, y0) of the surface. */
function draw(surface: TextSurface, plan: Plan, x0: number, y0: number): void {
  const { layer, lay, left, top, sw, sh } = plan;
  const q = TEXT.pixelsPerCell;
  surface.font = fontOf(layer);
  surface.fillStyle = '#000';
  surface.textBaseline = 'alphabetic';
  // Ink may reach past a piece's advance (an accent, a slanted letter): pieces a type size beyond
  // the part drawn are drawn too.
  const reach = layer.size * q;
  lay.lines.forEach((line, i) => {
    const y = q + lay.ascent + i * lay.step - top;
    if (y - lay.ascent >= sh || y + lay.descent <= 0) return;
    let x: number;
    if (layer.align === 'center') x = (lay.bw - lay.widths[i]) / 2;
    else if (layer.align === 'right') x = lay.bw - q - lay.widths[i];
    else x = q + lay.lefts[i];
    const pieces = lay.pieces[i];
    if (!pieces) {
      surface.fillText(line, x - left + x0, y + y0);
      return;
    }
    for (const p of pieces) {
      const at = x + p.x - left;
      if (at + p.width + reach > 0 && at - reach < sw) surface.fillText(line.slice(p.from, p.to), at + x0, y + y0);
    }
  });
}

/** The mask of a text's part drawn at (x0, y0) of pixels `data`, rows `stride` pixels long. */
function maskFrom(plan: Plan, data: ArrayLike<number>, stride: number, x0: number, y0: number): TextMask {
  const { width, height, window, sw, sh } = plan;
  const q = TEXT.pixelsPerCell;
  const across = window.x1 - window.x0;
  const down = window.y1 - window.y0;
  const cells = new Uint8Array(across * down);
  for (let cy = 0; cy < down; cy++) {
    for (let cx = 0; cx < across; cx++) {
      let pixels = 0;
      let inked = 0;
      let inkedRows = 0;
      for (let py = cy * q; py < Math.min(sh, cy * q + q); py++) {
        let rowInked = false;
        const row = (py + y0) * stride + x0;
        for (let px = cx * q; px < Math.min(sw, cx * q + q); px++) {
          pixels++;
          if (data[(row + px) * 4 + 3] >= TEXT.alphaThreshold) {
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

// Texts drawn ahead are drawn many to a sheet, each clipped to its own box, and the sheet is read
// back once: reading back a small bitmap per text took most of the time of ten thousand texts.
// Each is measured on the sheet it is drawn on, which then draws the shapes it measured (a text
// measured on one surface and drawn on another is laid out twice).
const SHEET_PX = 1024;
/** A text's part taller or wider than this is drawn on its own. */
const SHEET_ITEM_PX = 256;

interface Placed {
  plan: Plan;
  slot: string;
  key: string;
  x: number;
  y: number;
}

/** A sheet being filled: shelves left to right, top to bottom. */
class Sheet {
  readonly surface: TextSurface;
  #placed: Placed[] = [];
  #x = 0;
  #y = 0;
  #shelf = 0;
  /** A surface made for it (so cleared). */
  constructor(surface: TextSurface) {
    this.surface = surface;
  }
  /** Where a box of w × h goes, or null when the sheet is full. */
  place(w: number, h: number): { x: number; y: number } | null {
    if (this.#x + w > SHEET_PX) {
      this.#x = 0;
      this.#y += this.#shelf;
      this.#shelf = 0;
    }
    if (this.#y + h > SHEET_PX) return null;
    const at = { x: this.#x, y: this.#y };
    this.#x += w;
    this.#shelf = Math.max(this.#shelf, h);
    return at;
  }
  /** Draws a text's part at its place, clipped to its box. */
  draw(item: Placed): void {
    const s = this.surface;
    // The font outlives the clip's save and restore: texts of one font are not given it anew.
    s.font = fontOf(item.plan.layer);
    s.save?.();
    s.beginPath?.();
    s.rect?.(item.x, item.y, item.plan.sw, item.plan.sh);
    s.clip?.();
    draw(s, item.plan, item.x, item.y);
    s.restore?.();
    this.#placed.push(item);
  }
  /** Reads the sheet back and keeps the mask of every text on it; the sheet is empty again. */
  *flush(): Generator<void, void> {
    const bottom = this.#y + this.#shelf;
    const placed = this.#placed;
    this.#placed = [];
    this.#x = this.#y = this.#shelf = 0;
    if (placed.length === 0) return;
    let data: ArrayLike<number>;
    try {
      data = this.surface.getImageData(0, 0, SHEET_PX, bottom).data;
    } catch {
      return;
    }
    yield;
    for (const p of placed) {
      masks.set(p.slot, { key: p.key, mask: maskFrom(p.plan, data, SHEET_PX, p.x, p.y) });
      yield;
    }
    this.surface.clearRect(0, 0, SHEET_PX, bottom);
  }
}

/**
 * Measures and draws texts as `textMask` does (each with the part of it wanted), in small steps
 * (a line or a piece of one measured, a text drawn, a sheet of texts read back), keeping the
 * results: `textMask` then finds them. A page opening a project of thousands of texts, or of one
 * text of a million characters, takes these steps between its other work instead of in one long
 * task.
 */
export function* prepareTexts(
  texts: Iterable<{ layer: TextSettings & { id?: string }; wanted?: CellRect }>,
): Generator<void, void> {
  // Made when a text is first measured or drawn (a project opened again finds all its texts).
  let sheet: Sheet | null | undefined;
  const sheetOf = (): Sheet | null => {
    if (sheet === undefined) {
      const surface = factory(SHEET_PX, SHEET_PX);
      sheet = surface ? new Sheet(surface) : null;
    }
    return sheet;
  };
  const done = new Set<string>();
  for (const { layer, wanted } of texts) {
    if (layer.content === '') continue;
    const settings = settingsKey(layer);
    const lay = extents.get(settings) ?? (yield* layoutOf(layer, settings, sheetOf()?.surface ?? measuringSurface()));
    if (!lay) continue;
    const { width, height, window, key, slot } = maskSlot(layer, lay, settings, wanted);
    if (done.has(slot) || masks.get(slot)?.key === key) continue;
    done.add(slot);
    const plan = planOf(layer, lay, width, height, window);
    if (plan.sw <= 0 || plan.sh <= 0) continue;
    const on = plan.sw <= SHEET_ITEM_PX && plan.sh <= SHEET_ITEM_PX ? sheetOf() : null;
    if (on) {
      let at = on.place(plan.sw, plan.sh);
      if (!at) {
        yield* on.flush();
        at = on.place(plan.sw, plan.sh)!;
      }
      on.draw({ plan, slot, key, ...at });
    } else {
      const mask = drawMask(layer, lay, width, height, window);
      if (mask !== EMPTY) masks.set(slot, { key, mask });
    }
    yield;
  }
  if (sheet) yield* sheet.flush();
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
