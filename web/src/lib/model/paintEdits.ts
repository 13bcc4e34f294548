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

/** A layer's paint edits read: the cells they name, in order, and the code of each (null: a hole). */
interface ReadEdits {
  xs: number[];
  ys: number[];
  codes: Array<string | null>;
}

// The edits of each layer record read once: records are replaced whole, never changed in place, so
// a million edits are not parsed again at every composition, only when they change.
const readEdits = new WeakMap<object, ReadEdits>();

/** Edits read between the page's turns while a file opens. */
const EDITS_A_STEP = 20_000;

/**
 * Reads a layer's paint edits, a step every few thousand edits, and keeps what it read for the
 * compositor; nothing when they were read before.
 */
export function* readEditSteps(edits: EditorLayer['pixel_edits']): Generator<void, void> {
  if (readEdits.has(edits)) return;
  const read: ReadEdits = { xs: [], ys: [], codes: [] };
  let n = 0;
  for (const editKey in edits) {
    if (!Object.prototype.hasOwnProperty.call(edits, editKey)) continue;
    const cell = parseEditKey(editKey);
    if (cell) {
      read.xs.push(cell[0]);
      read.ys.push(cell[1]);
      read.codes.push(edits[editKey]);
    }
    if (++n % EDITS_A_STEP === 0) yield;
  }
  readEdits.set(edits, read);
}

function editsRead(edits: EditorLayer['pixel_edits']): ReadEdits {
  const steps = readEditSteps(edits);
  while (!steps.next().done);
  return readEdits.get(edits)!;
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
  // A million edits name a few codes: each code's place in the palette is found once.
  const placeOf = new Map<string, number>();
  const { xs, ys, codes } = editsRead(layer.pixel_edits);
  const edits: CellEdit[] = [];
  for (let e = 0; e < xs.length; e++) {
    const x = xs[e];
    const y = ys[e];
    if (x >= cells.width || y >= cells.height) continue;
    const code = codes[e];
    let value = HOLE;
    if (code !== null) {
      let i = placeOf.get(code);
      if (i === undefined) {
        const key = codeKey(reg, code, brand);
        i = local.get(key);
        if (i === undefined) {
          i = layerKeys.length;
          layerKeys.push(key);
          layerThreads.push(resolveThread(reg, key));
          local.set(key, i);
        }
        placeOf.set(code, i);
      }
      value = i;
    }
    edits.push([y * cells.width + x, value]);
  }
  return { keys: layerKeys, threads: layerThreads, edits };
}
