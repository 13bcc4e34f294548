// The motif library: small stitched shapes that a symbol layer stamps onto the chart. Each motif is
// drawn as text rows, top row first; "#", "X" or "*" is a stitched cell, any other character empty.

export type MotifCategory = 'hearts' | 'stars' | 'flowers' | 'leaves' | 'geometric' | 'borders' | 'figurative';

export interface Motif {
  id: string;
  name: string;
  category: MotifCategory;
  /** The rows as drawn, top row first. */
  mask: readonly string[];
  width: number;
  height: number;
}

/** The categories in the order the picker shows them. */
export const MOTIF_CATEGORIES: ReadonlyArray<{ id: MotifCategory; name: string }> = [
  { id: 'hearts', name: 'Hearts' },
  { id: 'stars', name: 'Stars' },
  { id: 'flowers', name: 'Flowers' },
  { id: 'leaves', name: 'Leaves' },
  { id: 'geometric', name: 'Geometric' },
  { id: 'borders', name: 'Borders' },
  { id: 'figurative', name: 'Motifs' },
];

const STITCHED = new Set(['#', 'X', '*']);

function motif(id: string, name: string, category: MotifCategory, rows: readonly string[]): Motif {
  return Object.freeze({
    id,
    name,
    category,
    mask: Object.freeze([...rows]),
    width: rows[0]?.length ?? 0,
    height: rows.length,
  });
}

/** Whether cell (x, y) of the motif is stitched. */
export function isStitched(m: Motif, x: number, y: number): boolean {
  return STITCHED.has(m.mask[y]?.[x] ?? '');
}

export const MOTIFS: readonly Motif[] = Object.freeze([
  motif('heart_small', 'Small heart', 'hearts', ['.#.#.', '#####', '.###.', '..#..']),
  motif('heart_classic', 'Classic heart', 'hearts', ['.##.##.', '#######', '#######', '.#####.', '..###..', '...#...']),
  motif('heart_outline', 'Open heart', 'hearts', ['.##.##.', '#.....#', '#.....#', '#.....#', '.#...#.', '..###..']),
  motif('heart_double', 'Double heart', 'hearts', [
    '.#...#...#...#.',
    '###.###.###.###',
    '#######.#######',
    '.#####...#####.',
    '..###.....###..',
    '...#.......#...',
  ]),
  motif('star_5point', 'Five-point star', 'stars', [
    '...#...',
    '...#...',
    '#######',
    '.#####.',
    '..#.#..',
    '.#...#.',
    '#.....#',
  ]),
  motif('star_6point', 'Six-point star', 'stars', [
    '...#...',
    '..###..',
    '#######',
    '.#####.',
    '#######',
    '..###..',
    '...#...',
  ]),
  motif('star_4point', 'Four-point star', 'stars', ['..#..', '.###.', '#####', '.###.', '..#..']),
  motif('sparkle', 'Sparkle', 'stars', ['..#..', '.###.', '#.#.#', '.###.', '..#..']),
  motif('asterisk', 'Asterisk', 'stars', ['#.#.#', '.###.', '#####', '.###.', '#.#.#']),
  motif('daisy', 'Daisy', 'flowers', ['...#...', '.#.#.#.', '..###..', '#######', '..###..', '.#.#.#.', '...#...']),
  motif('tulip', 'Tulip', 'flowers', ['#.#.#', '#####', '.###.', '..#..', '#.#.#', '..#..', '..#..']),
  motif('rose', 'Rose', 'flowers', ['.#####.', '.#####.', '###.###', '##.#.##', '.#####.', '..###..', '...#...']),
  motif('blossom_5p', 'Blossom', 'flowers', ['.#.#.', '#####', '.###.', '#####', '.#.#.']),
  motif('sunflower', 'Sunflower', 'flowers', [
    '...###...',
    '.#.....#.',
    '...###...',
    '#.#####.#',
    '..#####..',
    '#.#####.#',
    '...###...',
    '.#.....#.',
    '...###...',
  ]),
  motif('leaf_simple', 'Simple leaf', 'leaves', ['..#..', '.###.', '#####', '#####', '.###.', '..#..', '..#..']),
  motif('leaf_oak', 'Oak leaf', 'leaves', [
    '.###.',
    '.###.',
    '#####',
    '.###.',
    '#####',
    '.###.',
    '#####',
    '.###.',
    '..#..',
  ]),
  motif('sprig', 'Sprig', 'leaves', ['..#..', '#.#.#', '.###.', '..#..', '#.#.#', '.###.', '..#..']),
  motif('ivy', 'Ivy', 'leaves', ['...#...', '.#.#.#.', '#######', '#######', '...#...']),
  motif('circle', 'Circle', 'geometric', ['.#####.', '#######', '#######', '#######', '#######', '#######', '.#####.']),
  motif('ring', 'Ring', 'geometric', ['.#####.', '#.....#', '#.....#', '#.....#', '#.....#', '#.....#', '.#####.']),
  motif('square', 'Square', 'geometric', ['#####', '#####', '#####', '#####', '#####']),
  motif('triangle', 'Triangle', 'geometric', ['...#...', '..###..', '.#####.', '#######', '#######']),
  motif('diamond', 'Diamond', 'geometric', [
    '...#...',
    '..###..',
    '.#####.',
    '#######',
    '.#####.',
    '..###..',
    '...#...',
  ]),
  motif('hexagon', 'Hexagon', 'geometric', ['..###..', '.#####.', '#######', '#######', '.#####.', '..###..']),
  motif('plus', 'Plus', 'geometric', ['..#..', '..#..', '#####', '..#..', '..#..']),
  motif('x_cross', 'Cross (X)', 'geometric', ['#...#', '.#.#.', '..#..', '.#.#.', '#...#']),
  motif('zigzag', 'Zigzag', 'borders', ['#...#...', '.#.#.#.#', '..#...#.']),
  motif('wave', 'Wave', 'borders', ['##....##', '..#..#..', '...##...']),
  motif('greek_key', 'Greek key', 'borders', ['########', '.......#', '#####..#', '#...#..#', '########']),
  motif('dots_line', 'Dotted line', 'borders', ['#.#.#.#.']),
  motif('herringbone', 'Herringbone', 'borders', ['#..##..#', '.##..##.', '#..##..#', '.##..##.']),
  motif('braid', 'Braid', 'borders', ['###..###', '..####..', '..####..', '###..###']),
  motif('cat', 'Cat', 'figurative', [
    '##.....##',
    '###...###',
    '#########',
    '#..###..#',
    '#########',
    '####.####',
    '.#######.',
    '..#####..',
    '...###...',
  ]),
  motif('bird', 'Bird', 'figurative', [
    '.##.....',
    '#####...',
    '.####.##',
    '.#######',
    '.#######',
    '..######',
    '...#.#..',
  ]),
  motif('house', 'House', 'figurative', [
    '....#....',
    '...###...',
    '..#####..',
    '.#######.',
    '#########',
    '.#######.',
    '.#######.',
    '.#######.',
    '.#######.',
  ]),
  motif('tree_pine', 'Pine tree', 'figurative', [
    '...#...',
    '..###..',
    '.#####.',
    '..###..',
    '.#####.',
    '#######',
    '#######',
    '...#...',
    '...#...',
  ]),
  motif('sun', 'Sun', 'figurative', [
    '....#....',
    '.#..#..#.',
    '...###...',
    '..#####..',
    '#.#####.#',
    '..#####..',
    '...###...',
    '.#..#..#.',
    '....#....',
  ]),
  motif('moon', 'Crescent moon', 'figurative', [
    '...####',
    '.###...',
    '##.....',
    '##.....',
    '##.....',
    '.###...',
    '...####',
  ]),
  motif('anchor', 'Anchor', 'figurative', [
    '..###..',
    '..#.#..',
    '..###..',
    '.#####.',
    '...#...',
    '...#...',
    '#..#..#',
    '.##.##.',
    '..###..',
  ]),
  motif('acorn', 'Acorn', 'figurative', ['..#..', '.###.', '#####', '.###.', '.###.', '.###.', '..#..']),
]);

/** The motif with this id, if the library has one. */
export function findMotif(id: string): Motif | undefined {
  return MOTIFS.find((m) => m.id === id);
}
