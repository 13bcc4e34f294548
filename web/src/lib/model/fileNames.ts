// The file names the save dialogs propose, made from a title the stitcher (or an opened file)
// gave the project. A title is free text; a proposed name is a plain name in the folder the user
// picks: no folder separators, no line breaks or other control characters, no characters that
// turn the text's direction around (a name could then show another extension than it has), no
// leading dots (a hidden file, or "." and ".."), no white space around it, and short enough for
// every file system once the extension is added. The shell applies the same rule to any name it
// is asked to propose.

/** The most bytes (UTF-8) a proposed name keeps before its extension. */
export const NAME_MAX_BYTES = 200;

/** The name proposed when nothing of the title is left. */
export const FALLBACK_NAME = 'pattern';

/** Characters that end a name's part: folder separators, control characters and line breaks. */
function breaksName(c: number): boolean {
  return (
    c === 0x2f || // '/'
    c === 0x5c || // '\'
    c <= 0x1f ||
    (c >= 0x7f && c <= 0x9f) ||
    c === 0x2028 ||
    c === 0x2029
  );
}

/** The characters that set or override the direction of the text around them. */
function isBidiControl(c: number): boolean {
  return c === 0x061c || c === 0x200e || c === 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

function isSpace(c: number): boolean {
  return (
    c === 0x20 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

function utf8Length(c: number): number {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

/**
 * The title as a plain file name without its extension: each separator or control character
 * becomes a space, direction controls are dropped (a lone surrogate becomes U+FFFD), leading
 * dots and the white space around the name go, and the name is cut to at most 200 bytes on a
 * character boundary; "pattern" when nothing is left.
 */
export function plainFileStem(title: string | null | undefined): string {
  const kept: number[] = [];
  for (const ch of title ?? '') {
    let c = ch.codePointAt(0)!;
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (isBidiControl(c)) continue;
    kept.push(breaksName(c) ? 0x20 : c);
  }
  let start = 0;
  while (start < kept.length && (isSpace(kept[start]) || kept[start] === 0x2e)) start++;
  let end = start;
  let bytes = 0;
  while (end < kept.length && bytes + utf8Length(kept[end]) <= NAME_MAX_BYTES) bytes += utf8Length(kept[end++]);
  while (end > start && isSpace(kept[end - 1])) end--;
  if (end === start) return FALLBACK_NAME;
  return String.fromCodePoint(...kept.slice(start, end));
}

/** The name a save dialog proposes for a file of this title: "{plain stem}.{extension}". */
export function proposedFileName(title: string | null | undefined, extension: string): string {
  return `${plainFileStem(title)}.${extension}`;
}

/** A file's name without its folder and its extension ("/p/Rose.cvstudio" → "Rose"); "" for none. */
export function fileStem(path: string | null | undefined): string {
  const name = (path ?? '').split(/[\\/]/).at(-1) ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/**
 * The window's title: the project's name (its title, else the name of its file, else "Untitled")
 * with "*" before it while it has unsaved changes, then the program's name; the program's name
 * alone without a project.
 */
export function windowTitle(
  project: { title: string } | null,
  filePath: string | null,
  unsaved: boolean,
  product = 'Corvane Studio',
): string {
  if (!project) return product;
  const name = project.title.trim() || fileStem(filePath) || 'Untitled';
  return `${unsaved ? '*' : ''}${name} — ${product}`;
}
