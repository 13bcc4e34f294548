// Paint, backstitch and knot edits on one layer, and the code replacements that recolouring and a
// change of brand make. Each function answers a new layer record, or the same one when nothing
// changes. Cells and vertices here are the layer's own (master coordinates minus the offsets).
import type {
  BackstitchDto,
  Brand,
  EditorLayer,
  EditorProject,
  FrenchKnotDto,
  ImageLayer,
  PatternDto,
} from '../ipc/types';
import { type Size, layerBrand, layerExtent } from './compose';
import { notePainted, paintEditCount, paintInPlace } from './paintEdits';
import { type ThreadKey, codeIn, keyOfCode, threadKey } from './threads';

/** The canvas tools that edit a layer: cells painted and erased, backstitches drawn, knots placed. */
export type PaintMode = 'paint' | 'erase' | 'backstitch' | 'knot';

export type Point = [number, number];

export function editKey(x: number, y: number): string {
  return `${x},${y}`;
}

/**
 * The cells of the integer line from the first point to the second, both ends included (points are
 * taken to their cell: a fractional end could never be reached; a point that is not a number gives
 * no line).
 */
export function lineCells(x0: number, y0: number, x1: number, y1: number): Point[] {
  const out: Point[] = [];
  if (![x0, y0, x1, y1].every(Number.isFinite)) return out;
  [x0, y0, x1, y1] = [x0, y0, x1, y1].map(Math.floor);
  const dx = Math.abs(x1 - x0);
  const dy = Math.abs(y1 - y0);
  const sx = x0 < x1 ? 1 : -1;
  const sy = y0 < y1 ? 1 : -1;
  let err = dx - dy;
  let x = x0;
  let y = y0;
  for (;;) {
    out.push([x, y]);
    if (x === x1 && y === y1) return out;
    const e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

/**
 * What painting a thread (`code`; null erases) on the cells changes, each cell within the extent
 * once: the key of every cell whose edit differs, in the order first met, and its new value. An
 * erased cell holds null, so it stays empty even over a stitch of the layer.
 */
export function paintChanges(
  layer: EditorLayer,
  cells: Iterable<Point>,
  extent: Size,
  code: string | null,
): Map<string, string | null> {
  const was = layer.pixel_edits;
  const changes = new Map<string, string | null>();
  for (const [x, y] of cells) {
    if (x < 0 || y < 0 || x >= extent.w || y >= extent.h) continue;
    const key = editKey(x, y);
    const set = changes.has(key);
    const current = set ? changes.get(key) : was[key];
    const has = set || key in was;
    if (code === null ? has && current === null : current === code) continue;
    changes.set(key, code);
  }
  return changes;
}

/** How many of the changes' keys the record of edits does not hold yet (the entries they add). */
export function addedEntries(edits: EditorLayer['pixel_edits'], changes: ReadonlyMap<string, unknown>): number {
  let added = 0;
  for (const key of changes.keys()) if (!(key in edits)) added++;
  return added;
}

/**
 * The layer with the changes of `paintChanges` made. The record of edits is copied, or with
 * `inPlace` (for a record that no other layer holds) changed where it is; either way the layer
 * answered is a new record when a cell changed.
 */
export function withPaintChanges<L extends EditorLayer>(
  layer: L,
  changes: ReadonlyMap<string, string | null>,
  inPlace = false,
): L {
  const was = layer.pixel_edits;
  if (changes.size === 0) return layer;
  if (inPlace) {
    paintInPlace(was, changes);
    return { ...layer };
  }
  const edits = { ...was };
  for (const [key, c] of changes) edits[key] = c;
  // The compositor takes over what it read of the record painted on, changing only these cells.
  notePainted(was, edits, changes);
  return { ...layer, pixel_edits: edits };
}

/** A master vertex in the layer's grid; vertices are whole numbers, as the project file keeps them. */
export function localVertex(layer: EditorLayer, [x, y]: Point): Point {
  return [Math.round(x - layer.offset_x), Math.round(y - layer.offset_y)];
}

/**
 * What painting a thread (or, with `key` null, erasing) on every cell of the line between two
 * master cells changes, both ends included, within the layer's extent on the canvas; the thread is
 * written as the layer's brand names it (`paintChanges`).
 */
export function lineChanges(
  layer: EditorLayer,
  canvas: { width: number; height: number },
  projectBrand: Brand,
  [x0, y0]: Point,
  [x1, y1]: Point,
  key: ThreadKey | null,
): Map<string, string | null> {
  const code = key === null ? null : codeIn(key, layerBrand(layer, projectBrand));
  const local = lineCells(x0 - layer.offset_x, y0 - layer.offset_y, x1 - layer.offset_x, y1 - layer.offset_y);
  return paintChanges(layer, local, layerExtent(layer, canvas), code);
}

/** Paints (or erases) the local cells within the extent: `paintChanges` made (`withPaintChanges`). */
export function paintCells<L extends EditorLayer>(
  layer: L,
  cells: Iterable<Point>,
  extent: Size,
  code: string | null,
  inPlace = false,
): L {
  return withPaintChanges(layer, paintChanges(layer, cells, extent, code), inPlace);
}

/** Paints (or erases) the line between two master cells: `lineChanges` made (`withPaintChanges`). */
export function paintLineOn<L extends EditorLayer>(
  layer: L,
  canvas: { width: number; height: number },
  projectBrand: Brand,
  from: Point,
  to: Point,
  key: ThreadKey | null,
  inPlace = false,
): L {
  return withPaintChanges(layer, lineChanges(layer, canvas, projectBrand, from, to, key), inPlace);
}

/** The most paint edits, backstitches and French knots a project holds: the core saves no more. */
export const PROJECT_ELEMENT_LIMIT = 1_000_000;

/** The paint edits (holes included), backstitches and French knots of a project's layers. */
export function projectElements(layers: readonly EditorLayer[]): number {
  let n = 0;
  for (const l of layers) n += paintEditCount(l.pixel_edits) + l.backstitches.length + l.french_knots.length;
  return n;
}

/** The core's refusal of a project of `count` paint edits, backstitches and French knots. */
export function elementLimitText(count: number): string {
  return `a project holds at most ${PROJECT_ELEMENT_LIMIT} paint edits, backstitches and French knots; this one has ${count}`;
}

/** Adds a backstitch between two local vertices; one whose ends are equal is not added. */
export function addBackstitch<L extends EditorLayer>(layer: L, a: Point, b: Point, code: string): L {
  if (a[0] === b[0] && a[1] === b[1]) return layer;
  return { ...layer, backstitches: [...layer.backstitches, { a: [a[0], a[1]], b: [b[0], b[1]], color_code: code }] };
}

/** Removes the layer's knot on the vertex (the first, whatever its colour), or adds one there. */
export function toggleKnot<L extends EditorLayer>(layer: L, x: number, y: number, code: string): L {
  const at = layer.french_knots.findIndex((k) => k.x === x && k.y === y);
  if (at >= 0) return { ...layer, french_knots: layer.french_knots.filter((_, i) => i !== at) };
  return { ...layer, french_knots: [...layer.french_knots, { x, y, color_code: code }] };
}

export function withoutIndex<T>(list: readonly T[], index: number): T[] | null {
  if (!Number.isInteger(index) || index < 0 || index >= list.length) return null;
  return list.filter((_, i) => i !== index);
}

export interface ReplaceWhere {
  edits?: boolean;
  overlays?: boolean;
  colour?: boolean;
}

/**
 * Replaces one thread by another in a layer whose codes are in `brand`: in its paint edits, its
 * backstitches and knots, and its own colour, as asked.
 */
export function replaceThread<L extends EditorLayer>(
  layer: L,
  from: ThreadKey,
  to: ThreadKey,
  brand: Brand,
  where: ReplaceWhere,
): L {
  const is = (code: string) => keyOfCode(code, brand) === from;
  const next = codeIn(to, brand);
  let out: L = layer;
  if (where.edits && Object.values(layer.pixel_edits).some((c) => c !== null && is(c))) {
    const edits: Record<string, string | null> = {};
    for (const [k, c] of Object.entries(layer.pixel_edits)) edits[k] = c !== null && is(c) ? next : c;
    out = { ...out, pixel_edits: edits };
  }
  if (where.overlays) {
    if (layer.backstitches.some((s) => is(s.color_code))) {
      out = {
        ...out,
        backstitches: layer.backstitches.map((s) => (is(s.color_code) ? { ...s, color_code: next } : s)),
      };
    }
    if (layer.french_knots.some((k) => is(k.color_code))) {
      out = {
        ...out,
        french_knots: layer.french_knots.map((k) => (is(k.color_code) ? { ...k, color_code: next } : k)),
      };
    }
  }
  if (where.colour && (out.kind === 'text' || out.kind === 'symbol') && is(out.color_code)) {
    out = { ...out, color_code: next };
  }
  return out;
}

/** Whether a layer is an image layer whose chart holds the thread (its codes in `brand`). */
export function chartHolds(layer: EditorLayer, brand: Brand, key: ThreadKey): boolean {
  return layer.kind === 'image' && !!layer.pattern && chartKeys(layer.pattern, brand).has(key);
}

// The legend asks this for every thread of the chart: each chart's keys are gathered once (charts
// are replaced whole, never changed in place).
const keysOfCharts = new WeakMap<PatternDto, { brand: Brand; keys: Set<ThreadKey> }>();

function chartKeys(pattern: PatternDto, brand: Brand): Set<ThreadKey> {
  const hit = keysOfCharts.get(pattern);
  if (hit?.brand === brand) return hit.keys;
  const keys = new Set(pattern.palette.map((t) => threadKey(brand, t.code)));
  keysOfCharts.set(pattern, { brand, keys });
  return keys;
}

/**
 * The project's layers with one thread replaced by another everywhere it is held, hidden layers
 * included, each layer in its own brand: paint edits, backstitches and knots of every layer, the
 * own colour of text and symbol layers, and the charts the core recoloured (`charts`, by layer id).
 */
export function recolouredLayers(
  project: EditorProject,
  from: ThreadKey,
  to: ThreadKey,
  charts: ReadonlyMap<string, PatternDto>,
): EditorLayer[] {
  return project.layers.map((x) => {
    const r = replaceThread(x, from, to, layerBrand(x, project.brand), { edits: true, overlays: true, colour: true });
    const chart = charts.get(r.id);
    return chart && r.kind === 'image' ? keepImageCodes(r, { ...r, pattern: chart }, project.brand) : r;
  });
}

/**
 * An image layer after a change of its chart or document: when the chart's brand changes, its
 * edits and overlays are rewritten from the old chart's brand to the new one, so that they keep
 * naming the threads they named.
 */
export function keepImageCodes(before: ImageLayer, after: ImageLayer, projectBrand: Brand): ImageLayer {
  return rebrandLayer(after, layerBrand(before, projectBrand), layerBrand(after, projectBrand));
}

/**
 * The layer's codes rewritten for a change of its brand, so that each still names the thread it
 * named: a plain code of the old brand gains that brand's name, and a code prefixed with the new
 * brand loses it.
 */
export function rebrandLayer<L extends EditorLayer>(layer: L, from: Brand, to: Brand): L {
  if (from === to) return layer;
  const map = (code: string) => codeIn(keyOfCode(code, from), to);
  const edits: Record<string, string | null> = {};
  for (const [k, c] of Object.entries(layer.pixel_edits)) edits[k] = c === null ? null : map(c);
  const out: L = {
    ...layer,
    pixel_edits: edits,
    backstitches: layer.backstitches.map((s): BackstitchDto => ({ ...s, color_code: map(s.color_code) })),
    french_knots: layer.french_knots.map((k): FrenchKnotDto => ({ ...k, color_code: map(k.color_code) })),
  };
  if (out.kind === 'text' || out.kind === 'symbol') return { ...out, color_code: map(out.color_code) };
  return out;
}
