// The threads of a composition: the master palette as layers bring their threads in, each thread's
// chart symbol, the layer that owns it, and the keys nobody knows. Composing ten thousand layers
// asks for the same few threads again and again, so lookups and the reading of codes are kept here.
import type { Brand, EditorLayer, PatternThreadDto } from '../ipc/types';
import { CHART_SYMBOLS } from '../chartSymbols';
import { type ThreadKey, type ThreadLookup, keyBrand, keyOfCode, threadForCode, threadKey } from './threads';

/** A thread of the composed chart: the core's thread record plus its brand and key. */
export interface ComposedThread extends PatternThreadDto {
  brand: Brand;
  key: ThreadKey;
}

export interface ThreadRegistry {
  /** The master palette, in the order its threads came in. */
  readonly palette: ComposedThread[];
  readonly indexOf: Map<ThreadKey, number>;
  /** Thread key to the id of the layer that registered it last. */
  readonly owner: Map<ThreadKey, string>;
  /** Keys the lookup did not know, in the order they were met. */
  readonly unresolved: Set<ThreadKey>;
  /** The caller's lookup, each key asked once. */
  readonly lookup: ThreadLookup;
  /** Some thread was left with "?" because the alphabet ran out. */
  exhausted: boolean;
  readonly usedSymbols: Set<string>;
  /** No symbol before this place of the alphabet is free. */
  free: number;
  /** Codes read per brand. */
  readonly codeKeys: Map<Brand, Map<string, ThreadKey>>;
  /** The one-thread key lists of text and symbol layers, one per thread. */
  readonly single: Map<ThreadKey, readonly ThreadKey[]>;
  /** The master index list of a layer of one looked-up thread, used again by each such layer. */
  readonly oneIndex: number[];
}

const NO_KEYS: readonly ThreadKey[] = [];

/** An empty registry over a thread lookup. */
export function threadRegistry(threadLookup: ThreadLookup): ThreadRegistry {
  const found = new Map<ThreadKey, PatternThreadDto | undefined>();
  const lookup: ThreadLookup = (key) => {
    if (found.has(key)) return found.get(key);
    const t = threadLookup(key);
    found.set(key, t);
    return t;
  };
  return {
    palette: [],
    indexOf: new Map(),
    owner: new Map(),
    unresolved: new Set(),
    lookup,
    exhausted: false,
    usedSymbols: new Set(),
    free: 0,
    codeKeys: new Map(),
    single: new Map(),
    oneIndex: [0],
  };
}

/**
 * The master index of a thread, which enters the palette the first time with its record (`given`,
 * or looked up when null) and a symbol of its own: the record's, unless that is empty, "?" or
 * taken, then the first free one of the alphabet. The layer becomes the thread's owner.
 */
export function registerThread(
  reg: ThreadRegistry,
  key: ThreadKey,
  given: PatternThreadDto | null,
  layerId: string,
): number {
  let index = reg.indexOf.get(key);
  if (index === undefined) {
    const thread = given ?? threadForCode(key, reg.lookup);
    let symbol = thread.symbol;
    if (symbol === '' || symbol === '?' || reg.usedSymbols.has(symbol)) {
      symbol = firstFree(reg);
      if (symbol === '?') reg.exhausted = true;
    }
    reg.usedSymbols.add(symbol);
    index = reg.palette.length;
    reg.palette.push({ ...thread, symbol, stitch_count: 0, brand: keyBrand(key), key });
    reg.indexOf.set(key, index);
  }
  reg.owner.set(key, layerId);
  return index;
}

// Symbols are only ever added, so the first free one is never before the last one found: the search
// goes on from there (a palette of thousands of threads would otherwise scan the whole alphabet for
// each).
function firstFree(reg: ThreadRegistry): string {
  while (reg.free < CHART_SYMBOLS.length && reg.usedSymbols.has(CHART_SYMBOLS[reg.free])) reg.free++;
  return CHART_SYMBOLS[reg.free] ?? '?';
}

/**
 * The master indices of a layer's threads, registered in order (`threads` their records, or null:
 * each looked up when it first enters the palette). A layer of one looked-up thread gets the
 * registry's own list, good until the next such layer.
 */
export function registerLayer(
  reg: ThreadRegistry,
  keys: readonly ThreadKey[],
  threads: readonly PatternThreadDto[] | null,
  layerId: string,
): number[] {
  if (keys.length === 1 && !threads) {
    reg.oneIndex[0] = registerThread(reg, keys[0], null, layerId);
    return reg.oneIndex;
  }
  return keys.map((k, i) => registerThread(reg, k, threads?.[i] ?? null, layerId));
}

/** A thread's record for a key, the key noted as unresolved when the lookup does not know it. */
export function resolveThread(reg: ThreadRegistry, key: ThreadKey): PatternThreadDto {
  const t = threadForCode(key, reg.lookup);
  if (!reg.lookup(key)) reg.unresolved.add(key);
  return t;
}

/** The thread a code names in a layer of the brand (each code text read once per brand). */
export function codeKey(reg: ThreadRegistry, code: string, brand: Brand): ThreadKey {
  let known = reg.codeKeys.get(brand);
  if (!known) reg.codeKeys.set(brand, (known = new Map()));
  let k = known.get(code);
  if (k === undefined) known.set(code, (k = keyOfCode(code, brand)));
  return k;
}

/**
 * The keys of a layer's palette, in its cells' order: an image layer's chart threads, the one
 * thread of a text or symbol layer (noted when unresolved), none for a blank layer.
 */
export function layerKeys(reg: ThreadRegistry, layer: EditorLayer, brand: Brand): readonly ThreadKey[] {
  switch (layer.kind) {
    case 'image':
      return layer.pattern ? layer.pattern.palette.map((t) => threadKey(brand, t.code)) : NO_KEYS;
    case 'text':
    case 'symbol': {
      const key = codeKey(reg, layer.color_code, brand);
      let list = reg.single.get(key);
      if (!list) reg.single.set(key, (list = [key]));
      if (!reg.lookup(key)) reg.unresolved.add(key);
      return list;
    }
    case 'blank':
      return NO_KEYS;
  }
}
