import { describe, expect, it } from 'vitest';
import { CHART_SYMBOLS } from '../../src/lib/chartSymbols';
import type { PatternThreadDto } from '../../src/lib/ipc/types';
import {
  codeKey,
  layerKeys,
  registerLayer,
  registerThread,
  resolveThread,
  threadRegistry,
} from '../../src/lib/model/threadRegistry';
import { type ThreadKey, UNRESOLVED_THREAD } from '../../src/lib/model/threads';
import { blank, chart, image, symbol, text, thread } from './fixtures';

/** A registry over known records, counting the lookups it makes. */
function counted(records: Record<string, PatternThreadDto> = {}) {
  const asked: ThreadKey[] = [];
  const reg = threadRegistry((key) => {
    asked.push(key);
    return records[key];
  });
  return { reg, asked };
}

describe('registerThread', () => {
  it.each([
    { what: 'keeps a free symbol of its own', symbols: ['■', '●'], want: ['■', '●'] },
    { what: 'gives an empty symbol the first free one', symbols: ['■', ''], want: ['■', CHART_SYMBOLS[1]] },
    { what: 'gives "?" the first free one', symbols: ['?'], want: [CHART_SYMBOLS[0]] },
    { what: 'gives a taken symbol the first free one', symbols: ['●', '●'], want: ['●', CHART_SYMBOLS[0]] },
    { what: 'skips the symbols taken since', symbols: ['', CHART_SYMBOLS[1], ''], want: CHART_SYMBOLS.slice(0, 3) },
  ])('$what', ({ symbols, want }) => {
    const { reg } = counted();
    symbols.forEach((s, i) => registerThread(reg, `dmc:${i}`, thread(String(i), s), 'l'));
    expect(reg.palette.map((t) => t.symbol)).toEqual(want);
    expect(reg.exhausted).toBe(false);
  });

  it('runs out with "?" and the flag, and still gives a later thread its own free symbol', () => {
    const { reg } = counted();
    CHART_SYMBOLS.forEach((s, i) => registerThread(reg, `dmc:${i}`, thread(String(i), s), 'l'));
    registerThread(reg, 'dmc:late', thread('late', ''), 'l');
    registerThread(reg, 'dmc:own', thread('own', 'ﬀ'), 'l');
    expect(reg.palette.slice(-2).map((t) => t.symbol)).toEqual(['?', 'ﬀ']);
    expect(reg.exhausted).toBe(true);
  });

  it('enters a thread once, with a count of 0, its brand and key; the last layer to register it owns it', () => {
    const { reg, asked } = counted({ 'anchor:403': { ...thread('403', '■'), stitch_count: 9 } });
    const first = registerThread(reg, 'anchor:403', null, 'low');
    const again = registerThread(reg, 'anchor:403', thread('403', '●'), 'high');
    expect([first, again]).toEqual([0, 0]);
    expect(reg.palette).toEqual([{ ...thread('403', '■'), brand: 'anchor', key: 'anchor:403' }]);
    expect(reg.owner.get('anchor:403')).toBe('high');
    expect(asked).toEqual(['anchor:403']);
  });
});

describe('registerLayer', () => {
  it("enters a layer's threads in order, given records before lookups, and answers their master indices", () => {
    const { reg, asked } = counted({ 'dmc:2': thread('2', '▲', [1, 2, 3], 'Looked up') });
    registerThread(reg, 'dmc:1', thread('1'), 'below');
    const indices = registerLayer(reg, ['dmc:2', 'dmc:1', 'dmc:3'], [thread('2', '★'), thread('1'), thread('3')], 'l');
    expect(indices).toEqual([1, 0, 2]);
    expect(reg.palette.map((t) => [t.code, t.symbol])).toEqual([
      ['1', '■'],
      ['2', '★'],
      ['3', '●'],
    ]);
    expect(asked).toEqual([]);
    expect(registerLayer(reg, ['dmc:2'], null, 'top')).toEqual([1]);
    expect(registerLayer(reg, [], null, 'blank')).toEqual([]);
    expect(reg.owner.get('dmc:2')).toBe('top');
  });
});

describe('thread keys and lookups', () => {
  it.each([
    { code: '310', brand: 'dmc', key: 'dmc:310' },
    { code: '403', brand: 'anchor', key: 'anchor:403' },
    { code: 'Anchor 403', brand: 'dmc', key: 'anchor:403' },
    { code: 'Madeira 0100', brand: 'anchor', key: 'madeira:0100' },
    { code: 'DMC 310', brand: 'madeira', key: 'dmc:310' },
    { code: 'Bogus 1', brand: 'dmc', key: 'dmc:Bogus 1' },
  ] as const)('reads "$code" in a $brand layer as $key', ({ code, brand, key }) => {
    const { reg } = counted();
    expect(codeKey(reg, code, brand)).toBe(key);
    expect(codeKey(reg, code, brand)).toBe(key);
  });

  it('resolves a key with its record or the placeholder, noting each unknown key once in the order met', () => {
    const { reg, asked } = counted({ 'dmc:310': thread('310', '■', [0, 0, 0], 'Black') });
    expect(resolveThread(reg, 'dmc:9').name).toBe(UNRESOLVED_THREAD.name);
    expect(resolveThread(reg, 'dmc:310').name).toBe('Black');
    resolveThread(reg, 'dmc:1');
    resolveThread(reg, 'dmc:9');
    expect([...reg.unresolved]).toEqual(['dmc:9', 'dmc:1']);
    expect(asked).toEqual(['dmc:9', 'dmc:310', 'dmc:1']);
  });

  it.each([
    {
      what: "an image layer: its chart's threads in its brand",
      layer: image('i', chart(['01'], [thread('403'), thread('DMC 310')], 'anchor')),
      brand: 'anchor',
      keys: ['anchor:403', 'anchor:DMC 310'],
      unresolved: [],
    },
    { what: 'an image layer without its chart: none', layer: image('i', null), brand: 'dmc', keys: [], unresolved: [] },
    {
      what: 'a text layer: its colour, noted when unknown',
      layer: text('t', 'A', 'Anchor 403'),
      brand: 'dmc',
      keys: ['anchor:403'],
      unresolved: ['anchor:403'],
    },
    {
      what: 'a symbol layer: its colour',
      layer: symbol('s', 'heart_small', '310'),
      brand: 'dmc',
      keys: ['dmc:310'],
      unresolved: [],
    },
    { what: 'a blank layer: none', layer: blank('b'), brand: 'dmc', keys: [], unresolved: [] },
  ] as const)('gives $what', ({ layer, brand, keys, unresolved }) => {
    const { reg } = counted({ 'dmc:310': thread('310') });
    expect(layerKeys(reg, layer, brand)).toEqual(keys);
    expect([...reg.unresolved]).toEqual(unresolved);
  });
});
