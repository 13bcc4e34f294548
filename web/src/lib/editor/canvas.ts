// The canvas view's arithmetic: cell size, hit tests, the eraser's choice, picking a layer under
// the pointer, whole-cell layer moves, zoom about the cursor and the part of the chart on screen.
// Pure; the view feeds it measurements and events.
import type { EditorLayer, EditorProject } from '../ipc/types';
import { type Size, layerExtent } from '../model/compose';

export const ZOOM_MIN = 25;
export const ZOOM_MAX = 800;
/**
 * The zoom buttons' and keys' stops: each about 1.25 times the one before (three to a doubling),
 * so that 100 % to 800 % takes nine steps.
 */
export const ZOOM_LADDER: readonly number[] = Object.freeze([
  25, 32, 40, 50, 64, 80, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800,
]);
/** Room left around the chart inside the viewport when the base cell size is chosen. */
const ROOM_MARGIN = 96;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A rectangle as the page measures it, with its right and bottom edges. */
export interface Box extends Rect {
  right: number;
  bottom: number;
}

export type Vertex = [number, number];

/** What a point of the chart hits: the cell under it and the nearest cell corner. */
export interface Hit {
  cell: Vertex;
  vertex: Vertex;
}

/** The cell size at zoom 100 for a chart in a viewport of the given content size. */
export function baseCellSize(
  chart: { width: number; height: number } | null,
  viewport: { width: number; height: number },
): number {
  if (!chart) return 12;
  const roomW = Math.max(120, viewport.width - ROOM_MARGIN);
  const roomH = Math.max(120, viewport.height - ROOM_MARGIN);
  const base = Math.min(Math.floor(roomW / Math.max(1, chart.width)), Math.floor(roomH / Math.max(1, chart.height)));
  return Math.min(40, Math.max(2, base));
}

/** The next stop of the ladder in or out from `zoom` (a zoom between stops goes to the nearer one that way). */
export function ladderStep(direction: 'in' | 'out', zoom: number): number {
  // A zoom within 2 % of a stop counts as on it, so that a step always moves visibly.
  if (direction === 'in') return ZOOM_LADDER.find((z) => z > zoom * 1.02) ?? ZOOM_MAX;
  return [...ZOOM_LADDER].reverse().find((z) => z < zoom / 1.02) ?? ZOOM_MIN;
}

/**
 * The zoom at which the whole chart fills the viewport's content box (inside its padding), within
 * 25–800; zoom 100 is `baseCellSize`, which leaves more room and is rounded down.
 */
export function fitZoom(
  chart: { width: number; height: number } | null,
  viewport: { width: number; height: number },
): number {
  if (!chart) return 100;
  const cell = Math.min(
    Math.max(1, viewport.width) / Math.max(1, chart.width),
    Math.max(1, viewport.height) / Math.max(1, chart.height),
  );
  return clampZoom((100 * cell) / baseCellSize(chart, viewport));
}

export function cellPxFor(base: number, zoom: number): number {
  return Math.max(1, (base * zoom) / 100);
}

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

/** The pointer as fractions of the chart frame, or null when it lies outside. */
export function fractionIn(frame: Rect, clientX: number, clientY: number): { fx: number; fy: number } | null {
  if (!(frame.width > 0 && frame.height > 0)) return null;
  const fx = (clientX - frame.left) / frame.width;
  const fy = (clientY - frame.top) / frame.height;
  if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1)) return null;
  return { fx, fy };
}

const clampInt = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The cell under a point of the frame (the right and bottom edges hit the last cell). */
export function cellAt(fx: number, fy: number, w: number, h: number): Vertex {
  return [clampInt(Math.floor(fx * w), 0, w - 1), clampInt(Math.floor(fy * h), 0, h - 1)];
}

/** The nearest cell corner to a point of the frame. */
export function vertexAt(fx: number, fy: number, w: number, h: number): Vertex {
  return [clampInt(Math.round(fx * w), 0, w), clampInt(Math.round(fy * h), 0, h)];
}

/** What the pointer hits on a chart drawn in `frame`, or null without a chart or outside it. */
export function hitAt(
  chart: { width: number; height: number } | null,
  frame: Rect | null,
  clientX: number,
  clientY: number,
): Hit | null {
  if (!chart || !frame) return null;
  const f = fractionIn(frame, clientX, clientY);
  if (!f) return null;
  return {
    cell: cellAt(f.fx, f.fy, chart.width, chart.height),
    vertex: vertexAt(f.fx, f.fy, chart.width, chart.height),
  };
}

/** Distance from a point to a segment (to its end a when both ends coincide). */
export function segmentDistance(p: Vertex, a: readonly number[], b: readonly number[]): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  let t = len2 === 0 ? 0 : ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2;
  t = Math.min(1, Math.max(0, t));
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

/** A segment is erased when the pressed corner lies closer than this, in cells. */
export const ERASE_REACH = 0.4;

export interface Overlaid {
  layer_id: string;
}

export type EraseTarget =
  | { kind: 'backstitch'; layerId: string; index: number }
  | { kind: 'knot'; layerId: string; index: number }
  | { kind: 'cell'; cell: Vertex }
  | null;

/** Position of entry `at` among the entries of its own layer. */
function indexInLayer(list: readonly Overlaid[], at: number): number {
  let k = 0;
  for (let i = 0; i < at; i++) if (list[i].layer_id === list[at].layer_id) k++;
  return k;
}

/**
 * What the eraser removes at a press: the nearest backstitch within reach of the corner, else a
 * knot exactly on it, else the cell (on the active layer).
 */
export function eraseTarget(
  vertex: Vertex | null,
  cell: Vertex | null,
  backstitches: ReadonlyArray<Overlaid & { a: readonly number[]; b: readonly number[] }>,
  knots: ReadonlyArray<Overlaid & { x: number; y: number }>,
): EraseTarget {
  if (vertex) {
    let best = -1;
    let bestDistance = ERASE_REACH;
    backstitches.forEach((s, i) => {
      const d = segmentDistance(vertex, s.a, s.b);
      if (d < bestDistance) {
        best = i;
        bestDistance = d;
      }
    });
    if (best >= 0)
      return { kind: 'backstitch', layerId: backstitches[best].layer_id, index: indexInLayer(backstitches, best) };
    const k = knots.findIndex((n) => n.x === vertex[0] && n.y === vertex[1]);
    if (k >= 0) return { kind: 'knot', layerId: knots[k].layer_id, index: indexInLayer(knots, k) };
  }
  return cell ? { kind: 'cell', cell } : null;
}

/** A layer covers a cell when it is visible and shows something there (a blank layer: an edit). */
export function coversCell(layer: EditorLayer, extent: Size, cx: number, cy: number): boolean {
  if (!layer.visible) return false;
  if (layer.kind === 'blank') return `${cx - layer.offset_x},${cy - layer.offset_y}` in layer.pixel_edits;
  if (!(extent.w > 0 && extent.h > 0)) return false;
  const x = cx - layer.offset_x;
  const y = cy - layer.offset_y;
  return x >= 0 && y >= 0 && x < extent.w && y < extent.h;
}

/** The layer a press on a cell picks: the active one when it covers the cell, else the topmost that does. */
export function pickLayer(
  project: EditorProject,
  activeId: string | null,
  cell: Vertex,
  extentOf: (layer: EditorLayer) => Size,
): EditorLayer | null {
  const covers = (l: EditorLayer) => coversCell(l, extentOf(l), cell[0], cell[1]);
  const active = project.layers.find((l) => l.id === activeId);
  if (active && covers(active)) return active;
  for (let i = project.layers.length - 1; i >= 0; i--) if (covers(project.layers[i])) return project.layers[i];
  return null;
}

/**
 * The active layer's outline, in chart cells: shown for an image or blank layer that covers
 * something, when the project has more than one layer.
 */
export function layerOutline(
  project: EditorProject | null,
  layer: EditorLayer | null,
): { x: number; y: number; w: number; h: number } | null {
  if (!project || !layer || project.layers.length < 2 || (layer.kind !== 'image' && layer.kind !== 'blank'))
    return null;
  const e = layerExtent(layer, project.canvas);
  return e.w > 0 && e.h > 0 ? { x: layer.offset_x, y: layer.offset_y, w: e.w, h: e.h } : null;
}

export interface Carry {
  x: number;
  y: number;
}

/**
 * A layer drag moves by whole cells: the pointer's movement in cells is added to the carry, its
 * whole parts (toward zero) become the step and the rest stays for the next move.
 */
export function carryStep(carry: Carry, dxPx: number, dyPx: number, cellPx: number): { step: Carry; carry: Carry } {
  const x = carry.x + dxPx / cellPx;
  const y = carry.y + dyPx / cellPx;
  const step = { x: Math.trunc(x), y: Math.trunc(y) };
  return { step, carry: { x: x - step.x, y: y - step.y } };
}

/** The factor of one Ctrl/Cmd + wheel event. */
export function wheelFactor(deltaY: number): number {
  return Math.exp(-0.005 * deltaY);
}

/** A zoom's anchor: the frame's point (ax, ay) (fractions) kept under the viewport point (cursorX, cursorY). */
export interface Anchor {
  ax: number;
  ay: number;
  cursorX: number;
  cursorY: number;
}

/** A point as fractions of the frame, each clamped to 0..1 (a zoom's anchor). */
export function anchorIn(frame: Rect, clientX: number, clientY: number): { ax: number; ay: number } {
  return {
    ax: Math.min(1, Math.max(0, (clientX - frame.left) / (frame.width || 1))),
    ay: Math.min(1, Math.max(0, (clientY - frame.top) / (frame.height || 1))),
  };
}

/**
 * The scroll position that puts the frame's point (ax, ay) (fractions) under the viewport point
 * (cursorX, cursorY): the frame's offset in the scrolled content plus the anchor, less the cursor.
 */
export function anchoredScroll(frameInContent: number, frameSize: number, anchor: number, cursor: number): number {
  return frameInContent + anchor * frameSize - cursor;
}

/** The zoom display: the zoom rounded (halves up), with a per-cent sign. */
export function zoomLabel(zoom: number): string {
  return `${Math.floor(zoom + 0.5)}%`;
}

/** The part of the frame inside the viewport, in pixels from the frame's top-left corner. */
export function visiblePart(frame: Box, viewport: Box): Rect {
  return {
    left: Math.max(0, viewport.left - frame.left),
    top: Math.max(0, viewport.top - frame.top),
    width: Math.max(0, Math.min(frame.right, viewport.right) - Math.max(frame.left, viewport.left)),
    height: Math.max(0, Math.min(frame.bottom, viewport.bottom) - Math.max(frame.top, viewport.top)),
  };
}

export function sameRect(a: Rect | null, b: Rect): boolean {
  return a !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

/**
 * The part of a chart drawn at `cellPx` that a viewport of `client` pixels (its padding `pad`, the
 * frame centred in it when smaller) shows once scrolled to the anchor; found before a zoom is set,
 * so that the chart is drawn once, for the part it will show.
 */
export function predictedVisible(
  chart: { width: number; height: number },
  cellPx: number,
  client: { width: number; height: number },
  pad: number,
  anchor: Anchor,
): Rect {
  const axis = (size: number, room: number, at: number, cursor: number) => {
    const offset = pad + Math.max(0, (room - 2 * pad - size) / 2);
    const scroll = Math.min(Math.max(0, size + 2 * pad - room), Math.max(0, anchoredScroll(offset, size, at, cursor)));
    const start = Math.max(0, scroll - offset);
    return { start, length: Math.max(0, Math.min(size, scroll + room - offset) - start) };
  };
  const x = axis(chart.width * cellPx, client.width, anchor.ax, anchor.cursorX);
  const y = axis(chart.height * cellPx, client.height, anchor.ay, anchor.cursorY);
  return { left: x.start, top: y.start, width: x.length, height: y.length };
}
