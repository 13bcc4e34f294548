// A layer's paint edits as the compositor lays them over the layer's cells: each edit a cell of
// the layer's grid ("x,y") and the code painted there, or null for a hole that empties the cell.
import type { Brand, EditorLayer, PatternThreadDto } from '../ipc/types';
import { type CellEdit, HOLE, type LayerCells } from './placing';
import { type ThreadRegistry, codeKey, resolveThread } from './threadRegistry';
import { type ThreadKey, threadForCode } from './threads';

const EDIT_KEY = /^(\d+),(\d+)$/;

/** The cell a paint-edit key names: two non-negative integers "x,y"; anything else names none. */
export function parseEditKey(key: string): [number, number] | null {
  const m = EDIT_KEY.exec(key);
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/** A layer's palette grown by the threads its edits bring in, and the edits in it. */
export interface PaintedLayer {
  keys: ThreadKey[];
  threads: PatternThreadDto[];
  edits: CellEdit[];
}

/** The object has an entry of its own (paint edits are few or none on most layers). */
function holdsEntries(o: object): boolean {
  for (const _ in o) return true;
  return false;
}

/**
 * A layer's edits over its cells, or null when it has none. The layer's palette (`keys`, with
 * their records `threads` or null to look them up) comes first, then each thread an edit brings in,
 * in the order met (a thread nobody knows noted as unresolved). Edits of cells outside the layer's
 * grid, or whose keys name no cell, are left out.
 */
export function paintEdits(
  reg: ThreadRegistry,
  layer: EditorLayer,
  brand: Brand,
  cells: LayerCells,
  keys: readonly ThreadKey[],
  threads: readonly PatternThreadDto[] | null,
): PaintedLayer | null {
  if (!holdsEntries(layer.pixel_edits)) return null;
  const layerKeys = keys.slice();
  const layerThreads = keys.map((k, i) => threads?.[i] ?? threadForCode(k, reg.lookup));
  const local = new Map<ThreadKey, number>();
  layerKeys.forEach((k, i) => local.set(k, i));
  const edits: CellEdit[] = [];
  for (const [editKey, code] of Object.entries(layer.pixel_edits)) {
    const cell = parseEditKey(editKey);
    if (!cell || cell[0] >= cells.width || cell[1] >= cells.height) continue;
    let value = HOLE;
    if (code !== null) {
      const key = codeKey(reg, code, brand);
      let i = local.get(key);
      if (i === undefined) {
        i = layerKeys.length;
        layerKeys.push(key);
        layerThreads.push(resolveThread(reg, key));
        local.set(key, i);
      }
      value = i;
    }
    edits.push([cell[1] * cells.width + cell[0], value]);
  }
  return { keys: layerKeys, threads: layerThreads, edits };
}
