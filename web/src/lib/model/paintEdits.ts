// A layer's paint edits as the compositor lays them over the layer's cells: each edit a cell of
// the layer's grid ("x,y") and the code painted there, or null for a hole that empties the cell.
import type { Brand, EditorLayer, PatternThreadDto } from '../ipc/types';
import { type CellEdit, HOLE, type LayerCells } from './placing';
import { type ThreadRegistry, codeKey, resolveThread } from './threadRegistry';
import { type ThreadKey, keyOfCode, threadForCode, threadKey } from './threads';

const EDIT_KEY = /^(\d+),(\d+)$/;

/** The cell a paint-edit key names: two non-negative integers "x,y"; anything else names none. */
export function parseEditKey(key: string): [number, number] | null {
  const m = EDIT_KEY.exec(key);
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/** A layer's paint edits read: the cells they name, in order, and the code of each (null: a hole). */
interface ReadEdits {
  /** The record has an entry of its own (even one that names no cell). */
  any: boolean;
  /** Its entries. */
  count: number;
  xs: number[];
  ys: number[];
  codes: Array<string | null>;
  /** The edits within the grid last asked for, and the edits they made last. */
  within?: EditsWithin;
}

/** The edits within a grid of `width` × `height` cells, in order. */
interface EditsWithin {
  width: number;
  height: number;
  /** Each edit's index in the grid's cells. */
  at: Int32Array;
  /** Each edit's code as its place in `order`, or −1 for a hole. */
  code: Int32Array;
  /** The codes painted, in the order first met. */
  order: string[];
  /** The edits made last, for the layer palette places of `order` in `places`. */
  made?: { places: string; edits: CellEdit[] };
}

// The edits of each layer record read once: records are replaced whole, never changed in place, so
// a million edits are not parsed again at every composition, only when they change.
const readEdits = new WeakMap<object, ReadEdits>();

/** Edits read, placed or made between the page's turns while a file opens. */
const EDITS_A_STEP = 20_000;

/**
 * Reads a layer's paint edits, a step every few thousand edits, and keeps what it read for the
 * compositor; nothing when they were read before.
 */
function* readEditSteps(edits: EditorLayer['pixel_edits']): Generator<void, void> {
  if (readEdits.has(edits)) return;
  const read: ReadEdits = { any: false, count: 0, xs: [], ys: [], codes: [] };
  let n = 0;
  for (const editKey in edits) {
    if (!Object.prototype.hasOwnProperty.call(edits, editKey)) continue;
    read.any = true;
    const cell = parseEditKey(editKey);
    if (cell) {
      read.xs.push(cell[0]);
      read.ys.push(cell[1]);
      read.codes.push(edits[editKey]);
    }
    if (++n % EDITS_A_STEP === 0) yield;
  }
  read.count = n;
  readEdits.set(edits, read);
}

const counted = new WeakMap<object, number>();

/** How many entries a layer's paint edits hold, counted once for the record (a million take long). */
export function paintEditCount(edits: EditorLayer['pixel_edits']): number {
  let n = readEdits.get(edits)?.count ?? counted.get(edits);
  if (n === undefined) counted.set(edits, (n = Object.keys(edits).length));
  return n;
}

function editsRead(edits: EditorLayer['pixel_edits']): ReadEdits {
  finished(readEditSteps(edits));
  return readEdits.get(edits)!;
}

function* editsWithinSteps(read: ReadEdits, width: number, height: number): Generator<void, EditsWithin> {
  const held = read.within;
  if (held && held.width === width && held.height === height) return held;
  const at = new Int32Array(read.xs.length);
  const code = new Int32Array(read.xs.length);
  const order: string[] = [];
  const placeOf = new Map<string, number>();
  let n = 0;
  for (let e = 0; e < read.xs.length; e++) {
    const x = read.xs[e];
    const y = read.ys[e];
    if (x >= width || y >= height) continue;
    const c = read.codes[e];
    let i = -1;
    if (c !== null) {
      i = placeOf.get(c) ?? -1;
      if (i < 0) {
        placeOf.set(c, (i = order.length));
        order.push(c);
      }
    }
    at[n] = y * width + x;
    code[n++] = i;
    if (n % EDITS_A_STEP === 0) yield;
  }
  return (read.within = { width, height, at: at.subarray(0, n), code: code.subarray(0, n), order });
}

/** The edits for the layer palette places of the codes painted, made once for those places. */
function* madeSteps(within: EditsWithin, places: readonly number[]): Generator<void, CellEdit[]> {
  const signature = places.join(',');
  if (within.made?.places === signature) return within.made.edits;
  const { at, code } = within;
  const edits = new Array<CellEdit>(at.length);
  for (let e = 0; e < at.length; e++) {
    edits[e] = [at[e], code[e] < 0 ? HOLE : places[code[e]]];
    if ((e + 1) % EDITS_A_STEP === 0) yield;
  }
  within.made = { places: signature, edits };
  return edits;
}

/**
 * The layer palette place of each code painted: a thread of the layer's palette where it is, the
 * next new place for each other thread, in the order met (`added` gets each new one).
 */
function placesOf(
  order: readonly string[],
  keyOf: (code: string) => ThreadKey,
  keys: readonly ThreadKey[],
  added?: (key: ThreadKey) => void,
): number[] {
  const local = new Map<ThreadKey, number>();
  keys.forEach((k, i) => local.set(k, i));
  let next = keys.length;
  return order.map((code) => {
    const key = keyOf(code);
    let i = local.get(key);
    if (i === undefined) {
      local.set(key, (i = next++));
      added?.(key);
    }
    return i;
  });
}

/** The keys of a layer's own palette, as the compositor finds them. */
function ownKeys(layer: EditorLayer, brand: Brand): ThreadKey[] {
  if (layer.kind === 'image') return layer.pattern ? layer.pattern.palette.map((t) => threadKey(brand, t.code)) : [];
  if (layer.kind === 'text' || layer.kind === 'symbol') return [keyOfCode(layer.color_code, brand)];
  return [];
}

/**
 * Everything of a layer's paint edits that the compositor needs, for its cells of `width` ×
 * `height`: read, placed and made in steps of a few thousand edits, and kept for the compositor.
 */
export function* paintEditSteps(
  layer: EditorLayer,
  brand: Brand,
  width: number,
  height: number,
): Generator<void, void> {
  yield* readEditSteps(layer.pixel_edits);
  const read = readEdits.get(layer.pixel_edits)!;
  if (!read.any) return;
  const within = yield* editsWithinSteps(read, width, height);
  yield* madeSteps(
    within,
    placesOf(within.order, (c) => keyOfCode(c, brand), ownKeys(layer, brand)),
  );
}

function finished<T>(steps: Generator<void, T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** A layer's palette grown by the threads its edits bring in, and the edits in it. */
export interface PaintedLayer {
  keys: ThreadKey[];
  threads: PatternThreadDto[];
  edits: CellEdit[];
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
  // Read once for the record: enumerating a million keys alone takes a good part of a second.
  const read = editsRead(layer.pixel_edits);
  if (!read.any) return null;
  const layerKeys = keys.slice();
  const layerThreads = keys.map((k, i) => threads?.[i] ?? threadForCode(k, reg.lookup));
  // A million edits name a few codes: each code's place in the palette is found once, and the
  // edits are made again only when those places change.
  const within = finished(editsWithinSteps(read, cells.width, cells.height));
  const places = placesOf(
    within.order,
    (c) => codeKey(reg, c, brand),
    keys,
    (key) => {
      layerKeys.push(key);
      layerThreads.push(resolveThread(reg, key));
    },
  );
  const edits = finished(madeSteps(within, places));
  return { keys: layerKeys, threads: layerThreads, edits };
}
