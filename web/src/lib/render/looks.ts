// The looks the tiled drawing copies into the chart: per palette entry a cross tile, a tinted tile
// with its symbol, or a flat colour; and in "grid" mode the tiles with the grid's lines in them.
// They are drawn once and kept while the cell size and the scale stay the same.
import { type ChartView, RENDER, drawCell } from './chart';
import { type Glyph, type Spill, bakedTile, glyph } from './glyphs';
import { type GridBake, linedTile } from './gridLines';
import type { SurfaceMaker } from './surface';

// Little-endian RGBA as one 32-bit word, as every browser lays out image data.
export const word = (r: number, g: number, b: number, a: number) => ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
const PAPER: readonly number[] = [0xfb, 0xf6, 0xe9];
export const PAPER_WORD = word(PAPER[0], PAPER[1], PAPER[2], 255);

const looks = new Map<string, Uint32Array | Glyph | null>();
const bakes = new Map<string, { tile: Uint32Array; spill: Spill }>();
const linedTiles = new Map<string, Uint32Array>();
const linedTables = new Map<string, Array<Uint32Array | undefined>>();
let linedPixels = 0;
let looksScale = '';

/** Forgets every look when the cell size or the scale changes. */
export function useScale(s: number, ratio: number): void {
  const scale = `${s}|${ratio}`;
  if (scale === looksScale) return;
  looks.clear();
  bakes.clear();
  linedTiles.clear();
  linedTables.clear();
  linedPixels = 0;
  looksScale = scale;
}

function cached<T extends Uint32Array | Glyph | null>(key: string, make: () => T): T {
  if (!looks.has(key)) looks.set(key, make());
  return looks.get(key) as T;
}

function crossTile(
  make: SurfaceMaker,
  size: number,
  s: number,
  ratio: number,
  rgb: readonly number[],
  alpha: number,
  washed: boolean,
): Uint32Array | null {
  const surface = make(size, size);
  if (!surface) return null;
  surface.setTransform(ratio, 0, 0, ratio, 0, 0);
  surface.clearRect(0, 0, size, size);
  drawCell(surface, 'realistic', 0, 0, s, { rgb, symbol: '' }, alpha, washed);
  return new Uint32Array(surface.getImageData(0, 0, size, size).data.slice().buffer);
}

/** A tile of t × t pixels of one colour. */
export function flatTile(colour: number, t: number): Uint32Array {
  return cached(`f|${colour}`, () => new Uint32Array(t * t).fill(colour));
}

export interface PaletteLooks {
  /** Each entry's colour as a pixel ("original" mode; "grid" mode's tint). */
  fills: Uint32Array;
  /** Each entry's tile (`tileSize` × `tileSize` pixels), or null where its cells are filled flat. */
  tiles: Array<Uint32Array | null>;
  tileSize: number;
  /** "grid" mode: each entry's symbol, or (with `spills`) the part of it outside the cell. */
  glyphs: Array<Glyph | Spill | null>;
  spills: boolean;
  /** What tells two tiles apart, for the tiles made from them. */
  keys: string[];
}

/** The look of every palette entry for a view at a scale, or null when no surface can be made. */
export function paletteLooks(view: ChartView, ratio: number, make: SurfaceMaker): PaletteLooks | null {
  const { palette } = view.pattern;
  const s = view.cellPx;
  const t = s * ratio;
  const n = palette.length;
  const out: PaletteLooks = {
    fills: new Uint32Array(n),
    tiles: new Array(n).fill(null),
    tileSize: Math.ceil(t),
    glyphs: new Array(n).fill(null),
    spills: false,
    keys: new Array(n).fill(''),
  };
  for (let i = 0; i < n; i++) {
    const { rgb, symbol } = palette[i];
    const a = view.highlightIdx !== null && view.highlightIdx !== i ? RENDER.dimAlpha : 1;
    if (view.mode === 'original') {
      out.fills[i] = word(rgb[0], rgb[1], rgb[2], Math.round(255 * a));
    } else if (view.mode === 'grid') {
      const f = 0.42 * a;
      const fill = word(
        ...([0, 1, 2].map((c) => Math.round(PAPER[c] * (1 - f) + rgb[c] * f)) as [number, number, number]),
        255,
      );
      out.fills[i] = fill;
      const g = cached(`g|${symbol}`, () => glyph(make, symbol, s, ratio));
      if (!g) return null;
      // At a whole number of pixels per cell a symbol sits at the same place in every cell: its
      // part inside the cell is baked into the cell's tile and only what spills over is blended.
      if (Number.isInteger(t)) {
        const key = `t|${fill}|${symbol}|${a}`;
        let baked = bakes.get(key);
        if (!baked) bakes.set(key, (baked = bakedTile(fill, g, t, a)));
        out.tiles[i] = baked.tile;
        out.glyphs[i] = baked.spill;
        out.keys[i] = key;
        out.spills = true;
      } else {
        out.glyphs[i] = g;
      }
    } else {
      const washed = view.highlightIdx === i;
      const tile = cached(`c|${rgb.join(',')}|${a}|${washed}`, () =>
        crossTile(make, Math.ceil(t), s, ratio, rgb, a, washed),
      );
      if (!tile) return null;
      out.tiles[i] = tile;
    }
  }
  return out;
}

/** Tiles of cells with the grid's lines in them, by thread and kind of place (see `linedCells`). */
export interface LinedCells {
  /** Entry (thread × kinds + kind), the thread n (the palette's size) for an empty cell; made by `make` on first use. */
  table: Array<Uint32Array | undefined>;
  kinds: number;
  rowKind: Int16Array;
  columnKind: Int16Array;
  columnKinds: number;
  make(at: number): Uint32Array;
}

/**
 * The tiles of a chart's cells with the grid's lines in them, for the palette's tinted tiles and
 * the paper of empty cells; a cell's kind is its row's kind × the number of column kinds + its
 * column's kind. Kept for the last few palettes drawn.
 */
export function linedCells(bake: GridBake, looks: PaletteLooks, background: number, size: string): LinedCells {
  const { tiles, keys } = looks;
  const n = tiles.length;
  const kinds = bake.columnKinds * bake.rowOf.length;
  const sig = `${size}|${background}|${keys.join('/')}`;
  let table = linedTables.get(sig);
  if (!table) {
    if (linedTables.size > 3 || linedPixels > 4_000_000) {
      linedTables.clear();
      linedTiles.clear();
      linedPixels = 0;
    }
    linedTables.set(sig, (table = new Array<Uint32Array | undefined>((n + 1) * kinds)));
  }
  const made = table;
  return {
    table: made,
    kinds,
    rowKind: bake.rowKind,
    columnKind: bake.columnKind,
    columnKinds: bake.columnKinds,
    make(at: number): Uint32Array {
      const v = Math.floor(at / kinds);
      const kind = at % kinds;
      const key = `${size}|${v === n ? `paper ${background}` : keys[v]}|${kind}`;
      let tl = linedTiles.get(key);
      if (!tl) {
        const plain = v === n ? flatTile(background, bake.t) : (tiles[v] as Uint32Array);
        tl = linedTile(bake, plain, kind);
        linedTiles.set(key, tl);
        linedPixels += tl.length;
      }
      return (made[at] = tl);
    },
  };
}
