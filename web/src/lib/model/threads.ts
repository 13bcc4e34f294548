// Threads in the interface are named by brand and code together (a thread key, "anchor:403"), so
// that two brands' threads that share a code text never become one. Inside a layer a code is held
// as text in the layer's own brand (an image layer: its chart's brand; every other layer: the
// project's brand); a thread of another brand is held with that brand's display name before its
// code ("Anchor 403"), the same form the composed chart uses on the wire for such a thread.
import { CHART_SYMBOLS } from '../chartSymbols';
import { luma } from './colour';
import type { Brand, EditorLayer, PaletteEntryDto, PatternThreadDto } from '../ipc/types';

export type ThreadKey = `${Brand}:${string}`;

/** The brands with their names as labels write them, in the order lists and choices give them. */
const DISPLAY: Readonly<Record<Brand, string>> = Object.freeze({ dmc: 'DMC', anchor: 'Anchor', madeira: 'Madeira' });

export const BRANDS: readonly Brand[] = Object.freeze(Object.keys(DISPLAY) as Brand[]);

/** The brands as a row of choice chips offers them ("DMC", "Anchor", "Madeira"). */
export const BRAND_CHOICES: ReadonlyArray<{ value: Brand; label: string }> = Object.freeze(
  BRANDS.map((value) => ({ value, label: DISPLAY[value] })),
);

export function isBrand(value: unknown): value is Brand {
  return (BRANDS as readonly unknown[]).includes(value);
}

/** A brand as labels name it: "Anchor" for "anchor", "Madeira" for "madeira", "DMC" for anything else. */
export function brandName(brand: string): string {
  return isBrand(brand) ? DISPLAY[brand] : DISPLAY.dmc;
}

/** A thread as a stitcher finds it on the chart: the brand's display name and the code ("DMC 3865"). */
export function threadLabel(t: { brand: string; code: string }): string {
  return `${brandName(t.brand)} ${t.code}`;
}

/** The thread record of a catalogue entry: no stitches, no equivalents, the symbol given. */
export function threadFromEntry(entry: PaletteEntryDto, symbol = ''): PatternThreadDto {
  return { code: entry.code, name: entry.name, rgb: entry.rgb, symbol, stitch_count: 0, equivalents: [] };
}

export function threadKey(brand: Brand, code: string): ThreadKey {
  return `${brand}:${code}`;
}

export function keyBrand(key: ThreadKey): Brand {
  return key.slice(0, key.indexOf(':')) as Brand;
}

export function keyCode(key: ThreadKey): string {
  return key.slice(key.indexOf(':') + 1);
}

/** The brand a layer's own codes are in: an image layer's chart brand, else the chart brand given. */
export function layerBrand(layer: EditorLayer, chartBrand: Brand): Brand {
  if (layer.kind !== 'image') return chartBrand;
  const b = layer.pattern?.brand ?? layer.params.brand;
  return isBrand(b) ? b : 'dmc';
}

/** The thread a code names inside a layer of the given brand ("Anchor 403" names Anchor's 403). */
export function keyOfCode(code: string, layerBrand: Brand): ThreadKey {
  const space = code.indexOf(' ');
  if (space > 0) {
    const prefix = code.slice(0, space);
    for (const b of BRANDS) if (DISPLAY[b] === prefix) return threadKey(b, code.slice(space + 1));
  }
  return threadKey(layerBrand, code);
}

/** The text that names a thread inside a layer (or a chart) of the given brand. */
export function codeIn(key: ThreadKey, brand: Brand): string {
  const own = keyBrand(key);
  return own === brand ? keyCode(key) : `${DISPLAY[own]} ${keyCode(key)}`;
}

/** The thread record that a lookup knows for a key. */
export type ThreadLookup = (key: ThreadKey) => PatternThreadDto | undefined;

export const UNRESOLVED_THREAD: Readonly<PatternThreadDto> = Object.freeze({
  code: '',
  name: 'Unresolved colour',
  rgb: [42, 36, 25] as [number, number, number],
  symbol: '?',
  stitch_count: 0,
  equivalents: [],
});

/** A thread record for a key: the one the lookup knows with a count of 0, else the placeholder. */
export function threadForCode(key: ThreadKey, lookup: ThreadLookup): PatternThreadDto {
  const found = lookup(key);
  if (found) return { ...found, stitch_count: 0 };
  return { ...UNRESOLVED_THREAD, rgb: [42, 36, 25], equivalents: [], code: keyCode(key) };
}

/** The first symbol of the chart alphabet not in the set, or "?" when all 99 are used. */
export function firstFreeSymbol(used: ReadonlySet<string>): string {
  for (const s of CHART_SYMBOLS) if (!used.has(s)) return s;
  return '?';
}

/** The darkest of the threads (the first of equals), or undefined for none. */
export function darkestThread<T extends { rgb: readonly [number, number, number] }>(
  threads: Iterable<T>,
): T | undefined {
  let best: T | undefined;
  for (const t of threads) if (!best || luma(...t.rgb) < luma(...best.rgb)) best = t;
  return best;
}
