// The composed chart's overlays: the backstitches and French knots of the visible layers in master
// coordinates, unclipped, each with the thread its code names, their threads brought into the
// master palette.
import type { BackstitchDto, Brand, EditorLayer, FrenchKnotDto } from '../ipc/types';
import { cellOffset } from './placing';
import { type ThreadRegistry, codeKey, registerThread, resolveThread } from './threadRegistry';
import { type ThreadKey, keyOfCode, layerBrand } from './threads';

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

export interface ComposedOverlays {
  /** Bottom layer first, each layer's in its own order. */
  backstitches: ComposedBackstitch[];
  /** In the same order. */
  french_knots: ComposedKnot[];
}

/** One layer's overlays in master coordinates and the codes they use, in the order first met. */
interface PlacedOverlays {
  backstitches: ComposedBackstitch[];
  french_knots: ComposedKnot[];
  codes: string[];
}

// Each layer's overlays placed once for its records, offsets and brand: records are replaced whole,
// never changed in place, so a million overlays are not placed again at every composition (another
// layer's change, a layer hidden or shown) but only when they, or where they lie, change.
const placed = new WeakMap<object, { id: string; ox: number; oy: number; brand: Brand; done: PlacedOverlays }>();

/** Overlays placed between the page's turns while a file opens. */
const OVERLAYS_A_STEP = 20_000;

/**
 * Places a layer's overlays in master coordinates, a step every few thousand, and keeps them for
 * the compositor; nothing when they were placed before for the same records and offsets.
 */
export function* placeOverlaySteps(layer: EditorLayer, brand: Brand): Generator<void, void> {
  const ox = cellOffset(layer.offset_x);
  const oy = cellOffset(layer.offset_y);
  const held = placed.get(layer.backstitches);
  if (held && held.id === layer.id && held.ox === ox && held.oy === oy && held.brand === brand) {
    if (placed.get(layer.french_knots)?.done === held.done) return;
  }
  const done: PlacedOverlays = { backstitches: [], french_knots: [], codes: [] };
  const keys = new Map<string, ThreadKey>();
  const keyOf = (code: string): ThreadKey => {
    let key = keys.get(code);
    if (key === undefined) {
      keys.set(code, (key = keyOfCode(code, brand)));
      done.codes.push(code);
    }
    return key;
  };
  // A layer at the origin lends its end points.
  const moved = ox !== 0 || oy !== 0;
  let n = 0;
  for (const s of layer.backstitches) {
    done.backstitches.push({
      layer_id: layer.id,
      a: moved ? [s.a[0] + ox, s.a[1] + oy] : s.a,
      b: moved ? [s.b[0] + ox, s.b[1] + oy] : s.b,
      color_code: s.color_code,
      key: keyOf(s.color_code),
    });
    if (++n % OVERLAYS_A_STEP === 0) yield;
  }
  for (const k of layer.french_knots) {
    done.french_knots.push({
      layer_id: layer.id,
      x: k.x + ox,
      y: k.y + oy,
      color_code: k.color_code,
      key: keyOf(k.color_code),
    });
    if (++n % OVERLAYS_A_STEP === 0) yield;
  }
  const entry = { id: layer.id, ox, oy, brand, done };
  placed.set(layer.backstitches, entry);
  placed.set(layer.french_knots, entry);
}

function placedOverlays(layer: EditorLayer, brand: Brand): PlacedOverlays {
  const steps = placeOverlaySteps(layer, brand);
  while (!steps.next().done);
  return placed.get(layer.backstitches)!.done;
}

/**
 * The visible layers' overlays, bottom first. Each layer owns the threads of its overlays (after
 * its cells did, so a higher layer's overlays own a thread over a lower layer's cells); a thread
 * new to the palette is resolved, and noted when nobody knows it.
 */
export function composeOverlays(
  reg: ThreadRegistry,
  layers: readonly EditorLayer[],
  chartBrand: Brand,
): ComposedOverlays {
  const parts: PlacedOverlays[] = [];
  for (const layer of layers) {
    if (!layer.visible || (layer.backstitches.length === 0 && layer.french_knots.length === 0)) continue;
    const brand = layerBrand(layer, chartBrand);
    const part = placedOverlays(layer, brand);
    // A million overlays share a few threads: each is registered once per layer, in the order met.
    const registered = new Set<ThreadKey>();
    for (const code of part.codes) {
      const key = codeKey(reg, code, brand);
      if (registered.has(key)) continue;
      registered.add(key);
      registerThread(reg, key, reg.indexOf.has(key) ? null : resolveThread(reg, key), layer.id);
    }
    parts.push(part);
  }
  // One layer's lists are handed on as they are (they are never changed in place).
  const joined = <T>(lists: T[][]): T[] => (lists.length === 1 ? lists[0] : lists.flat());
  return {
    backstitches: joined(parts.map((p) => p.backstitches)),
    french_knots: joined(parts.map((p) => p.french_knots)),
  };
}
