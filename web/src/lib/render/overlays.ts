// The canvas view's backstitches and knots as a few SVG paths: one for the segments and one for the
// knots of each thread, in the order the threads first appear. A chart may carry up to a million
// overlays; an element for each would stall the page, a path for each thread does not.
import type { ThreadKey } from '../model/threads';

/** The knots' radius in cells. */
export const KNOT_RADIUS = 0.32;

export interface OverlayPath {
  key: ThreadKey;
  /** Path data in cell units. */
  d: string;
}

function grouped<T extends { key: ThreadKey }>(items: readonly T[], draw: (item: T) => string): OverlayPath[] {
  const parts = new Map<ThreadKey, string[]>();
  for (const item of items) {
    let list = parts.get(item.key);
    if (!list) parts.set(item.key, (list = []));
    list.push(draw(item));
  }
  return [...parts].map(([key, list]) => ({ key, d: list.join('') }));
}

/** One path of straight segments per thread. */
export function segmentPaths(
  segments: ReadonlyArray<{ key: ThreadKey; a: readonly number[]; b: readonly number[] }>,
): OverlayPath[] {
  return grouped(segments, (s) => `M${s.a[0]} ${s.a[1]}L${s.b[0]} ${s.b[1]}`);
}

/** One path of circles per thread. */
export function knotPaths(knots: ReadonlyArray<{ key: ThreadKey; x: number; y: number }>): OverlayPath[] {
  const r = KNOT_RADIUS;
  return grouped(knots, (k) => `M${k.x - r} ${k.y}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`);
}
