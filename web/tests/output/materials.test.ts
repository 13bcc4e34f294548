import { describe, expect, it } from 'vitest';
import type { MaterialsStitches } from '../../src/lib/ipc/types';
import {
  alsoRecommended,
  cellSizeMm,
  countLabel,
  fabricBadge,
  fabricName,
  fittedCount,
  hoopCm,
  materialsRecord,
  openingChoices,
  recommendedStrands,
  sheetDate,
  skeinBarPercent,
  skeinWord,
  stitchTags,
  withCount,
  withKind,
  withStrandStep,
} from '../../src/lib/model/materials';

const strands = (full: number, backstitch: number, knot: number) => ({ full, backstitch, knot });

describe('fabric, count and strands', () => {
  // The screen's switching rules: a kind keeps the count when it offers it, else takes its middle
  // count; the strands follow the kind and the count.
  it.each([
    ['evenweave', 14, 32, strands(2, 1, 2)],
    ['linen', 36, 36, strands(1, 1, 1)],
    ['hardanger', 14, 22, strands(1, 1, 1)],
    ['aida', 32, 16, strands(2, 1, 2)],
    ['aida', 11, 11, strands(3, 2, 2)],
    ['aida', 8, 8, strands(6, 2, 3)],
    ['aida', 6, 6, strands(6, 2, 3)],
    ['aida', 18, 18, strands(1, 1, 1)],
    ['aida', 22, 22, strands(1, 1, 1)],
    ['linen', 25, 25, strands(2, 1, 2)],
    ['evenweave', 40, 40, strands(1, 1, 1)],
  ] as const)('%s from count %i keeps %i and recommends %o', (kind, from, count, recommended) => {
    expect(fittedCount(kind, from)).toBe(count);
    expect(recommendedStrands(kind, count)).toEqual(recommended);
  });

  it('follows one choice with the next: cloth and count reset the strands, a stepper stays within 1–6', () => {
    const opening = openingChoices('madeira');
    expect(opening).toEqual({
      kind: 'aida',
      count: 14,
      mode: 'over_2',
      strands: strands(2, 1, 2),
      loss: 'recommended',
      brand: 'madeira',
    });
    expect(openingChoices('cosmo').brand).toBe('dmc');
    const stepped = withStrandStep(withStrandStep(opening, 'full', 1), 'full', 1);
    expect(stepped.strands).toEqual(strands(4, 1, 2));
    const linen = withKind(stepped, 'linen');
    expect([linen.kind, linen.count, linen.strands, linen.brand]).toEqual(['linen', 32, strands(2, 1, 2), 'madeira']);
    expect(withCount(linen, 36).strands).toEqual(strands(1, 1, 1));
    // The opening backstitch is already 1 strand.
    expect(withStrandStep(opening, 'backstitch', -1)).toBe(opening);
    const six = { ...opening, strands: strands(6, 1, 2) };
    expect(withStrandStep(six, 'full', 1)).toBe(six);
  });

  it('sizes a cell over two threads on evenweave and linen, over one on aida and hardanger', () => {
    expect(cellSizeMm('evenweave', 'over_2', 32).toFixed(2)).toBe('1.59');
    expect(cellSizeMm('evenweave', 'over_1', 32).toFixed(2)).toBe('0.79');
    expect(cellSizeMm('aida', 'over_2', 14).toFixed(2)).toBe('1.81');
    expect(cellSizeMm('hardanger', 'over_2', 22).toFixed(2)).toBe('1.15');
    expect(countLabel('evenweave', 'over_2', 32)).toBe('32 ct (1.59 mm / cell)');
    expect(countLabel('evenweave', 'over_1', 32)).toBe('32 ct (0.79 mm / cell)');
  });

  it('names the cloth in the badge and on the sheet', () => {
    expect(fabricBadge('aida', 14, 'over_2')).toBe('aida · 14 ct');
    expect(fabricBadge('linen', 28, 'over_1')).toBe('linen · 28 ct · over 1');
    expect(fabricBadge('evenweave', 32, 'over_2')).toBe('evenweave · 32 ct · over 2');
    expect([
      fabricName('evenweave', 'over_2'),
      fabricName('linen', 'over_1'),
      fabricName('hardanger', 'over_1'),
      fabricName('aida', 'over_1'),
    ]).toEqual(['Evenweave (over 2)', 'Linen (over 1)', 'Hardanger', 'Aida']);
  });
});

describe('the materials_calculate record', () => {
  it('has its keys in order, a null custom loss and never "custom"', () => {
    const r = materialsRecord('doc-1', {
      kind: 'evenweave',
      count: 32,
      mode: 'over_1',
      strands: strands(2, 1, 2),
      loss: 'conservative',
      brand: 'cosmo',
    });
    expect(Object.entries(r)).toEqual([
      ['doc_id', 'doc-1'],
      ['fabric_kind', 'evenweave'],
      ['fabric_count', 32],
      ['stitching_mode', 'over_1'],
      ['strands_full', 2],
      ['strands_backstitch', 1],
      ['strands_french_knot', 2],
      ['loss_factor', 'conservative'],
      ['custom_loss_value', null],
      ['brand', 'cosmo'],
    ]);
  });
});

describe('writing the report out', () => {
  const stitches = (more: Partial<MaterialsStitches>): MaterialsStitches => ({
    full: 0,
    half: 0,
    quarter: 0,
    three_quarter: 0,
    backstitch_segments: 0,
    backstitch_total_length_mm: 0,
    french_knots: 0,
    ...more,
  });

  it('tags each kind of stitch above 0, in order', () => {
    expect(
      stitchTags(
        stitches({
          full: 12345,
          half: 2,
          three_quarter: 3,
          quarter: 4,
          backstitch_total_length_mm: 127,
          french_knots: 3,
        }),
        'en-GB',
      ),
    ).toEqual(['12,345 full', '2 half', '3 ¾', '4 ¼', '12.7 cm backstitch', '3 french knots']);
    expect(stitchTags(stitches({ french_knots: 1 }))).toEqual(['1 french knot']);
    expect(stitchTags(stitches({}))).toEqual([]);
  });

  it.each([
    [2.0, 100],
    [2.03, 8],
    [0, 0],
    [-1, 0],
    [null, 0],
    [1.5, 50],
    [0.999, 99.9],
  ])('fills the skein bar for %o to %o %%', (exact, percent) => {
    expect(skeinBarPercent(exact)).toBeCloseTo(percent, 6);
  });

  it('says "skein" for exactly one', () => {
    expect([0, 1, 2].map(skeinWord)).toEqual(['skeins', 'skein', 'skeins']);
  });

  it('asks for a hoop that holds the design and a threader on fine cloth', () => {
    expect(hoopCm(100)).toBe(15);
    expect(hoopCm(250)).toBe(29);
    const info = {
      title: null,
      total_stitches: 1,
      total_colors: 1,
      width_cells: 1,
      height_cells: 1,
      width_mm: 250,
      height_mm: 10,
    };
    const fabric = (count: number) => ({
      kind: 'aida' as const,
      count,
      width_mm: 1,
      height_mm: 1,
      width_inches: 1,
      height_inches: 1,
      recommended_margin_mm: 1,
    });
    const names = (count: number) =>
      alsoRecommended({ pattern_info: info, fabric_required: fabric(count) }).map((s) => s.name);
    expect(names(16)).toEqual([
      'Embroidery hoop',
      'Sharp embroidery scissors',
      'Water-soluble marker or HB pencil',
      'Edge tape or overcasting',
    ]);
    expect(names(18)).toContain('Needle threader');
    expect(alsoRecommended({ pattern_info: info, fabric_required: fabric(14) })[0].line).toBe(
      '≥ 29 cm; the design fits inside the inner ring',
    );
  });

  it('dates the sheet in the long British form', () => {
    expect(sheetDate(new Date(2026, 11, 14))).toBe('14 December 2026');
  });
});
