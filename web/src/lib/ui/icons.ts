// Line icons on a 24 × 24 box. The outer <svg> (no fill, currentColor stroke of 1.6, round caps
// and joins) is drawn by Icon.svelte; these are its inner parts. Parts in the thread colour use
// the accent tokens through `style`, falling back to the current colour.

const ACCENT = 'style="stroke: var(--accent-thread, currentColor)"';
const ACCENT_FILL = 'style="fill: var(--accent-thread, currentColor); stroke: var(--accent-thread-deep, currentColor)"';

export const ICONS: Readonly<Record<string, string>> = Object.freeze({
  new: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/><path d="M12 11v6M9 14h6"/>',
  open: '<path d="M3 7V5.5A1.5 1.5 0 0 1 4.5 4H9l2 2h8.5A1.5 1.5 0 0 1 21 7.5V18a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z"/><path d="M3 10h18"/>',
  save: '<path d="M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1z"/><path d="M8 4v5h7V4"/><path d="M13 6v1"/><rect x="8" y="13" width="8" height="7"/>',
  needle: `<path d="M4 20 16.6 7.4"/><ellipse cx="18.3" cy="5.7" rx="2.4" ry="1.1" transform="rotate(-45 18.3 5.7)"/><path d="M18.6 5.4c2.6 1.6 2.4 5.2-.6 6.4s-4.6 3.6-2.6 6.2 5.2 1.6 5.6-.8" ${ACCENT}/>`,
  camera:
    '<path d="M3 8.5A1.5 1.5 0 0 1 4.5 7h3L9 4.5h6L16.5 7h3A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z"/><circle cx="12" cy="13" r="3.6"/><path d="M17.5 9.8h.01"/>',
  exportPdf:
    '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/><text x="12" y="17.2" text-anchor="middle" font-family="Inter, system-ui, sans-serif" font-size="5.6" font-weight="800" fill="currentColor" stroke="none">PDF</text>',
  viewRealistic: `<rect x="3.5" y="3.5" width="17" height="17" rx="3.5"/><path d="M7 7l4 4M11 7l-4 4" ${ACCENT}/><path d="M13 13l4 4M17 13l-4 4" ${ACCENT}/>`,
  viewGrid:
    '<rect x="3.5" y="3.5" width="17" height="17" rx="1"/><path d="M9.2 3.5v17M14.8 3.5v17M3.5 9.2h17M3.5 14.8h17"/><path d="M5.3 6.8l1 1 1.4-2"/><path d="M16.6 18.1l1 1 1.4-2"/>',
  viewOriginal:
    '<rect x="3" y="4.5" width="18" height="15" rx="1.5"/><circle cx="8.5" cy="9.5" r="1.8"/><path d="M3 17l5-5 4 4 3-3 6 6"/>',
  undo: '<path d="M9 14 4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>',
  redo: '<path d="m15 14 5-5-5-5"/><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13"/>',
  sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2.2M12 19.3v2.2M2.5 12h2.2M19.3 12h2.2M5.3 5.3l1.55 1.55M17.15 17.15l1.55 1.55M5.3 18.7l1.55-1.55M17.15 6.85l1.55-1.55"/>',
  moon: '<path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/><circle cx="12" cy="12" r="6.6"/>',
  folderRibbon: `<path d="M3 7V5.5A1.5 1.5 0 0 1 4.5 4H9l2 2h8.5A1.5 1.5 0 0 1 21 7.5V18a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z"/><path d="M14 6v8l2-1.5 2 1.5V6" ${ACCENT_FILL}/>`,
  hoop: '<circle cx="12" cy="13" r="8"/><circle cx="12" cy="13" r="6"/><rect x="10.2" y="2.5" width="3.6" height="3.2" rx=".8"/><path d="M10.2 4.1h3.6"/>',
});

/** What an unknown name draws. */
export const FALLBACK_ICON = '<circle cx="12" cy="12" r="6"/>';

export function iconMarkup(name: string): string {
  return Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : FALLBACK_ICON;
}
