// Turning a layer's own stitches with its image. When an image layer's picture is flipped or turned
// by a quarter, its chart turns with it; its paint edits, backstitches and knots are in the layer's
// own grid and must turn the same way, or they end up on stitches they never belonged to.
//
// Cells of a w × h chart move as the chart's cells do; vertices (cell corners, 0..w by 0..h) move
// the same way about the grid's outer corners.

export type TurnOp = 'flip_h' | 'flip_v' | 'rotate_cw' | 'rotate_ccw' | 'rotate_180';

type Point = [number, number];

export interface TurnableEdits {
  pixel_edits: Record<string, string | null>;
  backstitches: { a: [number, number]; b: [number, number]; color_code: string }[];
  french_knots: { x: number; y: number; color_code: string }[];
}

/** Where cell (x, y) of a w × h grid lands. */
export function turnCell(op: TurnOp, x: number, y: number, w: number, h: number): Point {
  return turnPoint(op, x, y, w - 1, h - 1);
}

/** Where vertex (x, y) of a w × h grid lands. */
export function turnVertex(op: TurnOp, x: number, y: number, w: number, h: number): Point {
  return turnPoint(op, x, y, w, h);
}

// (mx, my) is the largest coordinate on each axis: w − 1, h − 1 for cells, w, h for vertices.
function turnPoint(op: TurnOp, x: number, y: number, mx: number, my: number): Point {
  switch (op) {
    case 'flip_h':
      return [mx - x, y];
    case 'flip_v':
      return [x, my - y];
    case 'rotate_180':
      return [mx - x, my - y];
    case 'rotate_cw':
      return [my - y, x];
    case 'rotate_ccw':
      return [y, mx - x];
  }
}

/** The grid size after the operation: quarter turns exchange width and height. */
export function turnedSize(op: TurnOp, w: number, h: number): { w: number; h: number } {
  return op === 'rotate_cw' || op === 'rotate_ccw' ? { w: h, h: w } : { w, h };
}

const EDIT_KEY = /^(\d+),(\d+)$/;

/**
 * The layer's edits and overlays turned with a w × h chart (its size before the operation).
 * Paint edits are moved only where their key names a cell of the grid; any other key is kept as it
 * is (the compositor ignores it, and a save writes it back unchanged). When a moved edit lands on a
 * key that an unmoved one keeps, the moved one wins: it names a real cell.
 */
export function turnEdits<T extends TurnableEdits>(layer: T, op: TurnOp, w: number, h: number): T {
  const moved: Record<string, string | null> = {};
  const kept: Record<string, string | null> = {};
  for (const [key, value] of Object.entries(layer.pixel_edits)) {
    const m = EDIT_KEY.exec(key);
    const x = m ? Number(m[1]) : -1;
    const y = m ? Number(m[2]) : -1;
    if (m && x < w && y < h) {
      const [nx, ny] = turnCell(op, x, y, w, h);
      moved[`${nx},${ny}`] = value;
    } else {
      kept[key] = value;
    }
  }
  const vertex = (p: [number, number]): [number, number] => turnVertex(op, p[0], p[1], w, h);
  return {
    ...layer,
    pixel_edits: { ...kept, ...moved },
    backstitches: layer.backstitches.map((s) => ({ ...s, a: vertex(s.a), b: vertex(s.b) })),
    french_knots: layer.french_knots.map((k) => {
      const [x, y] = vertex([k.x, k.y]);
      return { ...k, x, y };
    }),
  };
}

/**
 * The layer's edits and overlays turned by several operations in turn, starting from a w × h chart
 * (each operation's size is the one the operation before it left).
 */
export function turnEditsBy<T extends TurnableEdits>(layer: T, ops: readonly TurnOp[], w: number, h: number): T {
  let turned = layer;
  for (const op of ops) {
    turned = turnEdits(turned, op, w, h);
    ({ w, h } = turnedSize(op, w, h));
  }
  return turned;
}
