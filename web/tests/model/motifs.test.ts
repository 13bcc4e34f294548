import { describe, expect, it } from 'vitest';
import { MOTIFS, MOTIF_CATEGORIES, findMotif, isStitched } from '../../src/lib/model/motifs';

// id, name, category, width × height, stitched cells.
const TABLE: Array<[string, string, string, number, number, number]> = [
  ['heart_small', 'Small heart', 'hearts', 5, 4, 11],
  ['heart_classic', 'Classic heart', 'hearts', 7, 6, 27],
  ['heart_outline', 'Open heart', 'hearts', 7, 6, 15],
  ['heart_double', 'Double heart', 'hearts', 15, 6, 48],
  ['star_5point', 'Five-point star', 'stars', 7, 7, 20],
  ['star_6point', 'Six-point star', 'stars', 7, 7, 27],
  ['star_4point', 'Four-point star', 'stars', 5, 5, 13],
  ['sparkle', 'Sparkle', 'stars', 5, 5, 11],
  ['asterisk', 'Asterisk', 'stars', 5, 5, 17],
  ['daisy', 'Daisy', 'flowers', 7, 7, 21],
  ['tulip', 'Tulip', 'flowers', 5, 7, 17],
  ['rose', 'Rose', 'flowers', 7, 7, 30],
  ['blossom_5p', 'Blossom', 'flowers', 5, 5, 17],
  ['sunflower', 'Sunflower', 'flowers', 9, 9, 35],
  ['leaf_simple', 'Simple leaf', 'leaves', 5, 7, 19],
  ['leaf_oak', 'Oak leaf', 'leaves', 5, 9, 31],
  ['sprig', 'Sprig', 'leaves', 5, 7, 15],
  ['ivy', 'Ivy', 'leaves', 7, 5, 19],
  ['circle', 'Circle', 'geometric', 7, 7, 45],
  ['ring', 'Ring', 'geometric', 7, 7, 20],
  ['square', 'Square', 'geometric', 5, 5, 25],
  ['triangle', 'Triangle', 'geometric', 7, 5, 23],
  ['diamond', 'Diamond', 'geometric', 7, 7, 25],
  ['hexagon', 'Hexagon', 'geometric', 7, 6, 30],
  ['plus', 'Plus', 'geometric', 5, 5, 9],
  ['x_cross', 'Cross (X)', 'geometric', 5, 5, 9],
  ['zigzag', 'Zigzag', 'borders', 8, 3, 8],
  ['wave', 'Wave', 'borders', 8, 3, 8],
  ['greek_key', 'Greek key', 'borders', 8, 5, 26],
  ['dots_line', 'Dotted line', 'borders', 8, 1, 4],
  ['herringbone', 'Herringbone', 'borders', 8, 4, 16],
  ['braid', 'Braid', 'borders', 8, 4, 20],
  ['cat', 'Cat', 'figurative', 9, 9, 56],
  ['bird', 'Bird', 'figurative', 8, 7, 35],
  ['house', 'House', 'figurative', 9, 9, 53],
  ['tree_pine', 'Pine tree', 'figurative', 7, 9, 33],
  ['sun', 'Sun', 'figurative', 9, 9, 31],
  ['moon', 'Crescent moon', 'figurative', 7, 7, 20],
  ['anchor', 'Anchor', 'figurative', 7, 9, 25],
  ['acorn', 'Acorn', 'figurative', 5, 7, 19],
];

describe('motif library', () => {
  it('holds the 40 motifs of the table, in its order, with their sizes and stitched cells', () => {
    const got = MOTIFS.map((m) => {
      let n = 0;
      for (let y = 0; y < m.height; y++) for (let x = 0; x < m.width; x++) if (isStitched(m, x, y)) n++;
      return [m.id, m.name, m.category, m.width, m.height, n];
    });
    expect(got).toEqual(TABLE);
    for (const m of MOTIFS) {
      expect(m.mask).toHaveLength(m.height);
      expect(m.mask.every((row) => row.length === m.width)).toBe(true);
    }
  });

  it('draws the three example masks exactly', () => {
    expect(findMotif('heart_small')?.mask).toEqual(['.#.#.', '#####', '.###.', '..#..']);
    expect(findMotif('plus')?.mask).toEqual(['..#..', '..#..', '#####', '..#..', '..#..']);
    expect(findMotif('dots_line')?.mask).toEqual(['#.#.#.#.']);
  });

  it('leaves no edge row or column of a shape empty (borders keep their repeat spacing)', () => {
    for (const m of MOTIFS.filter((x) => x.category !== 'borders')) {
      const row = (y: number) => [...Array(m.width).keys()].some((x) => isStitched(m, x, y));
      const col = (x: number) => [...Array(m.height).keys()].some((y) => isStitched(m, x, y));
      expect([row(0), row(m.height - 1), col(0), col(m.width - 1)], m.id).toEqual([true, true, true, true]);
    }
  });

  it('finds by id only, and lists the seven categories', () => {
    expect(findMotif('heart')).toBeUndefined();
    expect(findMotif('Small heart')).toBeUndefined();
    expect(MOTIF_CATEGORIES.map((c) => c.name)).toEqual([
      'Hearts',
      'Stars',
      'Flowers',
      'Leaves',
      'Geometric',
      'Borders',
      'Motifs',
    ]);
    expect(new Set(MOTIFS.map((m) => m.id)).size).toBe(40);
  });
});
