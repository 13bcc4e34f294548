// The canvas view's input rules: what pressing, moving and releasing the pointer do with the four
// drags (pan, paint stroke, backstitch, layer move), one at a time; the wheel's zoom steps, one per
// animation frame; the pinch; and the keys. Pure: the view hands in each event with what it
// measured and carries out the commands that come back, in their order.
import type { EditorLayer, EditorProject } from '../ipc/types';
import { type ComposedBackstitch, type ComposedKnot, layerExtent } from '../model/compose';
import type { PaintMode } from '../model/edits';
import {
  ladderStep,
  ZOOM_MAX,
  ZOOM_MIN,
  type Anchor,
  type Carry,
  type Hit,
  type Rect,
  type Vertex,
  anchorIn,
  carryStep,
  clampZoom,
  eraseTarget,
  pickLayer,
  wheelFactor,
} from './canvas';
import { holdsWork, removeQuestion } from './layerList';

export type Drag =
  | { kind: 'pan'; x: number; y: number }
  | { kind: 'paint'; last: Vertex }
  | { kind: 'backstitch'; start: Vertex; current: Vertex }
  | { kind: 'layer'; id: string; offsetX: number; offsetY: number; carry: Carry; x: number; y: number };

/** The drag in progress, if any, and the pointer that drives it. */
export interface Drags {
  readonly drag: Drag | null;
  readonly pointer: number | null;
}

export const NO_DRAG: Drags = Object.freeze({ drag: null, pointer: null });

/**
 * What the view does for an event. Edits are in chart coordinates; a knot or backstitch takes the
 * colour the view stitches with.
 */
export type Command =
  /** Suppress the event's default action. */
  | { do: 'prevent' }
  /** A drag began: capture its pointer on the viewport and mark the page as dragging. */
  | { do: 'capture'; pointer: number }
  /** The drag ended: release its pointer and the page's mark. */
  | { do: 'release'; pointer: number }
  /** Scroll the viewport by this much. */
  | { do: 'scroll'; x: number; y: number }
  | { do: 'paintCell'; cell: Vertex }
  | { do: 'paintLine'; from: Vertex; to: Vertex }
  | { do: 'toggleKnot'; vertex: Vertex }
  | { do: 'addBackstitch'; a: Vertex; b: Vertex }
  | { do: 'removeBackstitch'; layerId: string; index: number }
  | { do: 'removeKnot'; layerId: string; index: number }
  | { do: 'selectLayer'; id: string | null }
  | { do: 'moveLayer'; id: string; x: number; y: number }
  | { do: 'dropTool' }
  /** Remove the layer; when a question is given, only if the user agrees to it. */
  | { do: 'removeLayer'; id: string; question: string | null };

export interface Step {
  drags: Drags;
  commands: Command[];
}

/** A pointer event, as the page reports it. */
export interface PointerInput {
  pointerId: number;
  clientX: number;
  clientY: number;
}

export interface PressInput extends PointerInput {
  pointerType: string;
  button: number;
}

/** What lies under the pointer, measured only when a rule asks. */
export type HitTest = () => Hit | null;

/** What a press looks at, read when it is needed. */
export interface Scene {
  readonly tool: PaintMode | null;
  readonly project: EditorProject | null;
  readonly activeLayerId: string | null;
  readonly backstitches: readonly ComposedBackstitch[];
  readonly knots: readonly ComposedKnot[];
}

const begin = (drag: Drag, pointer: number, before: Command[] = []): Step => ({
  drags: { drag, pointer },
  commands: [...before, { do: 'capture', pointer }],
});
const only = (drags: Drags, commands: Command[] = []): Step => ({ drags, commands });

/**
 * A press: touch pointers and buttons other than the primary and middle one do nothing, nor does a
 * press during a drag. On the chart a tool acts (a backstitch or paint stroke begins, a knot
 * toggles, the eraser takes a segment, a knot or a cell), else a layer under the pointer is picked
 * and its move begins; anything else begins a pan.
 */
export function press(drags: Drags, event: PressInput, hitTest: HitTest, scene: Scene): Step {
  if (event.pointerType === 'touch') return only(drags);
  if (event.button !== 0 && event.button !== 1) return only(drags);
  if (drags.drag) return only(drags);
  const hit = hitTest();
  const tool = scene.tool;
  const id = event.pointerId;
  if (hit) {
    const prevent: Command = { do: 'prevent' };
    if (tool === 'backstitch')
      return begin({ kind: 'backstitch', start: hit.vertex, current: hit.vertex }, id, [prevent]);
    if (tool === 'knot') return only(drags, [prevent, { do: 'toggleKnot', vertex: hit.vertex }]);
    if (tool === 'erase') {
      const target = eraseTarget(hit.vertex, hit.cell, scene.backstitches, scene.knots);
      if (target?.kind === 'backstitch')
        return only(drags, [prevent, { do: 'removeBackstitch', layerId: target.layerId, index: target.index }]);
      if (target?.kind === 'knot')
        return only(drags, [prevent, { do: 'removeKnot', layerId: target.layerId, index: target.index }]);
    }
    if (tool === 'erase' || tool === 'paint')
      return begin({ kind: 'paint', last: hit.cell }, id, [prevent, { do: 'paintCell', cell: hit.cell }]);
    const project = scene.project;
    const layer = project && pickLayer(project, scene.activeLayerId, hit.cell, (l) => layerExtent(l, project.canvas));
    if (layer) {
      const select: Command[] = layer.id === scene.activeLayerId ? [] : [{ do: 'selectLayer', id: layer.id }];
      const { offset_x: offsetX, offset_y: offsetY } = layer;
      const carry = { x: 0, y: 0 };
      const moving: Drag = { kind: 'layer', id: layer.id, offsetX, offsetY, carry, x: event.clientX, y: event.clientY };
      return begin(moving, id, [prevent, ...select]);
    }
  }
  return begin({ kind: 'pan', x: event.clientX, y: event.clientY }, id);
}

/**
 * A move of the drag's pointer: a pan scrolls against it, a layer moves by the whole cells it
 * passed (`cellPx` a cell's size), a paint stroke paints the line to a new cell and a backstitch
 * follows it to a new corner. A move within the same cell or to the same corner changes nothing.
 */
export function move(drags: Drags, event: PointerInput, hitTest: HitTest, cellPx: number): Step {
  const d = drags.drag;
  if (!d || event.pointerId !== drags.pointer) return only(drags);
  const { clientX: x, clientY: y } = event;
  if (d.kind === 'pan') return only({ ...drags, drag: { ...d, x, y } }, [{ do: 'scroll', x: d.x - x, y: d.y - y }]);
  if (d.kind === 'layer') {
    const { step, carry } = carryStep(d.carry, x - d.x, y - d.y, cellPx);
    const next = { ...d, carry, x, y };
    if (step.x === 0 && step.y === 0) return only({ ...drags, drag: next });
    next.offsetX += step.x;
    next.offsetY += step.y;
    return only({ ...drags, drag: next }, [{ do: 'moveLayer', id: d.id, x: next.offsetX, y: next.offsetY }]);
  }
  const hit = hitTest();
  if (!hit) return only(drags);
  if (d.kind === 'paint') {
    const [cx, cy] = hit.cell;
    if (cx === d.last[0] && cy === d.last[1]) return only(drags);
    return only({ ...drags, drag: { ...d, last: hit.cell } }, [{ do: 'paintLine', from: d.last, to: hit.cell }]);
  }
  const [vx, vy] = hit.vertex;
  if (vx === d.current[0] && vy === d.current[1]) return only(drags);
  return only({ ...drags, drag: { ...d, current: hit.vertex } });
}

/**
 * The drag's pointer released (or cancelled, which adds nothing): a backstitch whose end differs
 * from its start is added; every drag ends.
 */
export function release(drags: Drags, pointerId: number, cancelled: boolean): Step {
  const d = drags.drag;
  if (!d || pointerId !== drags.pointer) return only(drags);
  const commands: Command[] = [];
  if (d.kind === 'backstitch' && !cancelled && (d.current[0] !== d.start[0] || d.current[1] !== d.start[1]))
    commands.push({ do: 'addBackstitch', a: d.start, b: d.current });
  commands.push({ do: 'release', pointer: pointerId });
  return only(NO_DRAG, commands);
}

// --- Keys ------------------------------------------------------------------------------------

export interface KeyScene {
  readonly tool: PaintMode | null;
  readonly activeLayerId: string | null;
  readonly activeLayer: EditorLayer | null;
}

/**
 * A key on the window (`taken`: already handled, or typed into a field): Escape leaves the tool,
 * else the active layer; Delete and Backspace remove the active layer, asking first when it holds
 * work.
 */
export function keyCommands(key: string, taken: boolean, scene: KeyScene): Command[] {
  if (taken) return [];
  if (key === 'Escape') {
    if (scene.tool) return [{ do: 'dropTool' }];
    return scene.activeLayerId ? [{ do: 'selectLayer', id: null }] : [];
  }
  const layer = scene.activeLayer;
  if ((key === 'Delete' || key === 'Backspace') && layer)
    return [
      { do: 'prevent' },
      { do: 'removeLayer', id: layer.id, question: holdsWork(layer) ? removeQuestion(layer) : null },
    ];
  return [];
}

// --- Zoom about a point -----------------------------------------------------------------------

/** A new zoom and the anchor kept in place while it is set. */
export interface ZoomAbout extends Anchor {
  zoom: number;
}

/** Ctrl/Cmd + wheel events waiting for the next animation frame: their factors multiplied, the last anchor. */
export interface WheelPending {
  readonly factor: number;
  readonly ax: number;
  readonly ay: number;
  readonly cursorX: number;
  readonly cursorY: number;
  readonly scheduled: boolean;
}

export const NO_WHEEL: WheelPending = Object.freeze({
  factor: 1,
  ax: 0,
  ay: 0,
  cursorX: 0,
  cursorY: 0,
  scheduled: false,
});

/** The zoom buttons: a stop of the ladder out or in (within 25..800), or back to 100. */
export function buttonZoom(button: 'out' | 'in' | 'reset', zoom: number): number {
  if (button === 'out') return Math.max(ZOOM_MIN, ladderStep('out', zoom));
  if (button === 'in') return Math.min(ZOOM_MAX, ladderStep('in', zoom));
  return 100;
}

/** Only a wheel with Ctrl or Cmd held zooms; a plain one scrolls as usual. */
export const wheelZooms = (event: { ctrlKey: boolean; metaKey: boolean }) => event.ctrlKey || event.metaKey;

/**
 * A zooming wheel event over the frame (the viewport at `viewport`): its factor joins the pending
 * ones and its point becomes the anchor. `schedule` is true for the first since the last step:
 * the view then asks for a step at the next animation frame.
 */
export function wheelInput(
  pending: WheelPending,
  event: { deltaY: number; clientX: number; clientY: number },
  frame: Rect,
  viewport: Rect,
): { pending: WheelPending; schedule: boolean } {
  const { ax, ay } = anchorIn(frame, event.clientX, event.clientY);
  const next = {
    factor: pending.factor * wheelFactor(event.deltaY),
    ax,
    ay,
    cursorX: event.clientX - viewport.left,
    cursorY: event.clientY - viewport.top,
    scheduled: true,
  };
  return { pending: next, schedule: !pending.scheduled };
}

/** The frame's step: the pending events' zoom from `zoom`, or null when it stays the same. The pending events are used up. */
export function wheelStep(pending: WheelPending, zoom: number): ZoomAbout | null {
  const next = clampZoom(zoom * pending.factor);
  if (next === zoom) return null;
  return { zoom: next, ax: pending.ax, ay: pending.ay, cursorX: pending.cursorX, cursorY: pending.cursorY };
}

// --- Pinch -------------------------------------------------------------------------------------

export interface TouchPoint {
  clientX: number;
  clientY: number;
}

/** A pinch: the two points' start distance (0 when none runs), the zoom then and the anchor. */
export interface Pinch {
  readonly distance: number;
  readonly zoom: number;
  readonly ax: number;
  readonly ay: number;
}

export const NO_PINCH: Pinch = Object.freeze({ distance: 0, zoom: 100, ax: 0, ay: 0 });

const distanceOf = (t: ArrayLike<TouchPoint>) => Math.hypot(t[0].clientX - t[1].clientX, t[0].clientY - t[1].clientY);
const midOf = (t: ArrayLike<TouchPoint>) => ({
  x: (t[0].clientX + t[1].clientX) / 2,
  y: (t[0].clientY + t[1].clientY) / 2,
});

/**
 * A touch start: with exactly two points a pinch begins at `zoom`, anchored at their midpoint in
 * the frame that `frame` measures; else nothing changes.
 */
export function pinchStart(pinch: Pinch, touches: ArrayLike<TouchPoint>, zoom: number, frame: () => Rect): Pinch {
  if (touches.length !== 2) return pinch;
  const m = midOf(touches);
  return { distance: distanceOf(touches), zoom, ...anchorIn(frame(), m.x, m.y) };
}

/**
 * A touch move with two points during a pinch: the start zoom scaled by the points' spread, the
 * anchor kept under their midpoint now (in the viewport that `viewport` measures, asked only for
 * a new zoom); null when the zoom stays.
 */
export function pinchMove(
  pinch: Pinch,
  touches: ArrayLike<TouchPoint>,
  zoom: number,
  viewport: () => Rect,
): ZoomAbout | null {
  if (touches.length !== 2 || pinch.distance <= 0) return null;
  const next = clampZoom((pinch.zoom * distanceOf(touches)) / pinch.distance);
  if (next === zoom) return null;
  const v = viewport();
  const m = midOf(touches);
  return { zoom: next, ax: pinch.ax, ay: pinch.ay, cursorX: m.x - v.left, cursorY: m.y - v.top };
}

/** A touch ended or cancelled: the pinch is over. */
export const pinchEnd = (pinch: Pinch): Pinch => ({ ...pinch, distance: 0 });
