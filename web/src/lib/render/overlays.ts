// The canvas view's backstitches and knots as a few SVG paths: one for the segments and one for the
// knots of each thread, in the order the threads first appear. A chart may carry up to a million
// overlays; an element for each would stall the page, a path for each thread does not. Only the
// overlays in the part of the chart on screen are drawn; when more lie there than a page draws at
// once (a large chart zoomed far out, its cells a pixel or two wide), each thread's overlays are
// shown as the blocks of cells they fall in, too small to tell apart from the stitches anyway.
import type { ThreadKey } from '../model/threads';

/** The knots' radius in cells. */
export const KNOT_RADIUS = 0.32;

/** Overlays of one kind drawn one by one in view at most; more are drawn as blocks. */
export const DRAWN_AT_MOST = 20_000;

export interface OverlayPath {
  key: ThreadKey;
  /** Path data in cell units. */
  d: string;
}

/** A part of the chart in cells: [x0, x1) × [y0, y1). */
export interface CellView {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The overlays to draw: one by one, or as blocks of `block` cells a side when too many. */
export interface OverlayDrawing {
  segments: OverlayPath[];
  knots: OverlayPath[];
  /** Filled blocks standing for the overlays, one path per thread; empty when drawn one by one. */
  blocks: OverlayPath[];
  block: number;
}

type Segment = { key: ThreadKey; a: readonly number[]; b: readonly number[] };
type Knot = { key: ThreadKey; x: number; y: number };

// A line's caps and a knot's radius reach under a cell past their vertices.
const REACH = 1;

/** The part of a chart drawn at `cellPx` that a rectangle in CSS pixels from its corner shows. */
export function cellView(part: { left: number; top: number; width: number; height: number }, cellPx: number): CellView {
  return {
    x0: part.left / cellPx,
    y0: part.top / cellPx,
    x1: (part.left + part.width) / cellPx,
    y1: (part.top + part.height) / cellPx,
  };
}

/** The segment's box reaches into the view (with a cell to spare for its caps). */
export function segmentInView(s: { a: readonly number[]; b: readonly number[] }, v: CellView): boolean {
  const ax = s.a[0];
  const bx = s.b[0];
  const ay = s.a[1];
  const by = s.b[1];
  return (
    Math.max(ax, bx) >= v.x0 - REACH &&
    Math.min(ax, bx) <= v.x1 + REACH &&
    Math.max(ay, by) >= v.y0 - REACH &&
    Math.min(ay, by) <= v.y1 + REACH
  );
}

/** The knot lies in the view (with a cell to spare for its size). */
export function knotInView(k: { x: number; y: number }, v: CellView): boolean {
  return k.x >= v.x0 - REACH && k.x <= v.x1 + REACH && k.y >= v.y0 - REACH && k.y <= v.y1 + REACH;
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

const segmentPath = (s: Segment) => `M${s.a[0]} ${s.a[1]}L${s.b[0]} ${s.b[1]}`;
const knotPath = (k: Knot) => {
  const r = KNOT_RADIUS;
  return `M${k.x - r} ${k.y}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
};

/** One path of straight segments per thread. */
export function segmentPaths(segments: readonly Segment[]): OverlayPath[] {
  return grouped(segments, segmentPath);
}

/** One path of circles per thread. */
export function knotPaths(knots: readonly Knot[]): OverlayPath[] {
  return grouped(knots, knotPath);
}

/** The items that `inView` keeps, or null once there are more than `most`. */
function kept<T>(items: readonly T[], inView: (item: T) => boolean, most: number): T[] | null {
  const out: T[] = [];
  for (const item of items) {
    if (!inView(item)) continue;
    if (out.length === most) return null;
    out.push(item);
  }
  return out;
}

/**
 * The blocks of `block` cells a side (aligned to the chart's corner) that hold a point of the
 * overlays in view, each filled in the thread of the first overlay found there.
 */
function blockPaths(
  v: CellView,
  block: number,
  visit: (mark: (key: ThreadKey, x: number, y: number) => void) => void,
): OverlayPath[] {
  const bx0 = Math.floor(v.x0 / block) - 1;
  const by0 = Math.floor(v.y0 / block) - 1;
  const cols = Math.floor(v.x1 / block) + 2 - bx0;
  const rows = Math.floor(v.y1 / block) + 2 - by0;
  const taken = new Uint8Array(cols * rows);
  const parts = new Map<ThreadKey, string[]>();
  visit((key, x, y) => {
    const bx = Math.floor(x / block) - bx0;
    const by = Math.floor(y / block) - by0;
    if (bx < 0 || by < 0 || bx >= cols || by >= rows || taken[by * cols + bx]) return;
    taken[by * cols + bx] = 1;
    let list = parts.get(key);
    if (!list) parts.set(key, (list = []));
    list.push(`M${(bx + bx0) * block} ${(by + by0) * block}h${block}v${block}h${-block}z`);
  });
  return [...parts].map(([key, list]) => ({ key, d: list.join('') }));
}

/**
 * What the view draws of the overlays in the part `v` of the chart: each segment and knot that
 * reaches into it, or, when more than `most` of either kind do, blocks of as many cells a side as
 * keep the blocks in view under `most`, filled where any overlay lies (segments by their middle).
 */
export function overlayDrawing(
  segments: readonly Segment[],
  knots: readonly Knot[],
  v: CellView | null,
  most = DRAWN_AT_MOST,
): OverlayDrawing {
  if (!v || v.x1 <= v.x0 || v.y1 <= v.y0) return { segments: [], knots: [], blocks: [], block: 0 };
  const inSegments = kept(segments, (s) => segmentInView(s, v), most);
  const inKnots = inSegments && kept(knots, (k) => knotInView(k, v), most);
  if (inSegments && inKnots) {
    return { segments: segmentPaths(inSegments), knots: knotPaths(inKnots), blocks: [], block: 0 };
  }
  const area = (v.x1 - v.x0 + 2 * REACH) * (v.y1 - v.y0 + 2 * REACH);
  const block = Math.max(1, Math.ceil(Math.sqrt(area / most)));
  const blocks = blockPaths(v, block, (mark) => {
    for (const s of segments) if (segmentInView(s, v)) mark(s.key, (s.a[0] + s.b[0]) / 2, (s.a[1] + s.b[1]) / 2);
    for (const k of knots) if (knotInView(k, v)) mark(k.key, k.x, k.y);
  });
  return { segments: [], knots: [], blocks, block };
}
