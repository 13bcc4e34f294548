// The compositor: the visible layers, bottom first, become the one chart that every screen shows,
// prints and counts. A pure function of its inputs; the editor store calls it after every change.
//
// Coordinates: a layer's cells, paint-edit keys and overlay vertices are in the layer's own grid;
// master (canvas) coordinates are the layer's plus its offsets.
//
// Composing takes its parts in turn: each visible layer's cells (`raster.ts`), its threads entered
// in the master palette (`threadRegistry.ts`), its paint edits (`paintEdits.ts`), the cells placed
// on the master (`placing.ts`); then the stitches counted, and the overlays (`overlays.ts`).
import type { Brand, EditorLayer } from '../ipc/types';
import { composeOverlays, type ComposedBackstitch, type ComposedKnot } from './overlays';
import { paintEdits } from './paintEdits';
import { type CellEdit, type MasterCells, canvasSize, countStitches, placeLayer } from './placing';
import { layerCells } from './raster';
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
  const reg = threadRegistry(threadLookup);
  const [W, H] = canvasSize(canvas);
  const master: MasterCells = { width: W, height: H, cells: new Array<number>(W * H).fill(-1) };

  for (const layer of layers) {
    if (!layer.visible) continue;
    const brand = layerBrand(layer, chartBrand);
    const raster = layerCells(layer, W, H);
    if (!raster) continue;
    // A text or symbol layer's one thread is looked up only when it first enters the master
    // palette (ten thousand texts share a few); an image layer brings its chart's records.
    const keys = layerKeys(reg, layer, brand);
    const threads = layer.kind === 'image' ? layer.pattern!.palette : null;
    const painted = paintEdits(reg, layer, brand, raster, keys, threads);
    const toMaster = painted
      ? registerLayer(reg, painted.keys, painted.threads, layer.id)
      : registerLayer(reg, keys, threads, layer.id);
    placeLayer(master, layer, raster, toMaster, keys.length, painted?.edits ?? NO_EDITS);
  }

  countStitches(master.cells, reg.palette);
  const overlays = composeOverlays(reg, layers, chartBrand);

  return {
    pattern: { width: W, height: H, cells: master.cells, palette: reg.palette, brand: chartBrand },
    codeToLayerOwner: reg.owner,
    exhaustedSymbols: reg.exhausted,
    backstitches: overlays.backstitches,
    french_knots: overlays.french_knots,
    unresolved: [...reg.unresolved],
  };
}
