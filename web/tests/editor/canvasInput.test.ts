import { describe, expect, it } from 'vitest';
import type { Hit, Vertex } from '../../src/lib/editor/canvas';
import {
  type Command,
  type Drags,
  NO_DRAG,
  NO_PINCH,
  NO_WHEEL,
  type Scene,
  buttonZoom,
  keyCommands,
  move,
  pinchEnd,
  pinchMove,
  pinchStart,
  press,
  release,
  wheelInput,
  wheelStep,
  wheelZooms,
} from '../../src/lib/editor/canvasInput';
import { removeQuestion } from '../../src/lib/editor/layerList';
import type { ComposedBackstitch, ComposedKnot } from '../../src/lib/model/compose';
import { blank, chart, image, project, text, thread } from '../model/fixtures';

// A 4 × 3 photo under a paint layer with one edit at (1, 1), and an inset photo at (2, 1).
const scenery = project(
  [
    image('photo', chart(['0000', '0000', '0000'], [thread('310')])),
    blank('paint', { pixel_edits: { '1,1': '310' } }),
    image('inset', chart(['00', '00'], [thread('321')]), { offset_x: 2, offset_y: 1 }),
  ],
  { canvas: { width: 4, height: 3 } },
);
const seg = (layer_id: string, a: Vertex, b: Vertex): ComposedBackstitch => ({
  layer_id,
  a,
  b,
  color_code: '310',
  key: 'dmc:310' as ComposedBackstitch['key'],
});
const knot = (layer_id: string, x: number, y: number): ComposedKnot => ({
  layer_id,
  x,
  y,
  color_code: '310',
  key: 'dmc:310' as ComposedKnot['key'],
});

const scene = (more: Partial<Scene> = {}): Scene => ({
  tool: null,
  project: scenery,
  activeLayerId: null,
  backstitches: [],
  knots: [],
  ...more,
});
const on =
  (cell: Vertex, vertex: Vertex = cell) =>
  () => ({ cell, vertex });
const nowhere = () => null;
/** A hit test that fails the test when asked. */
const unasked = (): Hit | null => {
  throw new Error('the hit test was asked');
};
const primary = { pointerId: 7, pointerType: 'mouse', button: 0, clientX: 100, clientY: 50 };
const at = (clientX: number, clientY: number, pointerId = 7) => ({ pointerId, clientX, clientY });

const prevent: Command = { do: 'prevent' };
const capture: Command = { do: 'capture', pointer: 7 };
const released: Command = { do: 'release', pointer: 7 };

describe('canvas input: a press', () => {
  it.each<[string, Partial<Scene>, Hit, Drags['drag'], Command[]]>([
    [
      'a backstitch starts at the corner',
      { tool: 'backstitch' },
      { cell: [1, 1], vertex: [2, 1] },
      { kind: 'backstitch', start: [2, 1], current: [2, 1] },
      [prevent, capture],
    ],
    [
      'a knot toggles on the corner, without a drag',
      { tool: 'knot' },
      { cell: [1, 1], vertex: [2, 1] },
      null,
      [prevent, { do: 'toggleKnot', vertex: [2, 1] }],
    ],
    [
      'paint paints the cell and starts a stroke',
      { tool: 'paint' },
      { cell: [3, 2], vertex: [3, 2] },
      { kind: 'paint', last: [3, 2] },
      [prevent, { do: 'paintCell', cell: [3, 2] }, capture],
    ],
    [
      'the eraser takes a segment within reach, counted in its own layer',
      { tool: 'erase', backstitches: [seg('a', [0, 0], [1, 0]), seg('b', [5, 5], [6, 5]), seg('b', [1, 1], [2, 2])] },
      { cell: [1, 1], vertex: [1, 1] },
      null,
      [prevent, { do: 'removeBackstitch', layerId: 'b', index: 1 }],
    ],
    [
      'the eraser takes a knot on the corner when no segment is in reach',
      { tool: 'erase', backstitches: [seg('a', [3, 3], [4, 3])], knots: [knot('a', 0, 0), knot('b', 1, 1)] },
      { cell: [1, 1], vertex: [1, 1] },
      null,
      [prevent, { do: 'removeKnot', layerId: 'b', index: 0 }],
    ],
    [
      'the eraser erases the cell otherwise and starts a stroke',
      { tool: 'erase', knots: [knot('a', 0, 0)] },
      { cell: [1, 1], vertex: [1, 1] },
      { kind: 'paint', last: [1, 1] },
      [prevent, { do: 'paintCell', cell: [1, 1] }, capture],
    ],
    [
      'without a tool the topmost layer there is picked, made active and moved',
      { activeLayerId: 'paint' },
      { cell: [2, 1], vertex: [2, 1] },
      { kind: 'layer', id: 'inset', offsetX: 2, offsetY: 1, carry: { x: 0, y: 0 }, x: 100, y: 50 },
      [prevent, { do: 'selectLayer', id: 'inset' }, capture],
    ],
    [
      'the active layer keeps the press where it covers the cell',
      { activeLayerId: 'photo' },
      { cell: [0, 0], vertex: [0, 0] },
      { kind: 'layer', id: 'photo', offsetX: 0, offsetY: 0, carry: { x: 0, y: 0 }, x: 100, y: 50 },
      [prevent, capture],
    ],
    [
      'a press where no layer covers the cell pans',
      { project: { ...scenery, layers: scenery.layers.map((l) => ({ ...l, visible: false })) } },
      { cell: [1, 1], vertex: [1, 1] },
      { kind: 'pan', x: 100, y: 50 },
      [capture],
    ],
    [
      'a press without a project pans',
      { project: null },
      { cell: [1, 1], vertex: [1, 1] },
      { kind: 'pan', x: 100, y: 50 },
      [capture],
    ],
  ])('%s', (_, more, hit, drag, commands) => {
    const step = press(NO_DRAG, primary, () => hit, scene(more));
    expect(step.commands).toEqual(commands);
    expect(step.drags).toEqual(drag ? { drag, pointer: 7 } : NO_DRAG);
  });

  it('pans outside the chart whatever the tool, and the middle button acts as the primary one', () => {
    for (const tool of [null, 'paint', 'erase', 'backstitch', 'knot'] as const) {
      const step = press(NO_DRAG, { ...primary, button: 1 }, nowhere, scene({ tool }));
      expect(step).toEqual({ drags: { drag: { kind: 'pan', x: 100, y: 50 }, pointer: 7 }, commands: [capture] });
    }
  });

  it('ignores touch, other buttons and a press during a drag, without measuring', () => {
    const dragging: Drags = { drag: { kind: 'pan', x: 0, y: 0 }, pointer: 3 };
    for (const [drags, event] of [
      [NO_DRAG, { ...primary, pointerType: 'touch' }],
      [NO_DRAG, { ...primary, button: 2 }],
      [dragging, primary],
    ] as const) {
      const step = press(drags, event, unasked, scene({ tool: 'paint' }));
      expect(step).toEqual({ drags, commands: [] });
      expect(step.drags).toBe(drags);
    }
  });
});

describe('canvas input: the drags', () => {
  const begun = (d: Drags['drag']): Drags => ({ drag: d, pointer: 7 });

  it('pans against the pointer without measuring, and ignores other pointers', () => {
    let drags = begun({ kind: 'pan', x: 100, y: 50 });
    let step = move(drags, at(90, 65), unasked, 10);
    expect(step.commands).toEqual([{ do: 'scroll', x: 10, y: -15 }]);
    drags = step.drags;
    step = move(drags, at(95, 60), unasked, 10);
    expect(step.commands).toEqual([{ do: 'scroll', x: -5, y: 5 }]);
    expect(move(step.drags, at(0, 0, 8), unasked, 10)).toEqual({ drags: step.drags, commands: [] });
    expect(release(step.drags, 8, false)).toEqual({ drags: step.drags, commands: [] });
    expect(release(step.drags, 7, false)).toEqual({ drags: NO_DRAG, commands: [released] });
  });

  it('paints the line to each new cell only, and nothing outside the chart', () => {
    let drags = begun({ kind: 'paint', last: [2, 3] });
    const moves: Array<[() => Hit | null, Command[]]> = [
      [on([2, 3], [3, 4]), []],
      [on([5, 3]), [{ do: 'paintLine', from: [2, 3], to: [5, 3] }]],
      [nowhere, []],
      [on([5, 4]), [{ do: 'paintLine', from: [5, 3], to: [5, 4] }]],
    ];
    for (const [hit, commands] of moves) {
      const step = move(drags, at(0, 0), hit, 10);
      expect(step.commands).toEqual(commands);
      if (commands.length === 0) expect(step.drags).toBe(drags);
      drags = step.drags;
    }
    expect(release(drags, 7, false)).toEqual({ drags: NO_DRAG, commands: [released] });
  });

  it('adds a backstitch from its start to the last corner on release, none on its start or when cancelled', () => {
    const start = begun({ kind: 'backstitch', start: [4, 4], current: [4, 4] });
    let step = move(start, at(0, 0), on([4, 4], [4, 4]), 10);
    expect(step).toEqual({ drags: start, commands: [] });
    expect(release(start, 7, false).commands).toEqual([released]);
    step = move(start, at(0, 0), on([9, 7], [10, 8]), 10);
    expect(step).toEqual({ drags: begun({ kind: 'backstitch', start: [4, 4], current: [10, 8] }), commands: [] });
    expect(release(step.drags, 7, false).commands).toEqual([{ do: 'addBackstitch', a: [4, 4], b: [10, 8] }, released]);
    expect(release(step.drags, 7, true)).toEqual({ drags: NO_DRAG, commands: [released] });
  });

  it('moves a layer by whole cells, the rest with its sign kept for the next move', () => {
    // 10 px cells: half a cell moves nothing; 2.5 cells right and 0.4 down in all move two cells
    // right; 0.6 more right and 0.7 down make one more each way; going back 1.6 cells moves one
    // cell left.
    let drags = begun({ kind: 'layer', id: 'inset', offsetX: 2, offsetY: 1, carry: { x: 0, y: 0 }, x: 0, y: 0 });
    const moves: Array<[number, number, Command[]]> = [
      [5, 2, []],
      [25, 4, [{ do: 'moveLayer', id: 'inset', x: 4, y: 1 }]],
      [31, 11, [{ do: 'moveLayer', id: 'inset', x: 5, y: 2 }]],
      [15, 11, [{ do: 'moveLayer', id: 'inset', x: 4, y: 2 }]],
    ];
    for (const [x, y, commands] of moves) {
      const step = move(drags, at(x, y), unasked, 10);
      expect(step.commands).toEqual(commands);
      drags = step.drags;
    }
    expect(drags.drag).toMatchObject({ offsetX: 4, offsetY: 2, x: 15, y: 11 });
    expect(release(drags, 7, false)).toEqual({ drags: NO_DRAG, commands: [released] });
  });

  it('ends a drag only once', () => {
    const ended = release(begun({ kind: 'paint', last: [0, 0] }), 7, false).drags;
    expect(release(ended, 7, false)).toEqual({ drags: NO_DRAG, commands: [] });
    expect(move(ended, at(1, 1), unasked, 10)).toEqual({ drags: NO_DRAG, commands: [] });
  });
});

describe('canvas input: keys', () => {
  const photo = scenery.layers[0];
  const greeting = text('greeting', 'Hi', '310');
  it.each<[string, boolean, Parameters<typeof keyCommands>[2], Command[]]>([
    ['Escape', false, { tool: 'paint', activeLayerId: 'photo', activeLayer: photo }, [{ do: 'dropTool' }]],
    ['Escape', false, { tool: null, activeLayerId: 'photo', activeLayer: photo }, [{ do: 'selectLayer', id: null }]],
    ['Escape', false, { tool: null, activeLayerId: null, activeLayer: null }, []],
    [
      'Delete',
      false,
      { tool: 'paint', activeLayerId: 'greeting', activeLayer: greeting },
      [prevent, { do: 'removeLayer', id: 'greeting', question: null }],
    ],
    [
      'Backspace',
      false,
      { tool: null, activeLayerId: 'photo', activeLayer: photo },
      [prevent, { do: 'removeLayer', id: 'photo', question: removeQuestion(photo) }],
    ],
    ['Delete', false, { tool: null, activeLayerId: null, activeLayer: null }, []],
    ['Backspace', true, { tool: 'paint', activeLayerId: 'photo', activeLayer: photo }, []],
    ['Escape', true, { tool: 'paint', activeLayerId: 'photo', activeLayer: photo }, []],
    ['a', false, { tool: 'paint', activeLayerId: 'photo', activeLayer: photo }, []],
  ])('%s (taken: %s)', (key, taken, keyScene, commands) => {
    expect(keyCommands(key, taken, keyScene)).toEqual(commands);
  });

  it('asks before removing a layer that holds work', () => {
    const painted = text('greeting', 'Hi', '310', { pixel_edits: { '0,0': '310' } });
    const [, remove] = keyCommands('Delete', false, { tool: null, activeLayerId: 'greeting', activeLayer: painted });
    expect(remove).toEqual({ do: 'removeLayer', id: 'greeting', question: removeQuestion(painted) });
  });
});

describe('canvas input: zoom', () => {
  const frame = { left: 100, top: 50, width: 400, height: 200 };
  const viewport = { left: 60, top: 20, width: 600, height: 400 };

  it('zooms with the wheel only while Ctrl or Cmd is held', () => {
    expect([
      wheelZooms({ ctrlKey: true, metaKey: false }),
      wheelZooms({ ctrlKey: false, metaKey: true }),
      wheelZooms({ ctrlKey: false, metaKey: false }),
    ]).toEqual([true, true, false]);
  });

  it('coalesces the wheel events of a frame into one step with their factors, about the last point', () => {
    let pending = NO_WHEEL;
    const scheduled: boolean[] = [];
    for (const [clientX, clientY] of [
      [200, 100],
      [300, 100],
      [600, 0],
    ]) {
      const next = wheelInput(pending, { deltaY: 30, clientX, clientY }, frame, viewport);
      scheduled.push(next.schedule);
      pending = next.pending;
    }
    expect(scheduled).toEqual([true, false, false]);
    // The last point lies right of and above the frame: its anchor is clamped to the corner.
    const step = wheelStep(pending, 100)!;
    expect(step.zoom).toBeCloseTo(100 * Math.exp(-0.45), 10);
    expect(step).toMatchObject({ ax: 1, ay: 0, cursorX: 540, cursorY: -20 });
    // After the step the next event schedules again.
    expect(wheelInput(NO_WHEEL, { deltaY: 30, clientX: 300, clientY: 150 }, frame, viewport)).toMatchObject({
      schedule: true,
      pending: { ax: 0.5, ay: 0.5 },
    });
  });

  it('takes no step that leaves the zoom where it is, and never leaves 25..800', () => {
    const out = wheelInput(NO_WHEEL, { deltaY: 400, clientX: 300, clientY: 150 }, frame, viewport).pending;
    const inward = wheelInput(NO_WHEEL, { deltaY: -400, clientX: 300, clientY: 150 }, frame, viewport).pending;
    expect([wheelStep(out, 25), wheelStep(inward, 800)]).toEqual([null, null]);
    expect([wheelStep(out, 30)?.zoom, wheelStep(inward, 700)?.zoom]).toEqual([25, 800]);
    expect(wheelStep(NO_WHEEL, 100)).toBeNull();
    expect([buttonZoom('out', 40), buttonZoom('out', 125), buttonZoom('in', 790), buttonZoom('reset', 340)]).toEqual([
      32, 100, 800, 100,
    ]);
    expect([buttonZoom('out', 26), buttonZoom('in', 780), buttonZoom('out', 25), buttonZoom('in', 800)]).toEqual([
      25, 800, 25, 800,
    ]);
  });

  it('pinches from the start zoom by the spread of two points, about their first midpoint', () => {
    const two = (d: number, mx = 300, my = 150) => [
      { clientX: mx - d / 2, clientY: my },
      { clientX: mx + d / 2, clientY: my },
    ];
    const measured: string[] = [];
    const frameOf = () => (measured.push('frame'), frame);
    const viewportOf = () => (measured.push('viewport'), viewport);
    expect(pinchStart(NO_PINCH, two(100).slice(0, 1), 150, frameOf)).toBe(NO_PINCH);
    const pinch = pinchStart(NO_PINCH, two(100, 200, 100), 150, frameOf);
    expect(pinch).toEqual({ distance: 100, zoom: 150, ax: 0.25, ay: 0.25 });
    expect(pinchMove(pinch, two(200, 400, 220), 150, viewportOf)).toEqual({
      zoom: 300,
      ax: 0.25,
      ay: 0.25,
      cursorX: 340,
      cursorY: 200,
    });
    // No new zoom, one point, a pinch ended or clamped to where the zoom is: nothing, unmeasured.
    expect(pinchMove(pinch, two(100), 150, viewportOf)).toBeNull();
    expect(pinchMove(pinch, two(200).slice(0, 1), 150, viewportOf)).toBeNull();
    expect(pinchMove(pinchEnd(pinch), two(200), 150, viewportOf)).toBeNull();
    expect(pinchMove(pinch, two(10_000), 800, viewportOf)).toBeNull();
    expect(pinchMove(pinch, two(1), 140, viewportOf)?.zoom).toBe(25);
    expect(measured).toEqual(['frame', 'viewport', 'viewport']);
    expect(pinchEnd(pinch)).toEqual({ ...pinch, distance: 0 });
  });
});
