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
