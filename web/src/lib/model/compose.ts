// The compositor: the visible layers, bottom first, become the one chart that every screen shows,
// prints and counts. `composeLayers` is a pure function of its inputs. `composer()` is the one
// that keeps state: the store holds one, and it keeps its last composition, and the parts of it a
// text layer being typed in is laid over, so that a change of that text alone is composed again
// from what it kept; every other change is composed afresh, as `composeLayers` does.
//
// Coordinates: a layer's cells, paint-edit keys and overlay vertices are in the layer's own grid;
// master (canvas) coordinates are the layer's plus its offsets.
//
// Composing takes its parts in turn: each visible layer's cells (`raster.ts`), its threads entered
// in the master palette (`threadRegistry.ts`), its paint edits (`paintEdits.ts`), the cells placed
// on the master (`placing.ts`); then the stitches counted, and the overlays (`overlays.ts`).
import type { Brand, EditorLayer } from '../ipc/types';
import { composeOverlays, type ComposedBackstitch, type ComposedKnot } from './overlays';
import { paintEditCount, paintEdits } from './paintEdits';
import {
  type CellEdit,
  type LayerCells,
  type MasterCells,
  canvasSize,
  cellOffset,
  countStitches,
  placeLayer,
} from './placing';
import { layerCells } from './raster';
import type { CellRect } from './textCells';
import { type ComposedThread, layerKeys, registerLayer, threadRegistry } from './threadRegistry';
import { type ThreadKey, type ThreadLookup, layerBrand } from './threads';

// What the screens and stores take from the compositor, wherever its part lives.
export type { ComposedBackstitch, ComposedKnot } from './overlays';
export { type Size, compositionSteps, layerExtent } from './raster';
export type { ComposedThread } from './threadRegistry';
export { layerBrand } from './threads';

/** The composed chart, in the `PatternDto` shape. */
export interface ComposedPattern {
  width: number;
  height: number;
  cells: number[];
  palette: ComposedThread[];
  brand: Brand;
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

const NO_EDITS: readonly CellEdit[] = [];

/** Composes the visible layers into the master chart (see the module comment). */
export function composeLayers(
  canvas: { width: number; height: number },
  layers: readonly EditorLayer[],
  chartBrand: Brand,
  threadLookup: ThreadLookup,
): Composition {
  return composeParts(canvas, layers, chartBrand, threadLookup, -1).composition;
}

/** A master cell that no layer over the split one sets. */
const UNSET = -3;

/** A composition split at one layer: what the layers under it and over it lay on the master. */
interface Split {
  at: number;
  /** The master cells of the layers under the split one. */
  below: Int32Array;
  /** The master cells that the layers over it set (−1 a hole), `UNSET` elsewhere. */
  above: Int32Array;
  /** The master index of the split layer's one thread, or −1 when it brought no cells. */
  thread: number;
  /** The master cells its cells fall on (empty when none). */
  rect: CellRect;
}

function composeParts(
  canvas: { width: number; height: number },
  layers: readonly EditorLayer[],
  chartBrand: Brand,
  threadLookup: ThreadLookup,
  splitAt: number,
): { composition: Composition; split: Split | null } {
  const reg = threadRegistry(threadLookup);
  const [W, H] = canvasSize(canvas);
  const master: MasterCells = { width: W, height: H, cells: new Array<number>(W * H).fill(-1) };
  let split: Split | null = null;
  let target = master;

  for (const [i, layer] of layers.entries()) {
    if (i === splitAt) {
      split = { at: i, below: Int32Array.from(master.cells), above: new Int32Array(0), thread: -1, rect: NO_RECT };
    }
    if (layer.visible) {
      const brand = layerBrand(layer, chartBrand);
      const raster = layerCells(layer, W, H);
      if (raster) {
        // A text or symbol layer's one thread is looked up only when it first enters the master
        // palette (ten thousand texts share a few); an image layer brings its chart's records.
        const keys = layerKeys(reg, layer, brand);
        const threads = layer.kind === 'image' ? layer.pattern!.palette : null;
        const painted = paintEdits(reg, layer, brand, raster, keys, threads);
        const toMaster = painted
          ? registerLayer(reg, painted.keys, painted.threads, layer.id)
          : registerLayer(reg, keys, threads, layer.id);
        placeLayer(target, layer, raster, toMaster, keys.length, painted?.edits ?? NO_EDITS);
        if (i === splitAt) {
          split!.thread = toMaster[0];
          split!.rect = placedRect(layer, raster, W, H);
        }
      }
    }
    if (i === splitAt) {
      // The layers over the split one are laid on a grid of their own, then over the master.
      target = { width: W, height: H, cells: new Array<number>(W * H).fill(UNSET) };
    }
  }
  if (split) {
    const above = target.cells;
    for (let i = 0; i < above.length; i++) if (above[i] !== UNSET) master.cells[i] = above[i];
    split.above = Int32Array.from(above);
  }

  countStitches(master.cells, reg.palette);
  const overlays = composeOverlays(reg, layers, chartBrand);

  return {
    composition: {
      pattern: { width: W, height: H, cells: master.cells, palette: reg.palette, brand: chartBrand },
      codeToLayerOwner: reg.owner,
      exhaustedSymbols: reg.exhausted,
      backstitches: overlays.backstitches,
      french_knots: overlays.french_knots,
      unresolved: [...reg.unresolved],
    },
    split,
  };
}

const NO_RECT: CellRect = { x0: 0, y0: 0, x1: 0, y1: 0 };

/** The master cells that a layer's cells (all, or the window held) fall on, clipped to W × H. */
function placedRect(layer: EditorLayer, raster: LayerCells, W: number, H: number): CellRect {
  const ox = cellOffset(layer.offset_x);
  const oy = cellOffset(layer.offset_y);
  const win = raster.window ?? { x0: 0, y0: 0, x1: raster.width, y1: raster.height };
  const x0 = Math.max(0, win.x0 + ox);
  const y0 = Math.max(0, win.y0 + oy);
  const x1 = Math.min(W, win.x1 + ox);
  const y1 = Math.min(H, win.y1 + oy);
  return x0 < x1 && y0 < y1 ? { x0, y0, x1, y1 } : NO_RECT;
}

// --- Composing again after a change of text -------------------------------------------------------
//
// While a text is typed, each change of its text is composed: the layers under and over the text
// layer stay as they were, so the composer keeps what they lay on the master (the first change of
// that layer's text splits the composition there) and lays only the text again over the cells it
// covered and covers. The result is the full composition's, cell for cell and thread for thread:
// the cheap way is taken only where the threads enter the palette as before (the text brings cells
// before and after, and has no paint edits of its own to lay over them); anything else is
// composed whole.

/** The fields of a text layer that only change the cells its text covers. */
const TEXT_SHAPE = new Set<string>(['name', 'content', 'font', 'size', 'weight', 'align']);

/** The only change from `was` to `now` is of its text's shape (same layer, same everything else). */
function textShapeChange(was: EditorLayer, now: EditorLayer): boolean {
  if (was.kind !== 'text' || now.kind !== 'text' || !was.visible) return false;
  const a = was as unknown as Record<string, unknown>;
  const b = now as unknown as Record<string, unknown>;
  for (const k of Object.keys(a)) if (!TEXT_SHAPE.has(k) && a[k] !== b[k]) return false;
  for (const k of Object.keys(b)) if (!TEXT_SHAPE.has(k) && !(k in a)) return false;
  return paintEditCount(now.pixel_edits) === 0;
}

/** The one layer that changed between two lists of the same layers, or −1 (none, or several). */
function oneChanged(was: readonly EditorLayer[], now: readonly EditorLayer[]): number {
  if (was.length !== now.length) return -1;
  let at = -1;
  for (let i = 0; i < now.length; i++) {
    if (was[i] === now[i]) continue;
    if (at >= 0) return -1;
    at = i;
  }
  return at;
}

export interface Composer {
  /**
   * The composition of the layers, as `composeLayers` makes it; `lookupVersion` changes whenever
   * the lookup would answer differently.
   */
  compose(
    canvas: { width: number; height: number },
    layers: readonly EditorLayer[],
    chartBrand: Brand,
    threadLookup: ThreadLookup,
    lookupVersion: number,
  ): Composition;
  /**
   * Splits what it keeps at a text layer about to be typed in (by its id), so that the first
   * change of its text is laid again as cheaply as the next; the composition stays as it is.
   */
  prepare(layerId: string): void;
}

/** A composer that composes a change of one text layer's text again from what it kept. */
export function composer(): Composer {
  let kept: {
    canvas: { width: number; height: number };
    W: number;
    H: number;
    layers: readonly EditorLayer[];
    chartBrand: Brand;
    threadLookup: ThreadLookup;
    lookupVersion: number;
    composition: Composition;
    split: Split | null;
  } | null = null;

  return {
    compose(canvas, layers, chartBrand, threadLookup, lookupVersion) {
      const [W, H] = canvasSize(canvas);
      let at = -1;
      if (
        kept &&
        kept.W === W &&
        kept.H === H &&
        kept.chartBrand === chartBrand &&
        kept.threadLookup === threadLookup &&
        kept.lookupVersion === lookupVersion
      ) {
        at = oneChanged(kept.layers, layers);
        if (at >= 0 && !textShapeChange(kept.layers[at], layers[at])) at = -1;
      }
      let composition: Composition | null = null;
      let split: Split | null = null;
      if (at >= 0 && kept!.split?.at === at && kept!.split.thread >= 0) {
        split = kept!.split;
        composition = textAgain(kept!.composition, split, layers[at], W, H);
      }
      if (!composition) ({ composition, split } = composeParts(canvas, layers, chartBrand, threadLookup, at));
      kept = { canvas, W, H, layers, chartBrand, threadLookup, lookupVersion, composition, split };
      return composition;
    },
    prepare(layerId) {
      if (!kept) return;
      const at = kept.layers.findIndex((l) => l.id === layerId);
      const layer = kept.layers[at];
      if (at < 0 || kept.split?.at === at || layer.kind !== 'text' || !layer.visible) return;
      kept.split = composeParts(kept.canvas, kept.layers, kept.chartBrand, kept.threadLookup, at).split;
    },
  };
}

/**
 * The composition with the split layer's text laid again (null when it brings no cells now): the
 * cells it covered and covers take the layers under it, its text, and the layers over it.
 */
function textAgain(was: Composition, split: Split, layer: EditorLayer, W: number, H: number): Composition | null {
  const raster = layerCells(layer, W, H);
  if (!raster) return null;
  const rect = placedRect(layer, raster, W, H);
  const cells = was.pattern.cells.slice();
  const counts = was.pattern.palette.map((t) => t.stitch_count);
  const { below, above } = split;
  const x0 = Math.min(split.rect.x0, rect.x0);
  const x1 = Math.max(split.rect.x1, rect.x1);
  const y0 = Math.min(split.rect.y0, rect.y0);
  const y1 = Math.max(split.rect.y1, rect.y1);
  const rows = (visit: (i: number) => void) => {
    for (let y = y0; y < y1; y++) for (let i = y * W + x0, end = y * W + x1; i < end; i++) visit(i);
  };
  rows((i) => {
    if (cells[i] >= 0) counts[cells[i]]--;
    cells[i] = below[i];
  });
  placeLayer({ width: W, height: H, cells }, layer, raster, [split.thread], 1, NO_EDITS);
  rows((i) => {
    if (above[i] !== UNSET) cells[i] = above[i];
    if (cells[i] >= 0) counts[cells[i]]++;
  });
  split.rect = rect;
  const palette = was.pattern.palette.map((t, i) =>
    t.stitch_count === counts[i] ? t : { ...t, stitch_count: counts[i] },
  );
  return { ...was, pattern: { ...was.pattern, cells, palette } };
}
