// The composed chart's overlays: the backstitches and French knots of the visible layers in master
// coordinates, unclipped, each with the thread its code names, their threads brought into the
// master palette.
import type { BackstitchDto, Brand, EditorLayer, FrenchKnotDto } from '../ipc/types';
import { cellOffset } from './placing';
import { type ThreadRegistry, codeKey, registerThread, resolveThread } from './threadRegistry';
import { type ThreadKey, layerBrand } from './threads';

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
  const backstitches: ComposedBackstitch[] = [];
  const french_knots: ComposedKnot[] = [];
  for (const layer of layers) {
    if (!layer.visible || (layer.backstitches.length === 0 && layer.french_knots.length === 0)) continue;
    const brand = layerBrand(layer, chartBrand);
    const ox = cellOffset(layer.offset_x);
    const oy = cellOffset(layer.offset_y);
    // A million overlays share a few threads: each is registered once per layer. Records are
    // replaced whole, never changed in place, so a layer at the origin lends its end points.
    const registered = new Set<ThreadKey>();
    const enlist = (code: string): ThreadKey => {
      const key = codeKey(reg, code, brand);
      if (!registered.has(key)) {
        registered.add(key);
        registerThread(reg, key, reg.indexOf.has(key) ? null : resolveThread(reg, key), layer.id);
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
  return { backstitches, french_knots };
}
