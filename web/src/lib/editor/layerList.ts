// The layer list as the layers panel shows it: topmost first, with each kind's glyph and
// description, the drag-to-reorder mapping, renaming, and which layers are worth asking about
// before they are removed.
import type { EditorLayer } from '../ipc/types';
import { grouped } from './status';
import { paintEditCount } from '../model/paintEdits';

export const KIND_GLYPH: Readonly<Record<string, string>> = Object.freeze({
  image: '📷',
  text: 'T',
  symbol: '✱',
  blank: '▢',
});

/** The motif a new symbol layer starts with (one the library has). */
export const STARTING_MOTIF = 'heart_small';

export function kindGlyph(kind: string): string {
  return KIND_GLYPH[kind] ?? '·';
}

const KIND_LABEL: Readonly<Record<string, string>> = Object.freeze({
  image: 'Image layer',
  text: 'Text layer',
  symbol: 'Symbol layer',
  blank: 'Paint layer',
});

/** The heading of the active layer's settings: "Image layer", "Text layer", "Symbol layer", "Paint layer". */
export function kindLabel(kind: string): string {
  return KIND_LABEL[kind] ?? kind;
}

/** What the layer holds of its own: "3 cells · 2 segments · 1 knots". */
export function overlayCounts(layer: EditorLayer): string {
  return `${paintEditCount(layer.pixel_edits)} cells · ${layer.backstitches.length} segments · ${layer.french_knots.length} knots`;
}

/** An image layer's chart in short: "80×60 · 24c · dmc", or "—" before it has one. */
export function imageFacts(layer: Extract<EditorLayer, { kind: 'image' }>): string {
  return layer.pattern
    ? `${layer.pattern.width}×${layer.pattern.height} · ${layer.params.max_colors}c · ${layer.params.brand}`
    : '—';
}

/** The first `n` characters (code points) of a text, read no further than they reach. */
export function leadingChars(text: string, n: number): string {
  if (text.length <= n) return text;
  let end = 0;
  let count = 0;
  while (count < n && end < text.length) {
    const c = text.charCodeAt(end);
    end += c >= 0xd800 && c <= 0xdbff && end + 1 < text.length ? 2 : 1;
    count++;
  }
  return text.slice(0, end);
}

/** The first line of a text, cut to 16 characters, in curly quotes. */
export function textSnippet(content: string): string {
  const eol = content.indexOf('\n');
  return `“${leadingChars(eol < 0 ? content : content.slice(0, eol), 16)}”`;
}

/**
 * A layer's name shows at most this many characters (a text layer is named after its first line,
 * which may be a whole book): laying out the whole of such a name held the page for seconds.
 */
export const SHOWN_NAME_CHARS = 200;

/** A layer's name as the panels show it: its first `SHOWN_NAME_CHARS` characters. */
export function shownName(name: string): string {
  return leadingChars(name, SHOWN_NAME_CHARS);
}

/**
 * What the list says under a layer's name, in two parts: its kind's description, and its offset
 * (" · @x,y") when not 0, 0, which the list keeps in sight when the description is cut.
 */
export function layerDescriptionParts(layer: EditorLayer): { kind: string; offset: string } {
  const offset = layer.offset_x !== 0 || layer.offset_y !== 0 ? ` · @${layer.offset_x},${layer.offset_y}` : '';
  return { kind: kindDescription(layer), offset };
}

function kindDescription(layer: EditorLayer): string {
  switch (layer.kind) {
    case 'image':
      return layer.pattern ? `${layer.pattern.width}×${layer.pattern.height}` : 'image';
    case 'text':
      return textSnippet(layer.content);
    case 'symbol':
      return `${layer.symbol_id} ×${layer.size}`;
    case 'blank':
      return `${paintEditCount(layer.pixel_edits)} paint cells`;
  }
  const unhandled: never = layer;
  return unhandled;
}

/** What the list says under a layer's name: its kind's description and its offset when not 0, 0. */
export function layerDescription(layer: EditorLayer): string {
  const { kind, offset } = layerDescriptionParts(layer);
  return kind + offset;
}

// Words of the motif library's ids too long for a line of a motif cell, and where they break.
const LONG_WORDS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  herringbone: ['herring', 'bone'],
  sunflower: ['sun', 'flower'],
});

/**
 * A motif's id in the pieces a cell of the six-column motif grid may put on lines of their own:
 * it breaks after each "_" and inside the library's few long words; the pieces joined are the id.
 */
export function motifLabelParts(id: string): string[] {
  return id.split(/(?<=_)/).flatMap((word) => LONG_WORDS[word] ?? [word]);
}

/** The project index a layer dropped on list row `target` goes to (the list shows topmost first). */
export function projectIndexForRow(layerCount: number, target: number): number {
  return layerCount - 1 - target;
}

/** Where a long list's drawn rows sit: the first drawn, the number of rows in all, and a row's pitch. */
export interface DrawnRows {
  start: number;
  count: number;
  /** A row's height and the gap after it (px), for the rows not drawn. */
  pitch: number;
}

/**
 * The row under the pointer while reordering: the row whose vertical extent holds it; above the
 * list the first row, below it the last; in a gap between two rows the row below the gap. `rows`
 * are the extents of the rows drawn; of a long list (`drawn`) only those around the view are, and
 * past them the rows are counted by their pitch.
 */
export function rowAtY(
  rows: ReadonlyArray<{ top: number; bottom: number }>,
  y: number,
  drawn: DrawnRows = { start: 0, count: rows.length, pitch: 0 },
): number {
  if (rows.length === 0) return -1;
  const { start, count, pitch } = drawn;
  const last = start + rows.length - 1;
  if (y < rows[0].top) {
    const above = pitch > 0 ? Math.ceil((rows[0].top - y) / pitch) : start;
    return Math.max(0, start - above);
  }
  for (let i = 0; i < rows.length; i++) if (y <= rows[i].bottom) return start + i;
  const below = pitch > 0 ? Math.ceil((y - rows[rows.length - 1].bottom) / pitch) : count;
  return Math.min(count - 1, last + below);
}

/** The name a rename commits: the text trimmed, or null (keep the old name) when that is empty. */
export function committedName(typed: string): string | null {
  const t = typed.trim();
  return t === '' ? null : t;
}

/** A text of more characters than this is not edited in the layer's Content field. */
export const EDITABLE_TEXT_CHARS = 100_000;
/** How much of such a text the field shows, read-only (characters). */
export const CONTENT_START_CHARS = 2_000;

/** The number of characters (code points) of a text, counted no further than `limit` + 1. */
function charCount(text: string, limit = Infinity): number {
  let n = 0;
  for (let i = 0; i < text.length && n <= limit; i++, n++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) i++;
  }
  return n;
}

/** A text the Content field edits: of at most `EDITABLE_TEXT_CHARS` characters. */
export function editableContent(content: string): boolean {
  return content.length <= EDITABLE_TEXT_CHARS || charCount(content, EDITABLE_TEXT_CHARS) <= EDITABLE_TEXT_CHARS;
}

/** The start of a text too long to edit, as the Content field shows it. */
export function contentStart(content: string): string {
  return leadingChars(content, CONTENT_START_CHARS);
}

/** The note under such a text: "Too long to edit here (1,000,000 characters)". */
export function tooLongNote(content: string): string {
  return `Too long to edit here (${grouped(charCount(content))} characters)`;
}

/** The name of a text layer for its content: the first line, or "Text" when that is empty. */
export function textLayerName(content: string): string {
  return content.split('\n')[0] || 'Text';
}

/** A layer whose removal loses work: an image, or paint edits, backstitches or knots. */
export function holdsWork(layer: EditorLayer): boolean {
  return (
    layer.kind === 'image' ||
    paintEditCount(layer.pixel_edits) > 0 ||
    layer.backstitches.length > 0 ||
    layer.french_knots.length > 0
  );
}

/** The question asked before such a layer is removed. */
export function removeQuestion(layer: EditorLayer): string {
  const what = layer.kind === 'image' ? 'its image and every edit on it' : 'its paint, backstitches and knots';
  return `Remove the layer “${shownName(layer.name)}”?\n\nThis removes ${what}, and there is no undo.`;
}
