// Each kind of layer as cells of its own grid: an image layer's chart, a text drawn, a motif at its
// scale, a blank layer's empty canvas. A layer's cells hold indices into its palette (−1 empty).
import type { Brand, EditorLayer, PatternThreadDto } from '../ipc/types';
import { findMotif, isStitched } from './motifs';
import { placeOverlaySteps } from './overlays';
import { paintEditSteps } from './paintEdits';
import { type LayerCells, canvasSize, onCanvas } from './placing';
import { type CellRect, type TextMask, prepareTexts, textExtent, textMask } from './textCells';
import { type ThreadKey, type ThreadLookup, keyOfCode, layerBrand, threadForCode } from './threads';

export interface Size {
  w: number;
  h: number;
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
export interface LayerRaster extends LayerCells {
  palette: PatternThreadDto[];
  keys: ThreadKey[];
}

const NO_CELLS: LayerRaster = { width: 0, height: 0, cells: new Int8Array(0), palette: [], keys: [] };

/**
 * The cells a visible layer brings to a W × H canvas, or null for none (an image layer without
 * its chart, an empty text, an unknown motif). A text is drawn only where it can fall on the
 * canvas. Texts' and motifs' cells are kept and shared: they are only ever read.
 */
export function layerCells(layer: EditorLayer, W: number, H: number): LayerCells | null {
  switch (layer.kind) {
    case 'image': {
      const p = layer.pattern;
      return p && { width: p.width, height: p.height, cells: p.cells };
    }
    case 'text':
      return textCells(layer, onCanvas(layer, W, H));
    case 'symbol':
      return motifCells(layer);
    case 'blank':
      return { width: W, height: H, cells: null };
  }
}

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

function textCells(layer: Extract<EditorLayer, { kind: 'text' }>, wanted?: CellRect): LayerCells | null {
  const mask = textMask(layer, wanted);
  return mask.width === 0 ? null : maskRaster(mask);
}

// A mask is kept until its text changes: so are its cells (as palette indices).
const maskRasters = new WeakMap<TextMask, LayerCells>();

function maskRaster(mask: TextMask): LayerCells {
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

/**
 * The costly part of composing these layers (measuring and drawing their texts, reading their
 * paint edits) in small steps, each kept: `composeLayers` over the same layers then finds every
 * text drawn and every edit read.
 */
export function* compositionSteps(
  canvas: { width: number; height: number },
  layers: readonly EditorLayer[],
  chartBrand: Brand = 'dmc',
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
  for (const layer of layers) {
    if (!layer.visible) continue;
    const brand = layerBrand(layer, chartBrand);
    const cells = layerCells(layer, W, H);
    if (cells) yield* paintEditSteps(layer, brand, cells.width, cells.height);
    yield* placeOverlaySteps(layer, brand);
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

// The motifs' cells at each scale, made once; a file may ask for any scale, so only the last few
// dozen are kept.
const motifRasters = new Map<string, LayerCells>();
const MOTIF_RASTERS_KEPT = 64;

function motifCells(layer: Extract<EditorLayer, { kind: 'symbol' }>): LayerCells | null {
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
