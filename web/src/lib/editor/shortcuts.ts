// The editor's keyboard shortcuts: which key does what, and how a button's tooltip names its key on
// this system (Ctrl on Linux and Windows, ⌘ on a Mac). Pure; the screens carry the actions out.

export type Shortcut = 'save' | 'saveAs' | 'open' | 'new' | 'export' | 'zoomIn' | 'zoomOut' | 'zoomFit' | 'swallow';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** The page runs on a Mac (the command key is the shortcut key there). */
export function onMac(platform: string | undefined = globalThis.navigator?.platform): boolean {
  return /^Mac|iPhone|iPad/.test(platform ?? '');
}

/**
 * What a key press does: Ctrl (or ⌘) with S saves, with Shift+S saves as, O opens, N starts anew,
 * E exports, = or + zooms in, − zooms out, 0 fits the chart to the window. Ctrl+R is swallowed
 * (the page must not reload and lose the project) and does nothing else: regenerating throws away
 * thread replacements at once, so it has no key. Null for every other key.
 */
export function shortcutOf(e: KeyPress): Shortcut | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  switch (key) {
    case 's':
      return e.shiftKey ? 'saveAs' : 'save';
    case 'o':
      return e.shiftKey ? null : 'open';
    case 'n':
      return e.shiftKey ? null : 'new';
    case 'e':
      return e.shiftKey ? null : 'export';
    case '=':
    case '+':
      return 'zoomIn';
    case '-':
    case '_':
    case '−':
      return 'zoomOut';
    case '0':
      return e.shiftKey ? null : 'zoomFit';
    case 'r':
      return 'swallow';
    default:
      return null;
  }
}

/** The key of a shortcut as a tooltip names it: "Ctrl+S", "Ctrl+Shift+S"; "⌘S", "⇧⌘S" on a Mac. */
export function keyLabel(
  key: string,
  { shift = false, mac = onMac() }: { shift?: boolean; mac?: boolean } = {},
): string {
  if (mac) return `${shift ? '⇧' : ''}⌘${key}`;
  return `Ctrl+${shift ? 'Shift+' : ''}${key}`;
}

/** A tooltip with its key: "Save (Ctrl+S)". */
export function withKey(text: string, key: string, options: { shift?: boolean; mac?: boolean } = {}): string {
  return `${text} (${keyLabel(key, options)})`;
}

/** The modifier that zooms with the wheel, as the zoom controls' tooltip names it. */
export function wheelModifier(mac = onMac()): string {
  return mac ? '⌘' : 'Ctrl';
}
