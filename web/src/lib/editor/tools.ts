// The stitch tools of the properties panel and the colour they start with.
import type { Brand, EditorLayer, PaletteEntryDto, Rgb } from '../ipc/types';
import { type ThreadKey, darkestThread, threadKey } from '../model/threads';

export type Tool = 'paint' | 'backstitch' | 'knot' | 'erase';

export const TOOLS: ReadonlyArray<{ tool: Tool; label: string; title: string }> = [
  { tool: 'paint', label: '✚ Paint', title: 'Click + drag on the chart to paint cells on this layer' },
  { tool: 'backstitch', label: '─ Backstitch', title: 'Click + drag between cell corners to add a backstitch segment' },
  { tool: 'knot', label: '• Knot', title: 'Click a cell corner to toggle a french knot' },
  { tool: 'erase', label: '⌀ Erase', title: 'Click + drag to remove the nearest segment, knot, or cell' },
];

export interface ToolState {
  paintMode: Tool | null;
  paintColorCode: ThreadKey | null;
}

/** The darkest thread of a palette (the first of equals), or null without threads. */
export function darkestKey(
  palette: ReadonlyArray<{ key: ThreadKey; rgb: readonly [number, number, number] }>,
): ThreadKey | null {
  return darkestThread(palette)?.key ?? null;
}

/**
 * A click on a tool's button: the active tool turns off; another becomes active and, unless it is
 * the eraser or a colour is set already, takes a text or symbol layer's own colour, else the
 * composed chart's darkest thread (none without threads).
 */
export function clickTool(
  state: ToolState,
  tool: Tool,
  layer: EditorLayer | null,
  ownColour: (layer: EditorLayer) => ThreadKey | null,
  palette: ReadonlyArray<{ key: ThreadKey; rgb: readonly [number, number, number] }>,
): ToolState {
  if (state.paintMode === tool) return { ...state, paintMode: null };
  if (tool === 'erase' || state.paintColorCode) return { ...state, paintMode: tool };
  const own = layer && (layer.kind === 'text' || layer.kind === 'symbol') ? ownColour(layer) : null;
  return { paintMode: tool, paintColorCode: own ?? darkestKey(palette) };
}

/** A colour swatch of the panel: the thread's key, its colour, "code · name" as its title. */
export interface Swatch {
  id: string;
  rgb: Rgb;
  title: string;
}

export function paletteSwatches(
  palette: ReadonlyArray<{ key: ThreadKey; code: string; name: string; rgb: Rgb }>,
): Swatch[] {
  return palette.map((t) => ({ id: t.key, rgb: t.rgb, title: `${t.code} · ${t.name}` }));
}

export function catalogueSwatches(entries: readonly PaletteEntryDto[], brand: Brand): Swatch[] {
  return entries.map((e) => ({ id: threadKey(brand, e.code), rgb: e.rgb, title: `${e.code} · ${e.name}` }));
}

/**
 * A chart without threads yet (a blank canvas) offers the project brand's catalogue to the
 * stitching tools instead, so that the first stroke is possible; the eraser needs no colour.
 */
export function wantsStartingCatalogue(threadCount: number, paintMode: string | null): boolean {
  return threadCount === 0 && paintMode !== null && paintMode !== 'erase';
}
