import { describe, expect, it } from 'vitest';
import type { MaterialsThread, PaletteEntryDto } from '../../src/lib/ipc/types';
import { type ChartThread, shoppingList, shoppingMarkdown, sortRows } from '../../src/lib/model/shopping';

function entry(
  color_code: string,
  skeins_to_buy: number,
  skeins_exact: number,
  full = 100,
  color_name = `Thread ${color_code}`,
  half = 0,
): MaterialsThread {
  return {
    color_code,
    color_name,
    color_hex: '#102030',
    stitches: {
      full,
      half,
      quarter: 0,
      three_quarter: 0,
      backstitch_segments: 0,
      backstitch_total_length_mm: 0,
      french_knots: 0,
    },
    consumption_mm: 1000,
    skeins_exact,
    skeins_to_buy,
    estimated_cost: null,
  };
}

const dmc = (code: string, name: string, equivalents: ChartThread['equivalents'] = [], symbol = '■'): ChartThread => ({
  wireCode: code,
  brand: 'dmc',
  code,
  name,
  rgb: [1, 2, 3],
  symbol,
  equivalents,
});

const ANCHOR: PaletteEntryDto[] = [
  { code: '403', name: 'Black', rgb: [30, 30, 30] },
  { code: '9046', name: 'Christmas Red', rgb: [200, 16, 46] },
];

describe('the shopping list in the brand bought', () => {
  const chart: ChartThread[] = [
    dmc(
      '310',
      'Black',
      [
        { brand: 'Anchor', code: '403' },
        { brand: 'Madeira', code: '2400' },
      ],
      '■',
    ),
    dmc('321', 'Red', [{ brand: 'Anchor', code: '9046' }], '●'),
    dmc('3865', 'Winter White', [], '▲'),
    // An Anchor thread inside the DMC chart travels as "Anchor 403".
    {
      wireCode: 'Anchor 403',
      brand: 'anchor',
      code: '403',
      name: 'Black',
      rgb: [30, 30, 30],
      symbol: '◆',
      equivalents: [{ brand: 'DMC', code: '310' }],
    },
  ];
  const report = [
    entry('310', 3, 2.4),
    entry('321', 1, 0.6),
    entry('3865', 1, 0.2, 100, 'Winter White'),
    entry('Anchor 403', 1, 0.1),
  ];

  it('keeps the chart codes in the chart brand', () => {
    const list = shoppingList(report, chart, 'dmc', 'dmc', null);
    expect(list.codeBrand).toBe('DMC');
    expect(list.note).toBeNull();
    expect(list.rows.map((r) => [r.code, r.match, r.symbol])).toEqual([
      ['310', 'own', '■'],
      ['321', 'own', '●'],
      ['3865', 'own', '▲'],
      // The Anchor thread is named by its DMC equivalent.
      ['310', 'equivalent', '◆'],
    ]);
  });

  it('converts every thread through its equivalents, with the catalogue name and colour, one row per thread', () => {
    const list = shoppingList(report, chart, 'dmc', 'anchor', ANCHOR);
    expect(list.codeBrand).toBe('Anchor');
    expect(list.rows.map((r) => [r.code, r.name, r.hex, r.match, r.entry.skeins_to_buy])).toEqual([
      ['403', 'Black', '#1E1E1E', 'equivalent', 3],
      ['9046', 'Christmas Red', '#C8102E', 'equivalent', 1],
      ['', 'no match data', '#102030', 'none', 1],
      // The chart's own Anchor thread keeps its code; two rows name Anchor 403 and are not merged.
      ['403', 'Thread Anchor 403', '#102030', 'own', 1],
    ]);
    expect(list.rows[2].chartLabel).toBe('DMC 3865');
  });

  it('lists the chart codes under a visible note for Cosmo, which has no match data', () => {
    const list = shoppingList(report, chart, 'dmc', 'cosmo', null);
    expect(list.codeBrand).toBe('DMC');
    expect(list.note).toBe("There is no match data for Cosmo: the codes below are the chart's DMC codes.");
    expect(list.rows.map((r) => r.code)).toEqual(['310', '321', '3865', 'Anchor 403']);
  });

  it('writes the Markdown the table shows, in its order', () => {
    const list = shoppingList(report, chart, 'dmc', 'anchor', ANCHOR);
    const rows = sortRows(list.rows, 'code', 'en');
    expect(shoppingMarkdown('Rose', list, rows, 'anchor')).toBe(
      [
        '# Materials — Rose',
        '- 403 — 3 skeins (Black)',
        '- 403 — 1 skein (Thread Anchor 403)',
        '- 9046 — 1 skein (Christmas Red)',
        '- DMC 3865 — 1 skein (Winter White; no match data for Anchor)',
      ].join('\n'),
    );
    const cosmo = shoppingList(report, chart, 'dmc', 'cosmo', null);
    expect(shoppingMarkdown(null, cosmo, cosmo.rows.slice(0, 1), 'cosmo')).toBe(
      "# Materials — Pattern\nThere is no match data for Cosmo: the codes below are the chart's DMC codes.\n- 310 — 3 skeins (Thread 310)",
    );
  });

  it('gives the worked example of a two-thread chart', () => {
    const list = shoppingList(
      [entry('321', 1, 0.7, 10, 'Red'), entry('310', 3, 2.5, 10, 'Black')],
      [dmc('310', 'Black'), dmc('321', 'Red')],
      'dmc',
      'dmc',
      null,
    );
    expect(shoppingMarkdown('Rose', list, sortRows(list.rows, 'skeins'), 'dmc')).toBe(
      '# Materials — Rose\n- 310 — 3 skeins (Black)\n- 321 — 1 skein (Red)',
    );
  });
});

describe('sorting the threads', () => {
  const list = shoppingList(
    [entry('10', 1, 0.5, 50), entry('2', 2, 1.5, 20, 'x', 10), entry('B5200', 1, 0.5, 30), entry('1', 1, 0.5, 30)],
    [],
    'dmc',
    'dmc',
    null,
  );
  const codes = (sort: 'skeins' | 'code' | 'stitches') => sortRows(list.rows, sort, 'en').map((r) => r.code);

  it('by skeins: most first, equal ones by code in plain string order', () => {
    expect(codes('skeins')).toEqual(['2', '1', '10', 'B5200']);
  });

  it('by code with numeric collation: "2" before "10"', () => {
    expect(codes('code')).toEqual(['1', '2', '10', 'B5200']);
  });

  it('by full and half stitches, equal ones keeping the report order', () => {
    // 10: 50, B5200: 30, 1: 30, 2: 20 + 10 = 30 → the three 30s keep their report order (2, B5200, 1).
    expect(codes('stitches')).toEqual(['10', '2', 'B5200', '1']);
  });

  it('leaves the report order alone', () => {
    sortRows(list.rows, 'code');
    expect(list.rows.map((r) => r.code)).toEqual(['10', '2', 'B5200', '1']);
  });
});
