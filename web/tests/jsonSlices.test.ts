// JSON read and written in slices gives what JSON.parse and JSON.stringify give, big or small.
import { describe, expect, it } from 'vitest';
import { parseInSlices, stringifyInSlices, writtenAs } from '../src/lib/jsonSlices';

/** Texts of every shape, each read with batches small enough that its containers are built on their own. */
const VALID = [
  '{"ok":{"title":"A","layers":[{"id":"a","pixel_edits":{"1,2":"310","3,4":"321","5,6":"699"},"backstitches":[{"a":[0,0],"b":[1,1],"color_code":"310"},{"a":[2,2],"b":[3,3],"color_code":"321"}]}]}}',
  ' [ 1 , 2 , [ 3 , [ 4 , 5 ] , 6 ] , { "a" : [ 7 , 8 ] , "b" : { "c" : 9 } } , 10 ] ',
  '[[],{},[[]],{"a":{}},"",[{}, {}],  {"x":[]}]',
  '{"s":"a \\" quoted, [bracketed] {braced} \\\\","t":"\\\\","u":"\\u005b,\\u007d","v":[1,2,3,4,5,6,7,8,9]}',
  '{"a":1,"a":2,"b":[1,2,3,4,5,6,7,8],"a":{"x":[1,2,3,4,5,6,7,8,9]},"2":0,"1":0}',
  '{"__proto__":{"polluted":true},"constructor":[1,2,3,4,5,6,7,8,9],"more":[1,2,3,4,5,6,7,8,9]}',
  '[{"__proto__":[1,2,3,4,5,6,7,8,9,10]},{"k:ey":{"a":[1,2,3,4,5,6,7,8,9]}}]',
  '[true,false,null,-0,1e300,0.5,"é😀",[1,2,3,4,5,6,7,8,9,10,11,12]]',
];

/** Texts JSON.parse refuses; each read with small batches, so that the refusal comes from the scan. */
const INVALID = [
  '[1,2,[3,4,5,6,7,8,9],10,',
  '[1,2,[3,4,5,6,7,8,9],,10]',
  '[1,2,[3,4,5,6,7,8,9],10,]',
  '[1,2,[3,4,5,6,7,8,9] 10]',
  '{"a":[1,2,3,4,5,6,7,8,9] "b":1}',
  '{"a":[1,2,3,4,5,6,7,8,9],"b":[1,2,3,4,5,6,7,8,9]]',
  '[1,2,3,4,5,6,7,8,9]]',
  '[1,2,3,4,5,6,7,8,9] x',
  'x [1,2,3,4,5,6,7,8,9]',
  '{1:[1,2,3,4,5,6,7,8,9],"b":[1,2,3,4,5,6,7,8,9]}',
  '{"a" [1,2,3,4,5,6,7,8,9],"b":[1,2,3,4,5,6,7,8,9]}',
  '[1,2,3,4,5,6,7,8,9,"open',
  '[1,2,3,4,5,6,7,8,9,"\u0001"]',
  '[1,2,[3,4,5,6,7,8,9][1],10]',
  '[1,2,3,4,5,6,7,8,9][1,2,3,4,5,6,7,8,9]',
];

/** `text` in pieces of `n` characters. */
const cut = (text: string, n: number) =>
  Array.from({ length: Math.ceil(text.length / n) }, (_, i) => text.slice(i * n, i * n + n));

/** The keys of a value in order, all the way down, with which are own members. */
const shape = (v: unknown): unknown =>
  v !== null && typeof v === 'object'
    ? [Object.getPrototypeOf(v) === Array.prototype, Object.entries(v).map(([k, x]) => [k, shape(x)])]
    : v;

describe('parseInSlices', () => {
  it('reads every shape as JSON.parse does, whole or in pieces, members in the same order, "__proto__" an own member', async () => {
    for (const text of VALID) {
      for (const batch of [1, 8, 40, 1 << 20]) {
        for (const piece of [1, 3, 7, 1 << 20]) {
          const value = await parseInSlices(cut(text, piece), { batch });
          expect(shape(value), `${text} in batches of ${batch}, pieces of ${piece}`).toEqual(shape(JSON.parse(text)));
        }
      }
    }
    const polluted = (await parseInSlices(VALID[5], { batch: 8 })) as Record<string, unknown>;
    expect(Object.getPrototypeOf(polluted)).toBe(Object.prototype);
    expect(Object.hasOwn(polluted, '__proto__')).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('refuses what JSON.parse refuses', async () => {
    for (const text of INVALID) {
      expect(() => JSON.parse(text), text).toThrow(SyntaxError);
      for (const batch of [1, 8]) {
        for (const piece of [1, 5, 1 << 20])
          await expect(parseInSlices(cut(text, piece), { batch }), text).rejects.toThrow(SyntaxError);
      }
    }
  });

  it('writes and reads a reply of many stitches in slices and pieces, giving the page its turn between them', async () => {
    const reply = {
      ok: {
        layers: [
          {
            pixel_edits: Object.fromEntries(
              Array.from({ length: 30_000 }, (_, i) => [`${i % 1000},${Math.floor(i / 1000)}`, '310']),
            ),
            backstitches: Array.from({ length: 30_000 }, (_, i) => ({ a: [i, 0], b: [i + 1, 1], color_code: '321' })),
          },
        ],
      },
    };
    let turns = 0;
    const timer = setInterval(() => turns++, 0);
    const pieces = await stringifyInSlices(reply, { sliceMs: 2 });
    const written = turns;
    const value = await parseInSlices(pieces, { sliceMs: 2, batch: 8192 });
    clearInterval(timer);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.join('')).toBe(JSON.stringify(reply));
    expect(value).toEqual(reply);
    expect(written).toBeGreaterThan(1);
    expect(turns - written).toBeGreaterThan(1);
  });
});

describe('stringifyInSlices', () => {
  it('writes what JSON.stringify writes', async () => {
    const holes = [1, , 3]; // eslint-disable-line no-sparse-arrays
    const proto = JSON.parse('{"__proto__":1,"b":2}');
    const values: unknown[] = [
      ...VALID.map((t) => JSON.parse(t)),
      { a: undefined, b: () => 1, c: [undefined, () => 1, Symbol('s')], d: null, e: NaN, f: new Date(0) },
      {
        big: Object.fromEntries(
          Array.from({ length: 50 }, (_, i) => [i % 7 ? `k${i}` : String(i), i % 3 ? i : undefined]),
        ),
      },
      { holes, nested: [[holes, { x: holes }]], proto, empty: {}, none: [] },
      { toJSON: () => ({ replaced: true }) },
    ];
    for (const value of values) {
      for (const batch of [1, 3, 1000])
        expect((await stringifyInSlices(value as object, { batch })).join('')).toBe(JSON.stringify(value));
    }
  });

  it('writes an object of given members as JSON.stringify writes what it stands for, asking each value as it writes it', async () => {
    const record = JSON.parse('{"b":1,"__proto__":{"x":[1,2]},"a":null,"c":"3","skip":4,"gone":5}');
    const keys = ['b', '__proto__', 'a', 'c', 'gone'];
    for (const batch of [1, 2, 1000]) {
      const asked: string[] = [];
      const members = {
        keys: () => keys,
        value: (key: string) => {
          asked.push(key);
          return key === 'gone' ? undefined : record[key];
        },
      };
      const whole = () => Object.fromEntries(keys.map((k) => [k, members.value(k)]));
      const value = { first: [1, 2, 3], stand: writtenAs(members, whole), list: [writtenAs(members, whole)] };
      const want = JSON.stringify(value);
      asked.length = 0;
      expect((await stringifyInSlices(value, { batch })).join('')).toBe(want);
      expect(asked).toEqual([...keys, ...keys]);
    }
  });

  it('refuses a circular structure', async () => {
    const cycle: Record<string, unknown>[] = [{}];
    cycle[0].self = { back: cycle };
    for (const batch of [1, 1000]) await expect(stringifyInSlices({ cycle }, { batch })).rejects.toThrow(TypeError);
  });
});
