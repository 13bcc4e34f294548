import { describe, expect, it } from 'vitest';
import {
  anchoredScroll,
  baseCellSize,
  carryStep,
  cellAt,
  cellPxFor,
  clampZoom,
  eraseTarget,
  fractionIn,
  hitAt,
  layerOutline,
  pickLayer,
  predictedVisible,
  sameRect,
  segmentDistance,
  vertexAt,
  visiblePart,
  wheelFactor,
  zoomLabel,
} from '../../src/lib/editor/canvas';
import { layerExtent } from '../../src/lib/model/compose';
import { blank, chart, image, project, text, thread } from '../model/fixtures';

describe('canvas view: cell size and hit tests', () => {
  it('chooses the base cell from the room around the chart, within 2..40', () => {
    const vp = { width: 800, height: 600 };
    expect(baseCellSize({ width: 40, height: 40 }, vp)).toBe(12);
    expect(baseCellSize({ width: 400, height: 400 }, vp)).toBe(2);
    expect(baseCellSize({ width: 5, height: 5 }, vp)).toBe(40);
    expect(baseCellSize(null, vp)).toBe(12);
    // A tiny viewport still leaves 120 px of room.
    expect(baseCellSize({ width: 10, height: 10 }, { width: 50, height: 50 })).toBe(12);
    expect([cellPxFor(12, 50), cellPxFor(2, 25)]).toEqual([6, 1]);
  });

  it('hits the last cell and the far corner on the bottom-right edge, nothing 1 px outside', () => {
    const frame = { left: 100, top: 50, width: 400, height: 300 };
    const at = fractionIn(frame, 500, 350)!;
    expect(cellAt(at.fx, at.fy, 40, 30)).toEqual([39, 29]);
    expect(vertexAt(at.fx, at.fy, 40, 30)).toEqual([40, 30]);
    expect(fractionIn(frame, 501, 200)).toBeNull();
    expect(fractionIn(frame, 99, 200)).toBeNull();
    const inner = fractionIn(frame, 100 + 10 * 3.4, 50 + 10 * 2.6)!;
    expect([cellAt(inner.fx, inner.fy, 40, 30), vertexAt(inner.fx, inner.fy, 40, 30)]).toEqual([
      [3, 2],
      [3, 3],
    ]);
  });

  it('hits a cell and a corner only with a chart and a frame, and inside the frame', () => {
    const frame = { left: 100, top: 50, width: 400, height: 300 };
    const chart40 = { width: 40, height: 30 };
    expect(hitAt(chart40, frame, 500, 350)).toEqual({ cell: [39, 29], vertex: [40, 30] });
    expect(hitAt(chart40, frame, 134, 76)).toEqual({ cell: [3, 2], vertex: [3, 3] });
    expect([hitAt(null, frame, 134, 76), hitAt(chart40, null, 134, 76), hitAt(chart40, frame, 99, 76)]).toEqual([
      null,
      null,
      null,
    ]);
  });
});

describe('canvas view: the eraser', () => {
  const seg = (layer_id: string, a: number[], b: number[]) => ({ layer_id, a, b });
  const knot = (layer_id: string, x: number, y: number) => ({ layer_id, x, y });

  it('measures to the nearest point of a segment, or its end when both ends coincide', () => {
    expect(segmentDistance([1, 1], [0, 0], [2, 1])).toBeCloseTo(0.447, 3);
    expect(segmentDistance([1, 1], [0, 0], [2, 2])).toBe(0);
    expect(segmentDistance([3, 4], [0, 0], [0, 0])).toBe(5);
  });

  it('takes a segment within reach first, then a knot on the corner, then the cell', () => {
    const backstitches = [seg('a', [0, 0], [2, 1]), seg('b', [5, 5], [6, 5]), seg('b', [0, 0], [2, 2])];
    const knots = [knot('a', 1, 1), knot('b', 1, 1)];
    expect(eraseTarget([1, 1], [1, 1], backstitches, knots)).toEqual({ kind: 'backstitch', layerId: 'b', index: 1 });
    expect(eraseTarget([1, 1], [1, 1], backstitches.slice(0, 2), knots)).toEqual({
      kind: 'knot',
      layerId: 'a',
      index: 0,
    });
    expect(eraseTarget([1, 1], [0, 0], [], [])).toEqual({ kind: 'cell', cell: [0, 0] });
    expect(eraseTarget(null, null, backstitches, knots)).toBeNull();
  });

  it('misses a segment at exactly 0.4 and prefers the earlier one on equal distance', () => {
    expect(eraseTarget([0, 0], [0, 0], [seg('a', [0.4, -1], [0.4, 1])], [])).toEqual({ kind: 'cell', cell: [0, 0] });
    const two = [seg('a', [0, 1], [4, 1]), seg('b', [0, -1], [4, -1]), seg('b', [0, 0.2], [3, 0.2])];
    expect(
      eraseTarget(
        [2, 0],
        [2, 0],
        two.slice(0, 2).map((s) => ({ ...s, a: [s.a[0], s.a[1] * 0.3], b: [s.b[0], s.b[1] * 0.3] })),
        [],
      ),
    ).toEqual({
      kind: 'backstitch',
      layerId: 'a',
      index: 0,
    });
    expect(eraseTarget([2, 0], [2, 0], two, [])).toEqual({ kind: 'backstitch', layerId: 'b', index: 1 });
  });
});

describe('canvas view: picking and moving layers', () => {
  const p = project(
    [
      image('photo', chart(['0000', '0000', '0000'], [thread('310')])),
      blank('paint', { pixel_edits: { '1,1': '310', '2,1': null } }),
      image('inset', chart(['00', '00'], [thread('321')]), { offset_x: 2, offset_y: 1 }),
    ],
    { canvas: { width: 4, height: 3 } },
  );
  const extent = (l: Parameters<typeof layerExtent>[0]) => layerExtent(l, p.canvas);
  const pick = (active: string | null, cell: [number, number]) => pickLayer(p, active, cell, extent)?.id ?? null;

  it('keeps the active layer where it covers the cell, else takes the topmost that does', () => {
    expect(pick('photo', [3, 2])).toBe('photo');
    expect(pick(null, [3, 2])).toBe('inset');
    expect(pick('inset', [0, 0])).toBe('photo');
  });

  it('lets a blank layer cover only its edited cells, holes included', () => {
    expect(pick(null, [1, 1])).toBe('paint');
    expect(pick(null, [2, 1])).toBe('inset');
    expect(pick(null, [0, 1])).toBe('photo');
    const hidden = { ...p, layers: p.layers.map((l) => (l.id === 'photo' ? { ...l, visible: false } : l)) };
    expect(pickLayer(hidden, null, [0, 0], extent)).toBeNull();
  });

  it('outlines the active image or blank layer, when there is more than one layer', () => {
    const outlined = (layers: Parameters<typeof project>[0], active: number) =>
      layerOutline(project(layers, { canvas: { width: 4, height: 3 } }), layers[active]);
    const photo = image('photo', chart(['0000', '0000', '0000'], [thread('310')]));
    const inset = image('inset', chart(['00', '00'], [thread('321')]), { offset_x: 2, offset_y: 1 });
    expect(outlined([photo, inset], 1)).toEqual({ x: 2, y: 1, w: 2, h: 2 });
    expect(outlined([photo, blank('paint', { offset_x: 1 })], 1)).toEqual({ x: 1, y: 0, w: 4, h: 3 });
    expect(outlined([photo], 0)).toBeNull();
    expect(outlined([photo, text('hi', 'Hi', '310')], 1)).toBeNull();
    expect(outlined([photo, image('empty', null)], 1)).toBeNull();
    expect(layerOutline(null, photo)).toBeNull();
  });

  it('moves by whole cells, keeping the rest with its sign for the next move', () => {
    let r = carryStep({ x: 0, y: 0 }, 25, 4, 10);
    expect(r.step).toEqual({ x: 2, y: 0 });
    expect(r.carry.x).toBeCloseTo(0.5);
    expect(r.carry.y).toBeCloseTo(0.4);
    r = carryStep(r.carry, 6, 7, 10);
    expect(r.step).toEqual({ x: 1, y: 1 });
    r = carryStep({ x: 0, y: 0 }, -15, 0, 10);
    expect(r.step.x).toBe(-1);
    expect(r.carry.x).toBeCloseTo(-0.5);
  });
});

describe('canvas view: zoom', () => {
  it('zooms a wheel step of deltaY 100 from 100 to about 60.65, shown as 61%', () => {
    const z = clampZoom(100 * wheelFactor(100));
    expect(z).toBeCloseTo(60.65, 2);
    expect(zoomLabel(z)).toBe('61%');
    // Three events in one frame make one step with their factors multiplied.
    expect(clampZoom(100 * wheelFactor(30) ** 3)).toBeCloseTo(100 * Math.exp(-0.45), 6);
  });

  it('never leaves 25..800', () => {
    let z = 100;
    for (let i = 0; i < 50; i++) z = clampZoom(z * wheelFactor(-400));
    expect(z).toBe(800);
    for (let i = 0; i < 50; i++) z = clampZoom(z * wheelFactor(400));
    expect(z).toBe(25);
    expect([clampZoom(Math.min(800, 790 + 25)), clampZoom(Math.max(25, 30 - 25))]).toEqual([800, 25]);
  });

  it('predicts the part of the chart on screen after a zoom, as the layout will place it', () => {
    // Cells of 10 px in a 500 × 400 viewport with 32 px padding.
    type Four = [number, number, number, number];
    const cases: Array<[string, [number, number], Four, Four]> = [
      // 100 × 100 cells: the frame's middle 250 px into the viewport, and its top at the top.
      ['scrolled to the anchor', [100, 100], [0.5, 0, 250, 0], [250, 0, 500, 400]],
      // A chart smaller than the viewport is centred and shown whole, wherever the anchor is.
      ['centred and whole', [10, 8], [0.5, 0, 250, 0], [0, 0, 100, 80]],
      // Anchored at the far corner, the scroll stops at its end.
      ['stopped at the end', [100, 100], [1, 1, 0, 0], [532, 632, 468, 368]],
    ];
    for (const [what, [width, height], [ax, ay, cursorX, cursorY], [left, top, w, h]] of cases) {
      const anchor = { ax, ay, cursorX, cursorY };
      expect(predictedVisible({ width, height }, 10, { width: 500, height: 400 }, 32, anchor), what).toEqual({
        left,
        top,
        width: w,
        height: h,
      });
    }
  });

  it('measures the part of the frame inside the viewport, from the frame corner', () => {
    const box = (left: number, top: number, width: number, height: number) => ({
      left,
      top,
      width,
      height,
      right: left + width,
      bottom: top + height,
    });
    const viewport = box(0, 0, 800, 600);
    expect(visiblePart(box(-300, 32, 2000, 400), viewport)).toEqual({ left: 300, top: 0, width: 800, height: 400 });
    expect(visiblePart(box(100, 700, 50, 50), viewport)).toEqual({ left: 0, top: 0, width: 50, height: 0 });
    const part = { left: 300, top: 0, width: 800, height: 400 };
    expect([sameRect(null, part), sameRect({ ...part }, part), sameRect({ ...part, top: 1 }, part)]).toEqual([
      false,
      true,
      false,
    ]);
  });

  it('keeps the point under the cursor where it was', () => {
    // A frame 32 px into the content, 1000 px wide after the step; the cursor 300 px into the
    // viewport over the frame's point at 40 %.
    const left = anchoredScroll(32, 1000, 0.4, 300);
    expect(32 + 0.4 * 1000 - left).toBe(300);
  });
});
