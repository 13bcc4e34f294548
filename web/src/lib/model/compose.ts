// The compositor: the visible layers, bottom first, become the one chart that every screen shows,
// prints and counts. A pure function of its inputs; the editor store calls it after every change.
//
// Coordinates: a layer's cells, paint-edit keys and overlay vertices are in the layer's own grid;
// master (canvas) coordinates are the layer's plus its offsets.
import type { BackstitchDto, Brand, EditorLayer, FrenchKnotDto, ImageLayer, PatternThreadDto } from '../ipc/types';
import { CHART_SYMBOLS } from '../chartSymbols';
import { findMotif, isStitched } from './motifs';
import { type CellRect, type TextMask, prepareTexts, textExtent, textMask } from './text';
import { type ThreadKey, type ThreadLookup, isBrand, keyBrand, keyOfCode, threadForCode, threadKey } from './threads';

/** A thread of the composed chart: the core's thread record plus its brand and key. */
export interface ComposedThread extends PatternThreadDto {
  brand: Brand;
  key: ThreadKey;
}

/** The composed chart, in the `PatternDto` shape. */
export interface ComposedPattern {
  width: number;
  height: number;
  cells: number[];
  palette: ComposedThread[];
  brand: Brand;
}

/** A backstitch of a visible layer in master coordinates; `color_code` as the layer holds it. */
export interface ComposedBackstitch extends BackstitchDto {
  layer_id: string;
  key: ThreadKey;
}

/** A French knot of a visible layer in master coordinates; `color_code` as the layer holds it. */
export interface ComposedKnot extends FrenchKnotDto {
  layer_id: string;
  key: ThreadKey;
}

export interface Composition {
  pattern: ComposedPattern;
  /** Thread key to the id of the layer that owns the thread (the last layer that registered it). */
  codeToLayerOwner: Map<ThreadKey, string>;
  /** Some thread was left with "?" because the alphabet ran out. */
  exhaustedSymbols: boolean;
  /** Visible layers' backstitches, bottom layer first, each layer's in its own order. */
  backstitches: ComposedBackstitch[];
  /** Visible layers' knots, in the same order. */
  french_knots: ComposedKnot[];
  /** Keys that the lookup did not know (shown as "Unresolved colour"). */
  unresolved: ThreadKey[];
}

export interface Size {
  w: number;
  h: number;
}

/** The brand a layer's own codes are in: an image layer's chart brand, else the chart brand given. */
export function layerBrand(layer: EditorLayer, chartBrand: Brand): Brand {
  if (layer.kind !== 'image') return chartBrand;
  const b = layer.pattern?.brand ?? layer.params.brand;
  return isBrand(b) ? b : 'dmc';
}

/** A layer's size in cells, without composing. */
export function layerExtent(layer: EditorLayer, canvas: { width: number; height: number }): Size {
  switch (layer.kind) {
    case 'image':
      return layer.pattern ? { w: layer.pattern.width, h: layer.pattern.height } : { w: 0, h: 0 };
    case 'text':
      return textExtent(layer);
    case 'symbol': {
      const m = findMotif(layer.symbol_id);
      if (!m) return { w: 0, h: 0 };
      const k = motifScale(layer.size);
      return { w: m.width * k, h: m.height * k };
    }
    case 'blank':
      return { w: Math.max(1, canvas.width), h: Math.max(1, canvas.height) };
  }
}

function motifScale(size: number | undefined): number {
  return Math.max(1, Math.floor(size ?? 1));
}

/** A layer's cells: one palette index per cell (−1 empty) and the palette's thread keys. */
export interface LayerRaster {
  width: number;
  height: number;
  /** Null for a blank layer: every cell empty. */
  cells: ArrayLike<number> | null;
  /** The cells that `cells` holds, row by row, when not all (a large text drawn in part). */
  window?: CellRect;
  palette: PatternThreadDto[];
  keys: ThreadKey[];
}

/** The object has an entry of its own (paint edits are few or none on most layers). */
function holdsEntries(o: object): boolean {
  for (const _ in o) return true;
  return false;
}

const NO_CELLS: LayerRaster = { width: 0, height: 0, cells: new Int8Array(0), palette: [], keys: [] };

/** A layer's cells in one thread, the thread's record left to find when it is needed. */
type OneThread = Omit<LayerRaster, 'palette' | 'keys'>;

/**
 * A text layer's raster: its stitched cells in the layer's colour; of the cells of `wanted` at
 * least (local cells: what can fall on the canvas), or of all.
 */
export function rasterizeText(
  layer: Extract<EditorLayer, { kind: 'text' }>,
  lookup: ThreadLookup,
  brand: Brand,
  wanted?: CellRect,
): LayerRaster {
  const r = textCells(layer, wanted);
  if (!r) return NO_CELLS;
  const key = keyOfCode(layer.color_code, brand);
  return { ...r, palette: [threadForCode(key, lookup)], keys: [key] };
}

function textCells(layer: Extract<EditorLayer, { kind: 'text' }>, wanted?: CellRect): OneThread | null {
  const mask = textMask(layer, wanted);
  return mask.width === 0 ? null : maskRaster(mask);
}

// A mask is kept until its text changes: so is its raster (cells as palette indices).
const maskRasters = new WeakMap<TextMask, OneThread>();

function maskRaster(mask: TextMask): OneThread {
  let r = maskRasters.get(mask);
  if (!r) {
    const cells = new Int8Array(mask.cells.length);
    for (let i = 0; i < cells.length; i++) cells[i] = mask.cells[i] ? 0 : -1;
    const w = mask.window;
    const whole = w.x0 === 0 && w.y0 === 0 && w.x1 === mask.width && w.y1 === mask.height;
    r = whole
      ? { width: mask.width, height: mask.height, cells }
      : { width: mask.width, height: mask.height, cells, window: w };
    maskRasters.set(mask, r);
  }
  return r;
}

/** The local cells of a text layer that can fall on a W × H canvas: the part of it that is drawn. */
function onCanvas(layer: EditorLayer, W: number, H: number): CellRect {
  const ox = Math.trunc(layer.offset_x) || 0;
  const oy = Math.trunc(layer.offset_y) || 0;
  return { x0: -ox, y0: -oy, x1: W - ox, y1: H - oy };
}

function canvasSize(canvas: { width: number; height: number }): [number, number] {
  return [Math.max(1, Math.floor(canvas.width) || 0), Math.max(1, Math.floor(canvas.height) || 0)];
}

/**
 * The costly part of composing these layers (measuring and drawing their texts) in small steps,
 * each kept: `composeLayers` over the same layers then finds every text drawn.
 */
export function* compositionSteps(
  canvas: { width: number; height: number },
  layers: readonly EditorLayer[],
): Generator<void, void> {
  const [W, H] = canvasSize(canvas);
  const texts = layers.flatMap((layer) =>
    layer.visible && layer.kind === 'text' ? [{ layer, wanted: onCanvas(layer, W, H) }] : [],
  );
  yield* prepareTexts(texts);
  for (const { layer, wanted } of texts) {
    textCells(layer, wanted);
    yield;
  }
}

/** A symbol layer's raster: the motif, each stitched cell a k × k block. */
export function rasterizeMotif(
  layer: Extract<EditorLayer, { kind: 'symbol' }>,
  lookup: ThreadLookup,
  brand: Brand,
): LayerRaster {
  const r = motifCells(layer);
  if (!r) return NO_CELLS;
  const key = keyOfCode(layer.color_code, brand);
  return { ...r, palette: [threadForCode(key, lookup)], keys: [key] };
}

// The motifs' cells at each scale, made once (never changed: a raster's cells are only read); a
// file may ask for any scale, so only the last few dozen are kept.
const motifRasters = new Map<string, OneThread>();
const MOTIF_RASTERS_KEPT = 64;

function motifCells(layer: Extract<EditorLayer, { kind: 'symbol' }>): OneThread | null {
  const m = findMotif(layer.symbol_id);
  if (!m) return null;
  const k = motifScale(layer.size);
  const id = `${m.id} ${k}`;
  let r = motifRasters.get(id);
  if (!r) {
    const width = m.width * k;
    const height = m.height * k;
    const cells = new Int8Array(width * height).fill(-1);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) if (isStitched(m, Math.floor(x / k), Math.floor(y / k))) cells[y * width + x] = 0;
    }
    if (motifRasters.size >= MOTIF_RASTERS_KEPT) motifRasters.clear();
    motifRasters.set(id, (r = { width, height, cells }));
  }
  return r;
}

function imageRaster(layer: ImageLayer, brand: Brand): LayerRaster | null {
  const p = layer.pattern;
  if (!p) return null;
  return {
    width: p.width,
    height: p.height,
    cells: p.cells,
    palette: p.palette,
    keys: p.palette.map((t) => threadKey(brand, t.code)),
  };
}

const EDIT_KEY = /^(\d+),(\d+)$/;

/** The cell a paint-edit key names: two non-negative integers "x,y"; anything else names none. */
export function parseEditKey(key: string): [number, number] | null {
  const m = EDIT_KEY.exec(key);
  return m ? [Number(m[1]), Number(m[2])] : null;
}

const HOLE = -2;

/** Composes the visible layers into the master chart (see the module comment). */
export function composeLayers(
  canvas: { width: number; height: number },
  layers: readonly EditorLayer[],
  chartBrand: Brand,
  threadLookup: ThreadLookup,
): Composition {
  // Each thread is looked up once: ten thousand layers ask for the same few.
  const found = new Map<ThreadKey, PatternThreadDto | undefined>();
  const lookup: ThreadLookup = (key) => {
    if (found.has(key)) return found.get(key);
    const t = threadLookup(key);
    found.set(key, t);
    return t;
  };
  const [W, H] = canvasSize(canvas);
  const cells: number[] = new Array<number>(W * H).fill(-1);
  const palette: ComposedThread[] = [];
  const indexOf = new Map<ThreadKey, number>();
  const owner = new Map<ThreadKey, string>();
  const used = new Set<string>();
  const unresolved = new Set<ThreadKey>();
  let exhausted = false;
  // Symbols are only ever added, so the first free one is never before the last one found: the
  // search goes on from there (a palette of thousands of threads would otherwise scan the whole
  // alphabet for each).
  let free = 0;
  const firstFree = (): string => {
    while (free < CHART_SYMBOLS.length && used.has(CHART_SYMBOLS[free])) free++;
    return CHART_SYMBOLS[free] ?? '?';
  };

  // A thread's record is given, or (null) looked up when it first enters the palette.
  const register = (key: ThreadKey, given: PatternThreadDto | null, layerId: string): number => {
    let index = indexOf.get(key);
    if (index === undefined) {
      const thread = given ?? threadForCode(key, lookup);
      let symbol = thread.symbol;
      if (symbol === '' || symbol === '?' || used.has(symbol)) {
        symbol = firstFree();
        if (symbol === '?') exhausted = true;
      }
      used.add(symbol);
      index = palette.length;
      palette.push({ ...thread, symbol, stitch_count: 0, brand: keyBrand(key), key });
      indexOf.set(key, index);
    }
    owner.set(key, layerId);
    return index;
  };
  const resolve = (key: ThreadKey): PatternThreadDto => {
    const t = threadForCode(key, lookup);
    if (!lookup(key)) unresolved.add(key);
    return t;
  };
  // Codes repeat (a few dozen threads over thousands of edits): each text is read once per brand.
  const keys = new Map<Brand, Map<string, ThreadKey>>();
  const keyOf = (code: string, brand: Brand): ThreadKey => {
    let known = keys.get(brand);
    if (!known) keys.set(brand, (known = new Map()));
    let k = known.get(code);
    if (k === undefined) known.set(code, (k = keyOfCode(code, brand)));
    return k;
  };
  // The one-thread key lists of text and symbol layers, one per thread.
  const single = new Map<ThreadKey, readonly ThreadKey[]>();
  const onlyKey = (code: string, brand: Brand): readonly ThreadKey[] => {
    const key = keyOf(code, brand);
    let list = single.get(key);
    if (!list) single.set(key, (list = [key]));
    return list;
  };
  const oneIndex = [0];

  for (const layer of layers) {
    if (!layer.visible) continue;
    const brand = layerBrand(layer, chartBrand);
    // The layer's cells and its threads' keys. A text or symbol layer has one thread, whose record
    // is looked up only when it first enters the master palette (ten thousand texts share a few).
    let raster: OneThread | null;
    let keys: readonly ThreadKey[];
    let threads: readonly PatternThreadDto[] | null = null;
    switch (layer.kind) {
      case 'image': {
        const r = imageRaster(layer, brand);
        raster = r;
        keys = r?.keys ?? [];
        threads = r?.palette ?? null;
        break;
      }
      case 'text':
        // Only what can fall on the canvas is drawn.
        raster = textCells(layer, onCanvas(layer, W, H));
        keys = onlyKey(layer.color_code, brand);
        break;
      case 'symbol':
        raster = motifCells(layer);
        keys = onlyKey(layer.color_code, brand);
        break;
      case 'blank':
        raster = { width: W, height: H, cells: null };
        keys = [];
        break;
    }
    if (!raster) continue;
    if (layer.kind !== 'image') for (const key of keys) if (!lookup(key)) unresolved.add(key);
    const n = keys.length;

    let toMaster: number[];
    const edits: Array<[number, number]> = [];
    if (!holdsEntries(layer.pixel_edits)) {
      if (n === 1 && !threads) {
        oneIndex[0] = register(keys[0], null, layer.id);
        toMaster = oneIndex;
      } else toMaster = keys.map((k, i) => register(k, threads?.[i] ?? null, layer.id));
    } else {
      // Paint edits: the layer's palette grows by the threads they bring in.
      const layerKeys = keys.slice();
      const layerThreads = keys.map((k, i) => threads?.[i] ?? threadForCode(k, lookup));
      const local = new Map<ThreadKey, number>();
      layerKeys.forEach((k, i) => local.set(k, i));
      for (const [editKey, code] of Object.entries(layer.pixel_edits)) {
        const cell = parseEditKey(editKey);
        if (!cell || cell[0] >= raster.width || cell[1] >= raster.height) continue;
        let value = HOLE;
        if (code !== null) {
          const key = keyOf(code, brand);
          let i = local.get(key);
          if (i === undefined) {
            i = layerKeys.length;
            layerKeys.push(key);
            layerThreads.push(resolve(key));
            local.set(key, i);
          }
          value = i;
        }
        edits.push([cell[1] * raster.width + cell[0], value]);
      }
      toMaster = layerKeys.map((k, i) => register(k, layerThreads[i], layer.id));
    }

    // Placing: holes empty the master cell, stitches overwrite it, empty cells leave it.
    const ox = Math.trunc(layer.offset_x) || 0;
    const oy = Math.trunc(layer.offset_y) || 0;
    const src = raster.cells;
    if (src) {
      // The cells held: all, or a window of them (row length `across`).
      const win = raster.window ?? { x0: 0, y0: 0, x1: raster.width, y1: raster.height };
      const across = win.x1 - win.x0;
      const x0 = Math.max(win.x0, -ox);
      const x1 = Math.min(win.x1, W - ox);
      const y0 = Math.max(win.y0, -oy);
      const y1 = Math.min(win.y1, H - oy);
      for (let y = y0; y < y1; y++) {
        const row = (y - win.y0) * across - win.x0;
        const out = (y + oy) * W + ox;
        for (let x = x0; x < x1; x++) {
          const v = src[row + x];
          if (v >= 0 && v < n) cells[out + x] = toMaster[v];
        }
      }
    }
    for (const [at, value] of edits) {
      const mx = (at % raster.width) + ox;
      const my = Math.floor(at / raster.width) + oy;
      if (mx < 0 || my < 0 || mx >= W || my >= H) continue;
      cells[my * W + mx] = value === HOLE ? -1 : toMaster[value];
    }
  }

  for (const c of cells) if (c >= 0) palette[c].stitch_count++;

  const backstitches: ComposedBackstitch[] = [];
  const french_knots: ComposedKnot[] = [];
  for (const layer of layers) {
    if (!layer.visible) continue;
    const brand = layerBrand(layer, chartBrand);
    const ox = Math.trunc(layer.offset_x) || 0;
    const oy = Math.trunc(layer.offset_y) || 0;
    // A million overlays share a few threads: each is registered once per layer. Records are
    // replaced whole, never changed in place, so a layer at the origin lends its end points.
    const registered = new Set<ThreadKey>();
    const enlist = (code: string): ThreadKey => {
      const key = keyOf(code, brand);
      if (!registered.has(key)) {
        registered.add(key);
        register(key, indexOf.has(key) ? null : resolve(key), layer.id);
      }
      return key;
    };
    const moved = ox !== 0 || oy !== 0;
    for (const s of layer.backstitches) {
      backstitches.push({
        layer_id: layer.id,
        a: moved ? [s.a[0] + ox, s.a[1] + oy] : s.a,
        b: moved ? [s.b[0] + ox, s.b[1] + oy] : s.b,
        color_code: s.color_code,
        key: enlist(s.color_code),
      });
    }
    for (const k of layer.french_knots) {
      french_knots.push({
        layer_id: layer.id,
        x: k.x + ox,
        y: k.y + oy,
        color_code: k.color_code,
        key: enlist(k.color_code),
      });
    }
  }

  return {
    pattern: { width: W, height: H, cells, palette, brand: chartBrand },
    codeToLayerOwner: owner,
    exhaustedSymbols: exhausted,
    backstitches,
    french_knots,
    unresolved: [...unresolved],
  };
}
