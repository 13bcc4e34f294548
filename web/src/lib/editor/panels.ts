// Whether the editor's side panels are collapsed, kept in the web view's local storage.
import { type KeyValueStorage as Storage, pageStorage as storage } from '../pageStorage';

export const PANEL_KEYS = Object.freeze({ left: 'cv.panel-left.collapsed', right: 'cv.panel-right.collapsed' });
export type PanelSide = keyof typeof PANEL_KEYS;

/** Collapsed exactly when the key holds "1"; a missing key, another value or no storage: open. */
export function readCollapsed(side: PanelSide, from: () => Storage | null = storage): boolean {
  try {
    return from()?.getItem(PANEL_KEYS[side]) === '1';
  } catch {
    return false;
  }
}

/** Writes "1" or "0"; a storage that refuses is ignored. */
export function writeCollapsed(side: PanelSide, collapsed: boolean, to: () => Storage | null = storage): void {
  try {
    to()?.setItem(PANEL_KEYS[side], collapsed ? '1' : '0');
  } catch {
    // Ignored: the state then lasts as long as the page.
  }
}

/**
 * Below this window width the threads legend gives its width to the chart: a 320 px legend beside
 * the 280 px parameters would leave the chart a strip. Only the right panel does; the left one holds
 * the tools and stays. At this width and up the panels are as the stitcher left them.
 */
export const NARROW_WINDOW_PX = 1024;
const NARROW_QUERY = `(max-width: ${NARROW_WINDOW_PX - 0.02}px)`;
const COLLAPSES_FOR_WIDTH: Readonly<Record<PanelSide, boolean>> = Object.freeze({ left: false, right: true });

/**
 * A panel's state: `stored`, the stitcher's own choice (the one kept in local storage), and
 * `shownAnyway`, a panel collapsed for width that the stitcher opened for now (never stored).
 */
export interface PanelState {
  stored: boolean;
  shownAnyway: boolean;
}

/** Whether the panel shows collapsed: by the stitcher's choice, or for width in a narrow window. */
export function shownCollapsed(side: PanelSide, state: PanelState, narrow: boolean): boolean {
  return state.stored || (narrow && COLLAPSES_FOR_WIDTH[side] && !state.shownAnyway);
}

/**
 * A click on the panel's button. Where the panel collapses for width, the click opens or closes it
 * for now and leaves the stored choice open, so that a wide window shows it as the stitcher left it.
 */
export function toggledPanel(side: PanelSide, state: PanelState, narrow: boolean): PanelState {
  if (!(narrow && COLLAPSES_FOR_WIDTH[side])) return { stored: !state.stored, shownAnyway: false };
  if (state.stored) return { stored: false, shownAnyway: true };
  return { stored: false, shownAnyway: !state.shownAnyway };
}

/** Whether the window is narrow now, and a watch of it (answers its own stop). */
export function narrowWindow(): boolean {
  return typeof matchMedia === 'function' && matchMedia(NARROW_QUERY).matches;
}
export function watchNarrowWindow(onChange: (narrow: boolean) => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const query = matchMedia(NARROW_QUERY);
  const listener = (e: MediaQueryListEvent) => onChange(e.matches);
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

/** The collapse button of a panel: glyph, label and title. */
export function panelButton(side: PanelSide, collapsed: boolean): { glyph: string; label: string; title: string } {
  if (side === 'left') {
    return collapsed
      ? { glyph: '›', label: 'Expand left panel', title: 'Show parameters' }
      : { glyph: '‹', label: 'Collapse left panel', title: 'Hide parameters' };
  }
  return collapsed
    ? { glyph: '‹', label: 'Expand right panel', title: 'Show thread legend' }
    : { glyph: '›', label: 'Collapse right panel', title: 'Hide thread legend' };
}
