// The threads legend's rules: what a click selects, the replacement filter, the equivalents line,
// and when a thread's symbol can be changed at all.
import type { Brand, EditorLayer, PaletteEntryDto } from '../ipc/types';
import { chartHolds } from '../model/edits';
import type { ThreadKey } from '../model/threads';

/** At most this many catalogue swatches show at once. */
export const REPLACEMENT_LIMIT = 120;

/** The catalogue entries a filter keeps (trimmed, any letter case, in code or name), and how many more there are. */
export function filterCatalogue(
  list: readonly PaletteEntryDto[],
  filter: string,
): { shown: PaletteEntryDto[]; more: number } {
  const f = filter.trim().toLowerCase();
  const matches =
    f === '' ? list : list.filter((e) => e.code.toLowerCase().includes(f) || e.name.toLowerCase().includes(f));
  return { shown: matches.slice(0, REPLACEMENT_LIMIT), more: Math.max(0, matches.length - REPLACEMENT_LIMIT) };
}

export interface EquivalentLine {
  parts: Array<{ initial: string; code: string }>;
  title: string;
}

export function equivalentsLine(equivalents: ReadonlyArray<{ brand: string; code: string }>): EquivalentLine | null {
  if (equivalents.length === 0) return null;
  return {
    parts: equivalents.map((e) => ({ initial: [...e.brand][0] ?? '', code: e.code })),
    title: equivalents.map((e) => `${e.brand} ${e.code}`).join(' · '),
  };
}

const KIND_NAME: Readonly<Record<string, string>> = Object.freeze({
  text: 'text',
  symbol: 'symbol',
  blank: 'paint',
  image: 'image',
});

/**
 * Why a thread's symbol cannot be changed, or null when it can: only the chart of an image layer
 * holds symbols of its own; a thread of a text, symbol or blank layer (or one painted onto an
 * image layer) takes whatever symbol the composition gives it.
 */
export function symbolLock(owner: EditorLayer | null, key: ThreadKey, ownerBrand: string | null): string | null {
  if (!owner) return 'No layer owns this thread, so its symbol cannot be changed.';
  if (owner.kind === 'image') {
    if (ownerBrand !== null && chartHolds(owner, ownerBrand as Brand, key)) return null;
    return `This thread is painted on the image layer “${owner.name}” but is not part of its chart; its symbol is given by the chart composition and cannot be changed.`;
  }
  return `This thread belongs to the ${KIND_NAME[owner.kind]} layer “${owner.name}”; only threads of an image layer's chart can change symbol.`;
}

/** What the stitcher is told when a symbol change did not reach the composed chart. */
export function symbolNotShownMessage(label: string, wanted: string, shown: string | undefined): string {
  return `${label} shows “${shown ?? '?'}”, not “${wanted}”: a thread of a lower layer already uses “${wanted}”.`;
}

export type LegendTool = 'color' | 'symbol';

export interface LegendSelection {
  thread: ThreadKey | null;
  tool: LegendTool;
}

/** A click on a thread's row (colour) or symbol: selects it with that tool, or, when it is so selected already, clears the selection. */
export function clickSelection(current: LegendSelection, key: ThreadKey, tool: LegendTool): LegendSelection {
  return current.thread === key && current.tool === tool ? { ...current, thread: null } : { thread: key, tool };
}

/** The symbols the other threads of the chart use (marked in the symbol picker). */
export function symbolsInUse(
  palette: ReadonlyArray<{ key: ThreadKey; symbol: string }>,
  except: ThreadKey | null,
): Set<string> {
  return new Set(palette.filter((t) => t.key !== except).map((t) => t.symbol));
}
