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
  /** Every key that names a cell names it as `editKey` writes it ("7,1", never "007,1"). */
  plain: boolean;
  /** The cells and codes, in order; null when only `within` was carried over from a stroke. */
  xs: number[] | null;
  ys: number[] | null;
  codes: Array<string | null> | null;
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
  /** Each cell's edit as its index in `at` plus one, 0 where none (made when a stroke needs it). */
  slots?: Int32Array;
}

// The edits of each layer record read once, so that a million edits are not parsed again at every
// composition: a stroke on a record in place moves what was read of it to a record standing for it
// as it was, with the stroke noted from that one.
const readEdits = new WeakMap<object, ReadEdits>();

/** Edits read, placed or made between the page's turns while a file opens. */
const EDITS_A_STEP = 20_000;

/**
 * Reads a layer's paint edits, a step every few thousand edits, and keeps what it read for the
 * compositor; answers what was read (what was read before, when it was). Through `hold`, the record
 * is read as it stood when it was taken hold of, whatever is painted on it between the steps.
 */
function* readEditSteps(edits: EditorLayer['pixel_edits'], hold?: EditsHold): Generator<void, ReadEdits> {
  const known = readEdits.get(edits);
  if (known) return known;
  const xs: number[] = [];
  const ys: number[] = [];
  const codes: Array<string | null> = [];
  const read: ReadEdits = { any: false, count: 0, plain: true, xs, ys, codes };
  let n = 0;
  for (const editKey in edits) {
    if (!Object.prototype.hasOwnProperty.call(edits, editKey)) continue;
    const code = hold ? hold.value(editKey) : edits[editKey];
    if (code === undefined) continue;
    read.any = true;
    const m = EDIT_KEY.exec(editKey);
    if (m) {
      if (!plainNumber(m[1]) || !plainNumber(m[2])) read.plain = false;
      xs.push(Number(m[1]));
      ys.push(Number(m[2]));
      codes.push(code);
    }
    if (++n % EDITS_A_STEP === 0) yield;
  }
  read.count = n;
  // Read afresh meanwhile, as it stands now.
  const fresh = readEdits.get(edits);
  if (fresh) return fresh;
  const since = hold?.paintedSince();
  if (!since) readEdits.set(edits, read);
  else {
    // Painted on between the steps: what was read is the record as it was, with the strokes since.
    const was = {};
    readEdits.set(was, read);
    strokes.set(edits, { from: was, changes: since.changes, added: since.added });
  }
  return read;
}

/** Digits that `String(Number(digits))` writes back the same. */
function plainNumber(digits: string): boolean {
  return (digits.length === 1 || digits[0] !== '0') && digits.length <= 15;
}

const counted = new WeakMap<object, number>();

/** How many entries a layer's paint edits hold, counted once for the record (a million take long). */
export function paintEditCount(edits: EditorLayer['pixel_edits']): number {
  let n = readEdits.get(edits)?.count ?? counted.get(edits);
  if (n === undefined) {
    const stroke = strokes.get(edits);
    n = stroke ? paintEditCount(stroke.from) + stroke.added : Object.keys(edits).length;
    counted.set(edits, n);
  }
  return n;
}

/** A record of edits made from another by setting a few keys (`changes`, in the order first set). */
interface Stroke {
  from: EditorLayer['pixel_edits'];
  changes: ReadonlyMap<string, string | null>;
  /** The keys of `changes` that `from` does not hold. */
  added: number;
}

// Records made by painting, and what they were made from, until the compositor reads them: a
// stroke of a few cells on a million edits carries what was read of the record before over to the
// new one, changing only the cells painted.
const strokes = new WeakMap<object, Stroke>();

/**
 * Notes that `to` holds the entries of `from` with `changes` set (each key where it was, new keys
 * after the others in the order set), as a spread copy with the keys assigned gives.
 */
export function notePainted(
  from: EditorLayer['pixel_edits'],
  to: EditorLayer['pixel_edits'],
  changes: ReadonlyMap<string, string | null>,
): void {
  strokes.set(to, strokeOn(from, changes));
}

/** The stroke that sets `changes` on the record `edits` as it stands, from the record read last. */
function strokeOn(edits: EditorLayer['pixel_edits'], changes: ReadonlyMap<string, string | null>): Stroke {
  let added = 0;
  for (const key of changes.keys()) if (!Object.prototype.hasOwnProperty.call(edits, key)) added++;
  const before = readEdits.has(edits) ? undefined : strokes.get(edits);
  if (!before) return { from: edits, changes, added };
  // Painted again before anything read the record: one stroke from the record read last (a key
  // that `edits` lacks is in neither that record nor the strokes since).
  const merged = new Map(before.changes);
  for (const [key, code] of changes) merged.set(key, code);
  return { from: before.from, changes: merged, added: before.added + added };
}

/**
 * A record of edits kept across the page's turns (a save being written in slices, a composition in
 * steps), read as it stood when it was taken hold of while strokes go on changing it in place.
 */
export interface EditsHold {
  /** The record's keys then, in its order. */
  keys(): string[];
  /** A key's code then (null: a hole); undefined for a key the record did not hold. */
  value(key: string): string | null | undefined;
  /** The record as it stood then, as a record of its own. */
  record(): EditorLayer['pixel_edits'];
  /** The keys painted since, with their codes now (in the order first painted), and how many are new. */
  paintedSince(): { changes: Map<string, string | null>; added: number } | null;
  /** Lets go of the record; once is enough. */
  release(): void;
}

/** What a holder was given of the keys painted since it took hold: each one's value then. */
interface Holder {
  before: Map<string, string | null | typeof ABSENT>;
  /** The keys of `before` that the record did not hold. */
  absent: number;
}

/** Noted for a key that the record did not hold. */
const ABSENT = Symbol('absent');

// The holders of each record: a stroke gives each what it overwrites before painting in place.
const holders = new WeakMap<object, Set<Holder>>();

/** Takes hold of a record of edits until the hold is released: it reads as it stands now. */
export function holdEdits(edits: EditorLayer['pixel_edits']): EditsHold {
  const holder: Holder = { before: new Map(), absent: 0 };
  let set = holders.get(edits);
  if (!set) holders.set(edits, (set = new Set()));
  set.add(holder);
  // Read for every key of a million while nothing was painted: one look in the record then.
  const value = (key: string): string | null | undefined => {
    if (holder.before.size !== 0 && holder.before.has(key)) {
      const was = holder.before.get(key);
      return was === ABSENT ? undefined : was;
    }
    return Object.prototype.hasOwnProperty.call(edits, key) ? edits[key] : undefined;
  };
  // Keys are set in place, never deleted: the keys then are the keys now less those added since.
  const keys = () => {
    const now = Object.keys(edits);
    return holder.absent === 0 ? now : now.filter((key) => holder.before.get(key) !== ABSENT);
  };
  return {
    keys,
    value,
    record() {
      const out: EditorLayer['pixel_edits'] = Object.create(null);
      for (const key of keys()) out[key] = value(key)!;
      return out;
    },
    paintedSince() {
      if (holder.before.size === 0) return null;
      const changes = new Map<string, string | null>();
      for (const key of holder.before.keys()) changes.set(key, edits[key]);
      return { changes, added: holder.absent };
    },
    release() {
      const set = holders.get(edits);
      if (!set?.delete(holder)) return;
      if (set.size === 0) holders.delete(edits);
    },
  };
}

/** Gives each holder of the record what setting `changes` overwrites that it was not given yet. */
function keepForHolders(edits: EditorLayer['pixel_edits'], changes: ReadonlyMap<string, string | null>): void {
  const set = holders.get(edits);
  if (!set) return;
  for (const holder of set)
    for (const key of changes.keys()) {
      if (holder.before.has(key)) continue;
      if (Object.prototype.hasOwnProperty.call(edits, key)) holder.before.set(key, edits[key]);
      else {
        holder.before.set(key, ABSENT);
        holder.absent++;
      }
    }
}

/**
 * Sets `changes` on the record itself (each key where it was, new keys after the others in the
 * order set, as a spread copy with the keys assigned would hold them), for a record no other layer
 * holds: what the compositor read of it is kept as the record it was, with this stroke from it, and
 * whatever holds the record is given the values overwritten, so it still reads the record as it was.
 */
export function paintInPlace(edits: EditorLayer['pixel_edits'], changes: ReadonlyMap<string, string | null>): void {
  let added = 0;
  for (const key of changes.keys()) if (!Object.prototype.hasOwnProperty.call(edits, key)) added++;
  const stroke = strokeOn(edits, changes);
  const read = readEdits.get(edits);
  const count = read?.count ?? counted.get(edits);
  if (read) {
    // The record as it was read stands in for it from now on.
    const was = {};
    readEdits.set(was, read);
    readEdits.delete(edits);
    strokes.set(edits, { ...stroke, from: was });
  } else if (stroke.from !== edits) {
    strokes.set(edits, stroke);
  }
  counted.delete(edits);
  if (count !== undefined) counted.set(edits, count + added);
  keepForHolders(edits, changes);
  for (const [key, code] of changes) edits[key] = code;
}

/**
 * Reads a painted record from what was read of the record it was painted on, for cells of
 * `width` × `height`: the edits within the grid with the painted cells changed or added, and the
 * edits made again only where they changed. Nothing when that record was not read for the grid, or
 * names a cell in some other way than "x,y" (then the record is read whole).
 */
function carryOver(edits: EditorLayer['pixel_edits'], width: number, height: number): void {
  if (readEdits.has(edits)) return;
  const stroke = strokes.get(edits);
  if (!stroke) return;
  strokes.delete(edits);
  const was = readEdits.get(stroke.from);
  const held = was?.within;
  if (!was || !was.plain || !held || held.width !== width || held.height !== height) return;
  const slots = (held.slots ??= slotsOf(held)).slice();
  const painted: Array<[number, string | null]> = [];
  let added = 0;
  for (const [key, code] of stroke.changes) {
    const cell = parseEditKey(key);
    if (!cell || cell[0] >= width || cell[1] >= height) continue;
    const i = cell[1] * width + cell[0];
    if (slots[i] === 0) added++;
    painted.push([i, code]);
  }
  const n0 = held.at.length;
  const at = new Int32Array(n0 + added);
  const code = new Int32Array(n0 + added);
  at.set(held.at);
  code.set(held.code);
  const codes = held.order.slice();
  const placeOf = new Map(codes.map((c, i) => [c, i]));
  let n = n0;
  const changed: number[] = [];
  for (const [i, c] of painted) {
    let e = slots[i] - 1;
    if (e < 0) {
      e = n++;
      at[e] = i;
      slots[i] = e + 1;
    }
    code[e] = placeOfCode(c, placeOf, codes);
    changed.push(e);
  }
  // The codes in the order first met again: painting over the first cell of a code moves it.
  const rank = new Int32Array(codes.length).fill(-1);
  const order: string[] = [];
  for (let e = 0; e < n && order.length < codes.length; e++) {
    const p = code[e];
    if (p >= 0 && rank[p] < 0) {
      rank[p] = order.length;
      order.push(codes[p]);
    }
  }
  const same = order.length === codes.length && rank.every((r, p) => r === p);
  if (!same) for (let e = 0; e < n; e++) if (code[e] >= 0) code[e] = rank[code[e]];
  const within: EditsWithin = { width, height, at, code, order, slots };
  if (held.made && same && codes.length === held.order.length) {
    // The same codes in the same places: the edits made before, with the painted ones made again.
    const places = held.made.places === '' ? [] : held.made.places.split(',').map(Number);
    const made = held.made.edits.slice();
    for (const e of changed) made[e] = [at[e], code[e] < 0 ? HOLE : places[code[e]]];
    within.made = { places: held.made.places, edits: made };
  }
  const count = was.count + stroke.added;
  readEdits.set(edits, { any: count > 0, count, plain: true, xs: null, ys: null, codes: null, within });
}

function slotsOf(within: EditsWithin): Int32Array {
  const slots = new Int32Array(within.width * within.height);
  for (let e = 0; e < within.at.length; e++) slots[within.at[e]] = e + 1;
  return slots;
}

function* editsWithinSteps(
  edits: EditorLayer['pixel_edits'],
  read: ReadEdits,
  width: number,
  height: number,
  hold?: EditsHold,
): Generator<void, EditsWithin> {
  const held = read.within;
  if (held && held.width === width && held.height === height) return held;
  if (!read.xs) {
    // Only the edits within another grid were carried over: read the record whole.
    if (readEdits.get(edits) === read) readEdits.delete(edits);
    read = yield* readEditSteps(edits, hold);
  }
  const xs = read.xs!;
  const ys = read.ys!;
  const codes = read.codes!;
  const at = new Int32Array(xs.length);
  const code = new Int32Array(xs.length);
  const order: string[] = [];
  const placeOf = new Map<string, number>();
  let n = 0;
  for (let e = 0; e < xs.length; e++) {
    const x = xs[e];
    const y = ys[e];
    if (x >= width || y >= height) continue;
    at[n] = y * width + x;
    code[n++] = placeOfCode(codes[e], placeOf, order);
    if (n % EDITS_A_STEP === 0) yield;
  }
  return (read.within = { width, height, at: at.subarray(0, n), code: code.subarray(0, n), order });
}

/** A code's place in `order` (-1 for an erased cell), the code added at the end when first met. */
function placeOfCode(c: string | null, placeOf: Map<string, number>, order: string[]): number {
  if (c === null) return -1;
  let p = placeOf.get(c);
  if (p === undefined) {
    placeOf.set(c, (p = order.length));
    order.push(c);
  }
  return p;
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
  // Read over several turns of the page, as the record stood at the start.
  const hold = holdEdits(layer.pixel_edits);
  try {
    carryOver(layer.pixel_edits, width, height);
    const read = yield* readEditSteps(layer.pixel_edits, hold);
    if (!read.any) return;
    const within = yield* editsWithinSteps(layer.pixel_edits, read, width, height, hold);
    yield* madeSteps(
      within,
      placesOf(within.order, (c) => keyOfCode(c, brand), ownKeys(layer, brand)),
    );
  } finally {
    hold.release();
  }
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
  carryOver(layer.pixel_edits, cells.width, cells.height);
  const read = finished(readEditSteps(layer.pixel_edits));
  if (!read.any) return null;
  const layerKeys = keys.slice();
  const layerThreads = keys.map((k, i) => threads?.[i] ?? threadForCode(k, reg.lookup));
  // A million edits name a few codes: each code's place in the palette is found once, and the
  // edits are made again only when those places change.
  const within = finished(editsWithinSteps(layer.pixel_edits, read, cells.width, cells.height));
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
