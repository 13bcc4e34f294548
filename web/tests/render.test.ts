import { describe, expect, it } from 'vitest';
import {
  type ChartContext,
  type ChartView,
  RENDER,
  backingFor,
  columnsDrawn,
  drawChart,
} from '../src/lib/render/chart';
import { type PixelBlock, type PixelContext, type Surface, drawChartTiled } from '../src/lib/render/tiles';

type Op = [string, ...unknown[]];

/** A context that records what is drawn, with the style in force at each stroke, fill or text. */
function recorder() {
  const ops: Op[] = [];
  let path: number[][] = [];
  const ctx = {
    globalAlpha: 1,
    fillStyle: '' as ChartContext['fillStyle'],
    strokeStyle: '' as ChartContext['strokeStyle'],
    lineWidth: 1,
    lineCap: 'butt' as CanvasLineCap,
    font: '',
    textAlign: 'start' as CanvasTextAlign,
    textBaseline: 'alphabetic' as CanvasTextBaseline,
    imageSmoothingEnabled: true,
    setTransform: (...m: number[]) => ops.push(['transform', ...m]),
    clearRect: (...r: number[]) => ops.push(['clear', ...r]),
    fillRect: (...r: number[]) => ops.push(['fillRect', ctx.fillStyle, ctx.globalAlpha, ...r]),
    strokeRect: (...r: number[]) => ops.push(['strokeRect', ctx.strokeStyle, ctx.lineWidth, ...r]),
    beginPath: () => (path = []),
    moveTo: (x: number, y: number) => path.push([x, y]),
    lineTo: (x: number, y: number) => path[path.length - 1].push(x, y),
    rect: (...r: number[]) => path.push(r),
    stroke: () => ops.push(['stroke', ctx.strokeStyle, ctx.lineWidth, ctx.globalAlpha, ctx.lineCap, path]),
    fill: () => ops.push(['fill', ctx.fillStyle, ctx.globalAlpha, path]),
    fillText: (t: string, x: number, y: number) =>
      ops.push(['text', t, x, y, ctx.font, ctx.fillStyle, ctx.globalAlpha, ctx.textAlign, ctx.textBaseline]),
  } satisfies ChartContext;
  return { ctx, ops };
}

const palette = [
  { rgb: [10, 20, 30] as [number, number, number], symbol: '■' },
  { rgb: [200, 100, 50] as [number, number, number], symbol: 'A' },
];
const view = (more: Partial<ChartView>): ChartView => ({
  pattern: { width: 2, height: 1, cells: [0, 1], palette },
  mode: 'realistic',
  cellPx: 10,
  highlightIdx: null,
  needleProgress: 1,
  ...more,
});
const round = (v: unknown) =>
  JSON.parse(JSON.stringify(v, (_k, x) => (typeof x === 'number' ? Math.round(x * 1000) / 1000 : x)));

describe('chart drawing', () => {
  it('draws a cross as under leg, its light and shade, top leg and its light', () => {
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ pattern: { width: 1, height: 1, cells: [0], palette } }), 2);
    expect(ops[0]).toEqual(['transform', 2, 0, 0, 2, 0, 0]);
    expect(ops[1]).toEqual(['clear', 0, 0, 10, 10]);
    expect(round(ops.slice(2))).toEqual([
      ['stroke', 'rgb(10,20,30)', 3.2, 1, 'round', [[1.5, 1.5, 8.5, 8.5]]],
      ['stroke', 'rgba(255,255,255,0.32)', 0.8, 1, 'round', [[2, 1, 9, 8]]],
      ['stroke', 'rgba(0,0,0,0.22)', 0.6, 1, 'round', [[1.2, 2, 8.2, 9]]],
      ['stroke', 'rgb(10,20,30)', 3.2, 1, 'round', [[8.5, 1.5, 1.5, 8.5]]],
      ['stroke', 'rgba(255,255,255,0.42)', 0.9, 1, 'round', [[8, 1, 1, 8]]],
    ]);
  });

  it('leaves out the lights below 6 px and keeps legs at least 1 px wide', () => {
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ cellPx: 2 }));
    const strokes = ops.filter((o) => o[0] === 'stroke');
    expect(strokes.map((o) => [o[1], o[2]])).toEqual([
      ['rgb(10,20,30)', 1],
      ['rgb(10,20,30)', 1],
      ['rgb(200,100,50)', 1],
      ['rgb(200,100,50)', 1],
    ]);
  });

  it('dims every thread but the highlighted one and washes that one', () => {
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ highlightIdx: 1 }));
    const alphas = ops.filter((o) => o[0] === 'stroke').map((o) => o[3]);
    expect(alphas).toEqual([0.35, 0.35, 0.35, 0.35, 0.35, 1, 1, 1, 1, 1]);
    expect(ops.filter((o) => o[0] === 'fillRect')).toEqual([['fillRect', RENDER.wash, 1, 10, 0, 10, 10]]);
  });

  it('fills the paper, tints cells, centres symbols of at least 9 px and draws the grid in grid mode', () => {
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ mode: 'grid', cellPx: 1 }));
    expect(ops[2]).toEqual(['fillRect', '#FBF6E9', 1, 0, 0, 2, 1]);
    expect(ops[3]).toEqual(['fillRect', 'rgba(10,20,30,0.42)', 1, 0, 0, 1, 1]);
    expect(round(ops[4])).toEqual([
      'text',
      '■',
      0.5,
      0.54,
      '600 9.0px "JetBrains Mono", monospace',
      '#1E140A',
      1,
      'center',
      'middle',
    ]);
    const strokes = ops.filter((o) => o[0] === 'stroke');
    expect(strokes.map((o) => [o[1], o[2]])).toEqual([
      ['rgba(60,40,20,0.32)', 0.75],
      ['rgba(40,20,8,0.85)', 1.5],
      ['#9B2C3F', 1],
    ]);
    expect(strokes[0][5]).toEqual([
      [0.5, 0, 0.5, 1],
      [1.5, 0, 1.5, 1],
      [2.5, 0, 2.5, 1],
      [0, 0.5, 2, 0.5],
      [0, 1.5, 2, 1.5],
    ]);
    expect(ops.find((o) => o[0] === 'strokeRect')).toEqual(['strokeRect', 'rgba(40,20,8,1)', 2, 0.5, 0.5, 1, 0]);
    expect(strokes[2][5]).toEqual([
      [-5, 0.5, 7, 0.5],
      [1, -5.5, 1, 6.5],
    ]);
  });

  it('puts the tenth lines on boundaries 0, 10, 20 … and the symbol size follows large cells', () => {
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ mode: 'grid', cellPx: 20, pattern: { width: 25, height: 3, cells: [], palette } }));
    const tenth = ops.filter((o) => o[0] === 'stroke')[1];
    expect(tenth[2]).toBe(2.4);
    expect((tenth[5] as number[][]).map((l) => l[0])).toEqual([0.5, 200.5, 400.5, 0]);
    const { ctx: c2, ops: o2 } = recorder();
    drawChart(c2, view({ mode: 'grid', cellPx: 20 }));
    expect(o2.find((o) => o[0] === 'text')?.[4]).toBe('600 15.6px "JetBrains Mono", monospace');
  });

  it('fills flat colour in original mode and skips empty cells and indexes beyond the palette', () => {
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ mode: 'original', pattern: { width: 4, height: 1, cells: [1, -1, 7, 0], palette } }));
    expect(ops.filter((o) => o[0] === 'fillRect')).toEqual([
      ['fillRect', 'rgb(200,100,50)', 1, 0, 0, 10, 10],
      ['fillRect', 'rgb(10,20,30)', 1, 30, 0, 10, 10],
    ]);
  });

  it('draws only the columns the needle has reached', () => {
    expect(columnsDrawn(31, 0.5)).toBe(16);
    expect([columnsDrawn(31, 0), columnsDrawn(31, 1.2), columnsDrawn(31, -1)]).toEqual([0, 31, 0]);
    const { ctx, ops } = recorder();
    drawChart(ctx, view({ mode: 'original', needleProgress: 0.4 }));
    expect(ops.filter((o) => o[0] === 'fillRect')).toHaveLength(1);
  });
});

describe('backing store', () => {
  it.each([
    {
      what: 'doubles for a HiDPI screen and caps the ratio at 2',
      args: [240, 240, 8, 3],
      want: { width: 3840, height: 3840, ratio: 2 },
    },
    { what: 'rounds to whole pixels', args: [3, 1, 1.5, 1.5], want: { width: 7, height: 2, ratio: 1.5 } },
    {
      what: 'lowers the ratio past 64 million pixels instead of failing',
      args: [240, 240, 80, 2],
      want: { width: 8000, height: 8000, ratio: 8000 / 19200 },
    },
    {
      what: 'keeps a side within what browsers draw',
      args: [2000, 10, 40, 2],
      want: { width: 16384, height: 82, ratio: 16384 / 80000 },
    },
  ])('$what', ({ args, want }) => {
    const [w, h, s, dpr] = args;
    const b = backingFor(w, h, s, dpr);
    expect([b.width, b.height]).toEqual([want.width, want.height]);
    expect(b.ratio).toBeCloseTo(want.ratio, 9);
    expect(b.width * b.height).toBeLessThanOrEqual(RENDER.maxPixels);
    expect([b.cssWidth, b.cssHeight]).toEqual([w * s, h * s]);
  });
});

/** Pixels in memory, for the tiled drawing: small surfaces draw solid squares per drawCell. */
function pixels(w: number, h: number): PixelContext & { data: Uint32Array; puts: number[] } {
  const { ctx } = recorder();
  const data = new Uint32Array(w * h);
  const puts: number[] = [];
  return Object.assign(ctx, {
    data,
    puts,
    createImageData: (bw: number, bh: number): PixelBlock => ({
      width: bw,
      height: bh,
      data: new Uint8ClampedArray(bw * bh * 4),
    }),
    putImageData(block: PixelBlock, _x: number, y: number) {
      puts.push(y);
      data.set(new Uint32Array(block.data.buffer), y * w);
    },
  });
}

/** A surface that marks its whole tile with the alpha it is drawn with. */
function solidSurface(w: number, h: number): Surface {
  const { ctx } = recorder();
  const px = new Uint8ClampedArray(w * h * 4);
  return Object.assign(ctx, {
    getImageData: (): PixelBlock => {
      for (let i = 0; i < w * h; i++) px.set([1, 2, 3, 200], i * 4);
      return { width: w, height: h, data: px };
    },
  });
}

describe('tiled drawing', () => {
  it('assembles flat cells and empty ones pixel by pixel, at the device scale', () => {
    const ctx = pixels(8, 2);
    const ok = drawChartTiled(
      ctx,
      view({ mode: 'original', cellPx: 2, pattern: { width: 4, height: 1, cells: [1, -1, 0, 9], palette } }),
      1,
      { width: 8, height: 2 },
      solidSurface,
    );
    expect(ok).toBe(true);
    const [a, , b] = [0xff3264c8, 0, 0xff1e140a];
    expect([...ctx.data.slice(0, 8)]).toEqual([a, a, 0, 0, b, b, 0, 0]);
    expect([...ctx.data.slice(8)]).toEqual([a, a, 0, 0, b, b, 0, 0]);
  });

  it('copies a thread tile into each of its cells and stops at the needle', () => {
    const ctx = pixels(6, 3);
    drawChartTiled(
      ctx,
      view({ cellPx: 3, needleProgress: 0.5, pattern: { width: 2, height: 1, cells: [0, 0], palette } }),
      1,
      { width: 6, height: 3 },
      solidSurface,
    );
    const tile = 0xc8030201;
    expect([...ctx.data]).toEqual([tile, tile, tile, 0, 0, 0, tile, tile, tile, 0, 0, 0, tile, tile, tile, 0, 0, 0]);
  });

  it('answers false without a surface, so that the reference drawing is used', () => {
    expect(drawChartTiled(pixels(2, 1), view({}), 1, { width: 20, height: 10 }, () => null)).toBe(false);
  });
});
