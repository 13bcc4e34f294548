// The shopping list: one row per thread of the materials report, named in the thread brand the
// user buys. The core counts and sizes every thread of the chart; when the brand chosen is not
// the thread's own, the row names the thread's equivalent in that brand (its code, and the name
// and colour of that brand's catalogue), so a code is never shown under a brand it does not
// belong to. Rows are never merged: the skeins stay the core's, one row per chart thread.
import type { Brand, EquivalentDto, MaterialsBrand, MaterialsThread, PaletteEntryDto, Rgb } from '../ipc/types';
import type { ComposedPattern } from './compose';
import type { ThreadSort } from './materials';
import { hexColour } from './colour';
import { brandName, codeIn, isBrand, threadLabel } from './threads';

/** What the chart knows of a thread, found by the code the report names it by. */
export interface ChartThread {
  /** The code as the chart went to the core ("310", or "Anchor 403" for another brand's thread). */
  wireCode: string;
  brand: Brand;
  code: string;
  name: string;
  rgb: Rgb;
  symbol: string;
  equivalents: readonly EquivalentDto[];
}

/** The composed chart's threads, each with the code the chart carries to the core. */
export function chartThreads(pattern: ComposedPattern): ChartThread[] {
  return pattern.palette.map((t) => ({
    wireCode: codeIn(t.key, pattern.brand),
    brand: t.brand,
    code: t.code,
    name: t.name,
    rgb: t.rgb,
    symbol: t.symbol,
    equivalents: t.equivalents ?? [],
  }));
}

export type RowMatch = 'own' | 'equivalent' | 'none';

export interface ShoppingRow {
  /** The core's entry: stitches, consumption and skeins. */
  entry: MaterialsThread;
  match: RowMatch;
  /** The code in the list's brand; empty when there is no match data. */
  code: string;
  name: string;
  hex: string;
  symbol: string;
  /** The chart's thread as a stitcher finds it on the chart: "DMC 3865". */
  chartLabel: string;
  chartName: string;
}

export interface ShoppingList {
  rows: ShoppingRow[];
  /** The brand whose codes the code column shows (its header). */
  codeBrand: string;
  /** Shown above the table when the codes are not those of the brand chosen. */
  note: string | null;
}

/** The brands a list can be converted to: those with match data. */
export function hasMatchData(brand: MaterialsBrand): brand is Brand {
  return isBrand(brand);
}

/**
 * Whether the list needs the catalogue of the brand it is written in (for the names and colours of
 * equivalents): when the brand has match data and some thread of the chart is of another brand.
 */
export function needsCatalogue(palette: readonly { brand: Brand }[], target: MaterialsBrand): boolean {
  return hasMatchData(target) && palette.some((t) => t.brand !== target);
}

/** What the screen says after copying the list as Markdown, and when the copy fails. */
export const COPIED_NOTE = 'Shopping list copied';
export function copyFailedNote(error: string): string {
  return `Could not copy the shopping list: ${error}`;
}

function findEntry(catalogue: readonly PaletteEntryDto[], code: string): PaletteEntryDto | undefined {
  const exact = catalogue.find((e) => e.code === code);
  if (exact) return exact;
  const folded = code.toLowerCase();
  return catalogue.find((e) => e.code.toLowerCase() === folded);
}

export function cosmoNote(chartBrand: Brand): string {
  return `There is no match data for Cosmo: the codes below are the chart's ${brandName(chartBrand)} codes.`;
}

/**
 * The list for a brand. `chart` holds the chart's threads; `catalogue` is the chosen brand's
 * catalogue (null while it loads, or for Cosmo).
 */
export function shoppingList(
  threads: readonly MaterialsThread[],
  chart: readonly ChartThread[],
  chartBrand: Brand,
  target: MaterialsBrand,
  catalogue: readonly PaletteEntryDto[] | null,
): ShoppingList {
  const byCode = new Map<string, ChartThread>();
  for (const t of chart) if (!byCode.has(t.wireCode)) byCode.set(t.wireCode, t);
  const rows = threads.map((entry): ShoppingRow => {
    const t = byCode.get(entry.color_code);
    const own: ShoppingRow = {
      entry,
      match: 'own',
      code: entry.color_code,
      name: entry.color_name,
      hex: entry.color_hex,
      symbol: t?.symbol ?? '',
      chartLabel: t ? threadLabel(t) : entry.color_code,
      chartName: entry.color_name,
    };
    if (!t || !hasMatchData(target)) return own;
    if (t.brand === target) return { ...own, code: t.code };
    const wanted = brandName(target);
    const eq = t.equivalents.find((e) => e.brand === wanted);
    if (!eq) return { ...own, match: 'none', code: '', name: 'no match data', hex: entry.color_hex };
    const found = catalogue ? findEntry(catalogue, eq.code) : undefined;
    return {
      ...own,
      match: 'equivalent',
      code: eq.code,
      name: found?.name ?? `${wanted} ${eq.code}`,
      hex: found ? hexColour(found.rgb).toUpperCase() : entry.color_hex,
    };
  });
  const converts = hasMatchData(target);
  return {
    rows,
    codeBrand: brandName(converts ? target : chartBrand),
    note: converts ? null : cosmoNote(chartBrand),
  };
}

/** The text a row is sorted by in the code column. */
function sortCode(r: ShoppingRow): string {
  return r.match === 'none' ? r.chartLabel : r.code;
}

/** The rows in the order shown (a copy; the report keeps its own order). */
export function sortRows(rows: readonly ShoppingRow[], sort: ThreadSort, locale?: string): ShoppingRow[] {
  const out = rows.slice();
  if (sort === 'skeins') {
    out.sort(
      (a, b) =>
        (b.entry.skeins_exact ?? 0) - (a.entry.skeins_exact ?? 0) || sortCode(a).localeCompare(sortCode(b), locale),
    );
  } else if (sort === 'code') {
    out.sort((a, b) => sortCode(a).localeCompare(sortCode(b), locale, { numeric: true }));
  } else {
    const stitches = (r: ShoppingRow) => r.entry.stitches.full + r.entry.stitches.half;
    out.sort((a, b) => stitches(b) - stitches(a));
  }
  return out;
}

/** The list as Markdown: a heading, the note when there is one, and one line per row as shown. */
export function shoppingMarkdown(
  title: string | null,
  list: Pick<ShoppingList, 'note'>,
  rows: readonly ShoppingRow[],
  target: MaterialsBrand,
): string {
  const lines = [`# Materials — ${title ?? 'Pattern'}`];
  if (list.note) lines.push(list.note);
  for (const r of rows) {
    const n = r.entry.skeins_to_buy;
    const skeins = `${n} ${n === 1 ? 'skein' : 'skeins'}`;
    if (r.match === 'none')
      lines.push(`- ${r.chartLabel} — ${skeins} (${r.chartName}; no match data for ${brandName(target)})`);
    else lines.push(`- ${r.code} — ${skeins} (${r.name})`);
  }
  return lines.join('\n');
}
