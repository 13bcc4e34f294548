// JSON texts of tens of megabytes read and written between the page's other work. A project of a
// million stitches comes from the core as one text of about 50 MB; `JSON.parse` takes seconds over
// it in one task, and `JSON.stringify` of it as long. Here the text is read once from end to end,
// a slice of time at a time: a container whose members take more than a batch of text is built
// member by member, each batch of members parsed by `JSON.parse`, and the smaller containers inside
// a batch with it. Writing is the same the other way round: a container of many members is written
// a batch of members at a time. Both give what `JSON.parse` and `JSON.stringify` give, and refuse
// what they refuse.
import { runInSlices } from './slices';

/** About this many characters of members are parsed or written at once. */
export const BATCH_CHARS = 1 << 18;
/** The pieces of a written text are about this long (characters). */
export const PIECE_CHARS = 1 << 19;
/** A container of more members than this is written a batch of this many members at a time. */
export const BATCH_MEMBERS = 4096;
/** The characters read between two looks at the clock. */
const SCAN_STEP = 1 << 16;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

const BLANK = /^[ \t\n\r]*$/;

type Container = unknown[] | Record<string, unknown>;

/** An array or object being read. Until it is made, its text is part of its parent's batch. */
interface Frame {
  array: boolean;
  /** Where its opening bracket is. */
  start: number;
  /** Where its current member begins (just after the opening bracket or the last comma). */
  memberStart: number;
  /** The container being built; null while its text is left to a batch of its parent. */
  value: Container | null;
  /** Where the members not yet parsed begin; -1 after a member that was built on its own. */
  batchStart: number;
  /** Just after the last member built on its own; -1 while it is being read. */
  afterChild: number;
  /** Whether a member has been taken into `value`. */
  filled: boolean;
}

function syntaxError(what: string, at: number): SyntaxError {
  return new SyntaxError(`${what} in JSON at position ${at}`);
}

/** Sets a member as `JSON.parse` does: an own property, even one named "__proto__". */
function setMember(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__')
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  else target[key] = value;
}

/**
 * The steps that read the text made of `pieces`; the value is in `out.value` once they end. The
 * text is read through a window: the pieces not yet read, after what is still to be parsed of the
 * ones before. Positions are in the whole text; `base` is where the window begins.
 */
function* parseSteps(pieces: readonly string[], out: { value?: unknown }, batchChars: number): Generator<void> {
  let text = pieces[0] ?? '';
  let base = 0;
  let next = 1;
  const stack: Frame[] = [];
  let root: Frame | null = null;
  let rootEnd = -1;
  const at = (from: number, to?: number) => text.slice(from - base, to === undefined ? undefined : to - base);

  // Parses the members of `frame` from its batch up to `end` into its value.
  const flush = (frame: Frame, end: number, closing: boolean) => {
    const members = at(frame.batchStart, end);
    if (BLANK.test(members)) {
      // Only an empty container has no members before its closing bracket.
      if (closing && !frame.filled) return;
      throw syntaxError('Unexpected token', end);
    }
    frame.filled = true;
    if (frame.array) {
      const parsed = JSON.parse(`[${members}]`) as unknown[];
      const target = frame.value as unknown[];
      for (let i = 0; i < parsed.length; i++) target.push(parsed[i]);
    } else {
      const parsed = JSON.parse(`{${members}}`) as Record<string, unknown>;
      const target = frame.value as Record<string, unknown>;
      for (const key of Object.keys(parsed)) setMember(target, key, parsed[key]);
    }
  };

  // Makes every frame up to `depth` a container of its own, each held by its parent.
  const make = (depth: number) => {
    for (let k = 0; k <= depth; k++) {
      const frame = stack[k];
      if (frame.value !== null) continue;
      frame.value = frame.array ? [] : {};
      if (k === 0) {
        // Until the outermost container is made, the window holds the text from its beginning.
        if (!BLANK.test(at(0, frame.start))) throw syntaxError('Unexpected token', 0);
        root = frame;
        continue;
      }
      const parent = stack[k - 1];
      // A member that follows one built on its own without a comma between them.
      if (parent.batchStart < 0) throw syntaxError('Unexpected token', frame.start);
      if (parent.batchStart !== parent.memberStart) flush(parent, parent.memberStart - 1, false);
      parent.filled = true;
      if (parent.array) {
        if (!BLANK.test(at(parent.memberStart, frame.start))) throw syntaxError('Unexpected token', frame.start);
        (parent.value as unknown[]).push(frame.value);
      } else {
        const head = at(parent.memberStart, frame.start);
        const colon = head.lastIndexOf(':');
        const key: unknown = colon < 0 ? undefined : JSON.parse(head.slice(0, colon));
        if (typeof key !== 'string' || !BLANK.test(head.slice(colon + 1)))
          throw syntaxError('Unexpected token', frame.start);
        setMember(parent.value as Record<string, unknown>, key, frame.value);
      }
      parent.batchStart = -1;
      parent.afterChild = -1;
    }
  };

  // Where the text still to be parsed begins: the members of the made containers not yet taken.
  const kept = () => {
    if (stack.length === 0) return root === null ? base : rootEnd;
    if (stack[0].value === null) return base;
    let from = base + text.length;
    for (const frame of stack) {
      if (frame.value === null) break;
      // A batch holds the members from its start; after a member built on its own, the text after it.
      const needed = frame.batchStart >= 0 ? frame.batchStart : frame.afterChild;
      if (needed >= 0) from = Math.min(from, needed);
    }
    return from;
  };

  let look = SCAN_STEP;
  let i = 0;
  for (;;) {
    const end = base + text.length;
    scan: for (; i < end; i++) {
      if (i >= look) {
        yield;
        look = i + SCAN_STEP;
      }
      const c = text.charCodeAt(i - base);
      if (c === QUOTE) {
        // To the closing quote: the first one not escaped by an odd number of backslashes. A string
        // that goes on into the next piece is read again from its start once the window holds it.
        for (let from = i; ;) {
          const q = text.indexOf('"', from + 1 - base);
          if (q < 0) {
            if (next < pieces.length) break scan;
            throw syntaxError('Unterminated string', i);
          }
          let slashes = 0;
          while (text.charCodeAt(q - 1 - slashes) === BACKSLASH) slashes++;
          from = q + base;
          if (slashes % 2 === 0) {
            i = from;
            break;
          }
        }
      } else if (c === OPEN_ARRAY || c === OPEN_OBJECT) {
        if (rootEnd >= 0) throw syntaxError('Unexpected non-whitespace character after JSON', i);
        const array = c === OPEN_ARRAY;
        stack.push({
          array,
          start: i,
          memberStart: i + 1,
          value: null,
          batchStart: i + 1,
          afterChild: -1,
          filled: false,
        });
      } else if (c === CLOSE_ARRAY || c === CLOSE_OBJECT) {
        const frame = stack.pop();
        if (!frame || frame.array !== (c === CLOSE_ARRAY)) throw syntaxError('Unexpected token', i);
        if (frame.value !== null) {
          if (frame.batchStart >= 0) flush(frame, i, true);
          else if (!BLANK.test(at(frame.afterChild, i))) throw syntaxError('Unexpected token', i);
          const parent = stack[stack.length - 1];
          if (parent) parent.afterChild = i + 1;
        }
        if (stack.length === 0) rootEnd = i + 1;
      } else if (c === COMMA) {
        const frame = stack[stack.length - 1];
        if (!frame) throw syntaxError('Unexpected token', i);
        if (frame.batchStart < 0) {
          if (!BLANK.test(at(frame.afterChild, i))) throw syntaxError('Unexpected token', i);
          frame.batchStart = i + 1;
        } else if (i - frame.batchStart >= batchChars) {
          make(stack.length - 1);
          flush(frame, i, false);
          frame.batchStart = i + 1;
        }
        frame.memberStart = i + 1;
      }
    }
    if (next >= pieces.length) break;
    // The next piece into the window, after what is still to be parsed.
    const from = kept();
    text = text.slice(from - base) + pieces[next++];
    base = from;
    yield;
  }
  if (stack.length > 0) throw syntaxError('Unexpected end of JSON input', base + text.length);
  const built = root as Frame | null;
  if (built === null) {
    // Nothing was big enough to build on its own: the window holds the whole text.
    out.value = JSON.parse(text);
    return;
  }
  if (!BLANK.test(at(rootEnd))) throw syntaxError('Unexpected non-whitespace character after JSON', rootEnd);
  out.value = built.value;
}

export interface SliceOptions {
  /** About this long is spent before the page has its turn (ms). */
  sliceMs?: number;
  /** Parsing: the characters of members parsed at once. Writing: the members written at once. */
  batch?: number;
}

/**
 * What `JSON.parse` gives for the text made of `pieces` (or `text` itself), read in slices between
 * the page's other work; the text is never put together whole.
 */
export async function parseInSlices(
  text: string | readonly string[],
  { sliceMs, batch = BATCH_CHARS }: SliceOptions = {},
): Promise<unknown> {
  const pieces = typeof text === 'string' ? [text] : text;
  if (pieces.length === 1 && pieces[0].length <= batch) return JSON.parse(pieces[0]);
  const out: { value?: unknown } = {};
  await runInSlices(parseSteps(pieces, out, batch), sliceMs);
  return out.value;
}

/**
 * The members an object is written with instead of its own (see `writtenAs`): its keys in order,
 * and each one's value, asked for as it is written.
 */
export interface Members {
  keys(): readonly string[];
  value(key: string): unknown;
}

const MEMBERS = Symbol('members');

/**
 * An object that the sliced writer writes as an object of `members`, read a batch at a time while
 * the text is written, and that `JSON.stringify` writes as the object `whole` gives.
 */
export function writtenAs(members: Members, whole: () => object): object {
  return { [MEMBERS]: members, toJSON: whole };
}

function membersOf(value: object): Members | undefined {
  return (value as { [MEMBERS]?: Members })[MEMBERS];
}

function isPlainContainer(value: unknown): value is Container {
  if (typeof value !== 'object' || value === null) return false;
  if (membersOf(value)) return true;
  if (typeof (value as { toJSON?: unknown }).toJSON === 'function') return false;
  if (Array.isArray(value)) return true;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** The parts of a text, gathered into pieces of about PIECE_CHARS characters. */
class Pieces {
  readonly done: string[] = [];
  #parts: string[] = [];
  #length = 0;
  push(...parts: string[]): void {
    for (const part of parts) {
      this.#parts.push(part);
      this.#length += part.length;
    }
    if (this.#length >= PIECE_CHARS) this.end();
  }
  end(): void {
    if (this.#parts.length > 0) this.done.push(this.#parts.join(''));
    this.#parts = [];
    this.#length = 0;
  }
}

/** The steps that write `value` into `parts`; `seen` holds the containers being written. */
function* writeSteps(value: unknown, parts: Pieces, seen: Set<object>, batch: number): Generator<void> {
  if (!isPlainContainer(value)) {
    parts.push(JSON.stringify(value));
    return;
  }
  if (seen.has(value)) throw new TypeError('Converting circular structure to JSON');
  seen.add(value);
  if (Array.isArray(value)) {
    parts.push('[');
    if (value.length > batch) {
      for (let i = 0; i < value.length; i += batch) {
        const items = JSON.stringify(value.slice(i, i + batch));
        parts.push(i > 0 ? ',' : '', items.slice(1, -1));
        yield;
      }
    } else {
      for (let i = 0; i < value.length; i++) {
        if (i > 0) parts.push(',');
        const item = value[i];
        if (isPlainContainer(item)) yield* writeSteps(item, parts, seen, batch);
        else parts.push(JSON.stringify(item) ?? 'null');
      }
    }
    parts.push(']');
  } else {
    parts.push('{');
    const members = membersOf(value);
    const keys = members ? members.keys() : Object.keys(value);
    const get = members ? (key: string) => members.value(key) : (key: string) => value[key];
    let first = true;
    if (keys.length > batch) {
      for (let i = 0; i < keys.length; i += batch) {
        // Without a prototype, a member named "__proto__" is an own member like the others.
        const part: Record<string, unknown> = Object.create(null);
        for (const key of keys.slice(i, i + batch)) part[key] = get(key);
        const members = JSON.stringify(part).slice(1, -1);
        if (members !== '') {
          parts.push(first ? '' : ',', members);
          first = false;
        }
        yield;
      }
    } else {
      for (const key of keys) {
        const item = get(key);
        if (isPlainContainer(item)) {
          parts.push(first ? '' : ',', JSON.stringify(key), ':');
          first = false;
          yield* writeSteps(item, parts, seen, batch);
          continue;
        }
        const text = JSON.stringify(item);
        if (text === undefined) continue;
        parts.push(first ? '' : ',', JSON.stringify(key), ':', text);
        first = false;
      }
    }
    parts.push('}');
  }
  seen.delete(value);
}

/**
 * What `JSON.stringify(value)` gives (an object or array), written in slices between the page's
 * other work, as pieces of about PIECE_CHARS characters each: the text is never put together whole.
 * A piece ends between two members, never inside a string.
 */
export async function stringifyInSlices(
  value: object,
  { sliceMs, batch = BATCH_MEMBERS }: SliceOptions = {},
): Promise<string[]> {
  if (!isPlainContainer(value)) return [JSON.stringify(value)];
  const parts = new Pieces();
  await runInSlices(writeSteps(value, parts, new Set(), batch), sliceMs);
  parts.end();
  return parts.done;
}
