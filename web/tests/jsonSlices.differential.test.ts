// The sliced reader and writer against JSON.parse and JSON.stringify on many texts and values made
// at random (seeded, so that a failure names the text that shows it), and on those texts mutated:
// the reader must give the value JSON.parse gives (keys in the same order, -0 kept) or refuse what
// it refuses, read in any batch size and cut into pieces anywhere; the writer must give
// JSON.stringify's text or throw what it throws. JSON_SLICES_TEXTS sets how many texts (and values)
// each test makes, for a longer run.
import { describe, expect, it } from 'vitest';
import { parseInSlices, stringifyInSlices, writtenAs } from '../src/lib/jsonSlices';

const COUNT = Number(process.env.JSON_SLICES_TEXTS ?? 1000);
const SEED = Number(process.env.JSON_SLICES_SEED ?? 0x5eed);

/** A small seeded generator (mulberry32): numbers in [0, 1). */
function generator(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Random = ReturnType<typeof generator>;
const int = (r: Random, n: number) => Math.floor(r() * n);
const pick = <T>(r: Random, from: readonly T[]): T => from[int(r, from.length)];

/** Characters that matter to the scan: quotes, backslashes, brackets, commas, colons, and others. */
const STRING_CHARS = ['a', 'é', '😀', '"', '\\', '[', ']', '{', '}', ',', ':', ' ', '\n', '\u0001', '\ud800', '/'];
const BLANKS = ['', '', '', ' ', '\n', '\t', '\r', '  '];
const KEYS = ['a', 'b', 'a', '__proto__', 'constructor', '1', '0', '', 'k:ey', '"', '[{', 'toString'];

/** A string's text, its characters written plainly or escaped in any of the ways JSON allows. */
function stringText(r: Random, s: string): string {
  let out = '"';
  for (const c of s) {
    const code = c.codePointAt(0) as number;
    if (c === '"' || c === '\\' || code < 0x20 || r() < 0.1) {
      if (code > 0xffff) {
        for (const unit of [c.charCodeAt(0), c.charCodeAt(1)]) out += `\\u${unit.toString(16).padStart(4, '0')}`;
      } else if (c === '"' || c === '\\') out += r() < 0.5 ? `\\${c}` : `\\u00${code.toString(16)}`;
      else {
        const hex = code.toString(16).padStart(4, '0');
        out += `\\u${r() < 0.5 ? hex : hex.toUpperCase()}`;
      }
    } else out += c;
  }
  return `${out}"`;
}

function randomString(r: Random): string {
  let s = '';
  for (let n = int(r, 6); n > 0; n--) s += pick(r, STRING_CHARS);
  return s;
}

function numberText(r: Random): string {
  switch (int(r, 6)) {
    case 0:
      return String(int(r, 100));
    case 1:
      return '-0';
    case 2:
      return `${int(r, 2) ? '-' : ''}${int(r, 1000)}.${int(r, 1000)}`;
    case 3:
      return `${int(r, 10)}${pick(r, ['e', 'E'])}${pick(r, ['', '+', '-'])}${int(r, 400)}`;
    case 4:
      return String(r() * 1e6 - 5e5);
    default:
      return '12345678901234567890';
  }
}

/** The text of a random JSON value, with blanks anywhere between tokens; `depth` bounds nesting. */
function valueText(r: Random, depth: number): string {
  const blank = () => pick(r, BLANKS);
  const kind = depth <= 0 ? int(r, 4) : int(r, 8);
  switch (kind) {
    case 0:
      return numberText(r);
    case 1:
      return stringText(r, randomString(r));
    case 2:
      return pick(r, ['true', 'false', 'null']);
    case 3:
      return numberText(r);
    case 4:
    case 5: {
      const n = int(r, 4) === 0 ? 0 : 1 + int(r, 12);
      const items = Array.from({ length: n }, () => blank() + valueText(r, depth - 1) + blank());
      return `[${n === 0 ? blank() : items.join(',')}]`;
    }
    default: {
      const n = int(r, 4) === 0 ? 0 : 1 + int(r, 10);
      const members = Array.from(
        { length: n },
        () =>
          `${blank()}${stringText(r, r() < 0.6 ? pick(r, KEYS) : randomString(r))}${blank()}:${blank()}${valueText(r, depth - 1)}${blank()}`,
      );
      return `{${n === 0 ? blank() : members.join(',')}}`;
    }
  }
}

const MUTATION_CHARS = ['[', ']', '{', '}', ',', ':', '"', '\\', ' ', '0', '1', '-', 'e', '.', 'n', 't', 'x', '\u0000'];

/** The text changed in a few places: characters deleted, put in, replaced, spans repeated or cut. */
function mutated(r: Random, text: string): string {
  let t = text;
  for (let n = 1 + int(r, 3); n > 0; n--) {
    const at = int(r, t.length + 1);
    // Most faults sit next to a bracket or a comma: one of those, found from a random place.
    const mark = t.slice(at).search(/[[\]{},:]/);
    const near = mark < 0 ? at : at + mark;
    switch (int(r, 8)) {
      case 6:
        t = t.slice(0, near) + pick(r, [',', ',', ' ,', ']', '}', '[', '{', ':', '""']) + t.slice(near);
        break;
      case 7:
        t = t.slice(0, near) + t.slice(near + 1);
        break;
      case 0:
        t = t.slice(0, at) + t.slice(at + 1 + int(r, 3));
        break;
      case 1:
        t = t.slice(0, at) + pick(r, MUTATION_CHARS) + t.slice(at);
        break;
      case 2:
        t = t.slice(0, at) + pick(r, MUTATION_CHARS) + t.slice(at + 1);
        break;
      case 3: {
        const from = int(r, t.length + 1);
        t = t.slice(0, at) + t.slice(from, from + int(r, 20)) + t.slice(at);
        break;
      }
      case 4:
        t = t.slice(0, at);
        break;
      default:
        t = pick(r, BLANKS) + t + pick(r, [...BLANKS, 'x', '0', '[]', ',']);
    }
  }
  return t;
}

/** `text` cut into pieces at random places (some of them empty). */
function cutAnywhere(r: Random, text: string): string[] {
  const pieces: string[] = [];
  const most = 1 + int(r, 40);
  for (let at = 0; at < text.length;) {
    const n = int(r, most + 1);
    pieces.push(text.slice(at, at + n));
    at += n;
  }
  return pieces.length > 0 ? pieces : [''];
}

/** A value as data: whether each container is an array, its own keys in order, -0 apart from 0. */
const shape = (v: unknown): unknown => {
  if (v === null || typeof v !== 'object') return Object.is(v, -0) ? '-0' : v;
  return [
    Array.isArray(v),
    Object.getPrototypeOf(v) === (Array.isArray(v) ? Array.prototype : Object.prototype),
    Reflect.ownKeys(v).map((k) => [k, shape((v as Record<string | symbol, unknown>)[k])]),
  ];
};

type Outcome = { value: unknown } | { error: string };

async function outcome(run: () => unknown): Promise<Outcome> {
  try {
    return { value: await run() };
  } catch (e) {
    return { error: (e as Error).constructor.name };
  }
}

describe('parseInSlices against JSON.parse', () => {
  it(`reads ${COUNT} texts made at random and ${COUNT} of them mutated as JSON.parse does`, async () => {
    const r = generator(SEED);
    let refused = 0;
    for (let n = 0; n < COUNT * 2; n++) {
      const made = valueText(r, 1 + int(r, 5));
      const text = n % 2 === 0 ? pick(r, BLANKS) + made + pick(r, BLANKS) : mutated(r, made);
      const want = await outcome(() => JSON.parse(text));
      const batch = pick(r, [1, 2, 5, 16, 64, 1 << 20]);
      const pieces = r() < 0.3 ? [text] : cutAnywhere(r, text);
      const got = await outcome(() => parseInSlices(pieces, { batch }));
      const what = `${JSON.stringify(text)} in batches of ${batch}, pieces ${JSON.stringify(pieces)}`;
      if ('error' in want) {
        refused++;
        expect(got, what).toEqual({ error: 'SyntaxError' });
      } else {
        expect('value' in got ? shape(got.value) : got, what).toEqual(shape(want.value));
      }
    }
    // The mutations give both kinds of text.
    expect(refused).toBeGreaterThan(COUNT / 4);
    expect(refused).toBeLessThan(COUNT * 2 - COUNT / 4);
  });
});

/** A random value for the writer: JSON's own and what JSON.stringify leaves out, replaces or refuses. */
function randomValue(r: Random, depth: number, parents: object[], container = false): unknown {
  const kind = container ? 12 + int(r, 6) : depth <= 0 ? int(r, 12) : int(r, 18);
  switch (kind) {
    case 0:
      return int(r, 100);
    case 1:
      return pick(r, [-0, NaN, Infinity, -Infinity, 0.1, 1e21, -1e-7]);
    case 2:
      return randomString(r);
    case 3:
      return pick(r, [true, false, null]);
    case 4:
      return undefined;
    case 5:
      return () => 1;
    case 6:
      return Symbol('s');
    case 7:
      return new Date(int(r, 1e12));
    case 8: {
      const stands = pick(r, [1, 'x', undefined, [1, 2], { y: [3] }]);
      return { toJSON: () => stands };
    }
    case 9:
      return r() < 0.05 ? 1n : 'plain';
    case 10:
      return r() < 0.05 && parents.length > 0 ? pick(r, parents) : null;
    case 11:
      return new Number(3);
    case 12:
    case 13:
    case 14: {
      const items: unknown[] = [];
      const n = int(r, 4) === 0 ? 0 : 1 + int(r, 12);
      for (let i = 0; i < n; i++) items[i] = randomValue(r, depth - 1, [...parents, items]);
      if (r() < 0.2) items.length += 2; // holes at the end
      if (r() < 0.1) delete items[0];
      return items;
    }
    case 15: {
      // An object whose members are asked for as they are written.
      const inner = randomValue(r, depth - 1, parents) as object;
      const record = typeof inner === 'object' && inner !== null && !Array.isArray(inner) ? inner : { inner };
      const keys = Object.keys(record);
      const members = { keys: () => keys, value: (key: string) => (record as Record<string, unknown>)[key] };
      return writtenAs(members, () => Object.fromEntries(keys.map((k) => [k, members.value(k)])));
    }
    default: {
      const object: Record<string, unknown> = r() < 0.2 ? Object.create(null) : {};
      for (let n = int(r, 4) === 0 ? 0 : 1 + int(r, 10); n > 0; n--) {
        const key = r() < 0.6 ? pick(r, KEYS) : randomString(r);
        const value = randomValue(r, depth - 1, [...parents, object]);
        if (key === '__proto__')
          Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
        else object[key] = value;
      }
      return object;
    }
  }
}

describe('stringifyInSlices against JSON.stringify', () => {
  it(`writes ${COUNT} values made at random as JSON.stringify does, or throws what it throws`, async () => {
    const r = generator(SEED + 1);
    let written = 0;
    for (let n = 0; n < COUNT; n++) {
      // An array or object, as the writer is given.
      const value = randomValue(r, 1 + int(r, 5), [], true) as object;
      const batch = pick(r, [1, 2, 3, 7, 4096]);
      const want = await outcome(() => JSON.stringify(value));
      const got = await outcome(async () => (await stringifyInSlices(value, { batch })).join(''));
      if ('value' in want) written++;
      // A cycle through an object written by its members: JSON.stringify recurses into what its
      // toJSON makes anew each time until the stack runs out, where the sliced writer, writing it
      // member by member, sees the cycle. Either way the value is refused as circular.
      for (const o of [want, got]) if ('error' in o && o.error === 'RangeError') o.error = 'TypeError';
      expect(got, `value ${n} in batches of ${batch}: ${'value' in want ? want.value : want.error}`).toEqual(want);
    }
    expect(written).toBeGreaterThan(COUNT / 2);
  });
});
