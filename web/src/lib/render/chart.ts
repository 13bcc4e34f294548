// Drawing a chart on a 2D canvas context: "realistic" drawn crosses, "grid" tinted cells with
// symbols and the counting grid, "original" flat colour. Pure: a context and a view in, drawing out.
// Cells of one thread (and one alpha) are drawn together, pass by pass, so that a large chart takes
// a few hundred draw calls instead of one per leg of every stitch.

export type ChartMode = 'realistic' | 'grid' | 'original';

export interface ChartLike {
  width: number;
  height: number;
  cells: ArrayLike<number>;
  palette: ReadonlyArray<{ rgb: readonly [number, number, number] | readonly number[]; symbol: string }>;
}

export interface ChartView {
  pattern: ChartLike;
  mode: ChartMode;
  /** CSS pixels per cell; any positive number. */
  cellPx: number;
  /** A palette index to highlight (the others are dimmed), or null. */
  highlightIdx: number | null;
  /** 0–1: the fraction of the columns drawn, from the left. */
  needleProgress: number;
}

/** The part of a 2D context the renderer uses. */
export interface ChartContext {
  globalAlpha: number;
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  lineCap: CanvasLineCap;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  imageSmoothingEnabled: boolean;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  strokeRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  rect(x: number, y: number, w: number, h: number): void;
  stroke(): void;
  fill(): void;
  fillText(text: string, x: number, y: number): void;
}

export const RENDER = Object.freeze({
  paper: '#FBF6E9',
  ink: '#1E140A',
  dimAlpha: 0.35,
  wash: 'rgba(255,244,130,0.32)',
  gridLine: 'rgba(60,40,20,0.32)',
  gridTenth: 'rgba(40,20,8,0.85)',
  border: 'rgba(40,20,8,1)',
  centreMark: '#9B2C3F',
  maxRatio: 2,
  /** Largest backing store, in device pixels; beyond it the ratio is lowered, never the chart dropped. */
  maxPixels: 64_000_000,
  /** Largest side of a backing store that browsers draw. */
  maxSide: 16_384,
});

export interface Backing {
  cssWidth: number;
  cssHeight: number;
  width: number;
  height: number;
  /** The scale of every drawing operation: device pixels per CSS pixel. */
  ratio: number;
}

/** The canvas sizes for a chart: CSS size, backing store (capped) and the drawing scale. */
export function backingFor(width: number, height: number, cellPx: number, devicePixelRatio: number): Backing {
  const cssWidth = width * cellPx;
  const cssHeight = height * cellPx;
  let ratio = Math.min(RENDER.maxRatio, devicePixelRatio > 0 ? devicePixelRatio : 1);
  const area = cssWidth * cssHeight;
  if (area * ratio * ratio > RENDER.maxPixels) ratio = Math.sqrt(RENDER.maxPixels / area);
  const side = Math.max(cssWidth, cssHeight);
  if (side * ratio > RENDER.maxSide) ratio = RENDER.maxSide / side;
  return {
    cssWidth,
    cssHeight,
    width: Math.max(1, Math.round(cssWidth * ratio)),
    height: Math.max(1, Math.round(cssHeight * ratio)),
    ratio,
  };
}

const rgba = ([r, g, b]: readonly number[], a: number) => `rgba(${r},${g},${b},${a})`;
const rgb = ([r, g, b]: readonly number[]) => `rgb(${r},${g},${b})`;

/** The columns drawn: the first round(width × progress), within 0..width. */
export function columnsDrawn(width: number, progress: number): number {
  return Math.min(width, Math.max(0, Math.round(width * (Number.isFinite(progress) ? progress : 1))));
}

/** The thread of a cell, or −1 for an empty cell (negative, or beyond the palette). */
function threadAt(p: ChartLike, x: number, y: number): number {
  const v = p.cells[y * p.width + x];
  return v !== undefined && v >= 0 && v < p.palette.length ? v : -1;
}

function alphaFor(view: ChartView, idx: number): number {
  return view.highlightIdx !== null && view.highlightIdx !== idx ? RENDER.dimAlpha : 1;
}

export function symbolFont(s: number): string {
  return `600 ${Math.max(9, 0.78 * s).toFixed(1)}px "JetBrains Mono", monospace`;
}

/**
 * One stitched cell of size s with its top-left corner at (x0, y0), in the view mode; `alpha` is
 * the thread's, `washed` marks the highlighted thread in realistic mode.
 */
export function drawCell(
  ctx: ChartContext,
  mode: ChartMode,
  x0: number,
  y0: number,
  s: number,
  thread: { rgb: readonly number[]; symbol: string },
  alpha: number,
  washed: boolean,
): void {
  ctx.globalAlpha = alpha;
  if (mode === 'original') {
    ctx.fillStyle = rgb(thread.rgb);
    ctx.fillRect(x0, y0, s, s);
  } else if (mode === 'grid') {
    ctx.fillStyle = rgba(thread.rgb, 0.42);
    ctx.fillRect(x0, y0, s, s);
    drawSymbol(ctx, thread.symbol, x0 + s / 2, y0 + s / 2 + 0.04 * s, s);
  } else {
    drawCross(ctx, x0 + s / 2, y0 + s / 2, s, rgb(thread.rgb));
    if (washed) {
      ctx.fillStyle = RENDER.wash;
      ctx.fillRect(x0, y0, s, s);
    }
  }
  ctx.globalAlpha = 1;
}

function drawSymbol(ctx: ChartContext, symbol: string, cx: number, cy: number, s: number): void {
  ctx.fillStyle = RENDER.ink;
  ctx.font = symbolFont(s);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(symbol, cx, cy);
}

function leg(ctx: ChartContext, style: string, width: number, ax: number, ay: number, bx: number, by: number): void {
  ctx.strokeStyle = style;
  ctx.lineWidth = width;
  ctx.beginPath();
  ctx.moveTo(ax, ay);
  ctx.lineTo(bx, by);
  ctx.stroke();
}

/** A cross stitch of size s centred on (x, y): the under leg, then the top leg, with their lights. */
export function drawCross(ctx: ChartContext, x: number, y: number, s: number, colour: string): void {
  const i = 0.15 * s;
  const h = s / 2;
  const w = Math.max(1, 0.32 * s);
  ctx.lineCap = 'round';
  leg(ctx, colour, w, x - h + i, y - h + i, x + h - i, y + h - i);
  if (s >= 6) {
    const hx = 0.05 * s;
    leg(
      ctx,
      'rgba(255,255,255,0.32)',
      Math.max(0.5, 0.08 * s),
      x - h + i + hx,
      y - h + i - hx,
      x + h - i + hx,
      y + h - i - hx,
    );
    leg(
      ctx,
      'rgba(0,0,0,0.22)',
      Math.max(0.5, 0.06 * s),
      x - h + i - 0.03 * s,
      y - h + i + hx,
      x + h - i - 0.03 * s,
      y + h - i + hx,
    );
  }
  leg(ctx, colour, w, x + h - i, y - h + i, x - h + i, y + h - i);
  if (s >= 6) {
    const hx = 0.05 * s;
    leg(
      ctx,
      'rgba(255,255,255,0.42)',
      Math.max(0.5, 0.09 * s),
      x + h - i - hx,
      y - h + i - hx,
      x - h + i - hx,
      y + h - i - hx,
    );
  }
}

/** Draws the whole chart cell by cell (the reference drawing; `drawChartTiled` is the fast one). */
export function drawChart(ctx: ChartContext, view: ChartView, ratio = 1): void {
  const { pattern: p, mode, cellPx: s } = view;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, p.width * s, p.height * s);
  if (mode === 'grid') {
    ctx.fillStyle = RENDER.paper;
    ctx.fillRect(0, 0, p.width * s, p.height * s);
  }
  const columns = columnsDrawn(p.width, view.needleProgress);
  for (let y = 0; y < p.height; y++) {
    for (let x = 0; x < columns; x++) {
      const idx = threadAt(p, x, y);
      if (idx < 0) continue;
      drawCell(ctx, mode, x * s, y * s, s, p.palette[idx], alphaFor(view, idx), idx === view.highlightIdx);
    }
  }
  if (mode === 'grid') drawGrid(ctx, p.width, p.height, s);
}

/** The look of the grid's thin lines (every cell boundary) and of its tenth lines. */
export function gridRule(kind: 'thin' | 'tenth', s: number): { style: string; width: number; step: number } {
  return kind === 'thin'
    ? { style: RENDER.gridLine, width: 0.75, step: 1 }
    : { style: RENDER.gridTenth, width: Math.max(1.5, 0.12 * s), step: 10 };
}

/**
 * The counting grid of "grid" mode: every line, every tenth, the border and the centre mark. With
 * `cells` only the lines over those cells are drawn (the caller clips to them); each line is the
 * same line as in the whole grid, so the pixels there come out the same.
 */
export function drawGrid(
  ctx: ChartContext,
  w: number,
  h: number,
  s: number,
  cells?: { x0: number; y0: number; x1: number; y1: number },
): void {
  drawGridLines(ctx, 'thin', w, h, s, cells);
  drawGridLines(ctx, 'tenth', w, h, s, cells);
  drawGridFrame(ctx, w, h, s);
}

/** The thin or the tenth lines of the grid; every line lies at round(k × s) + 0.5 for its boundary k. */
export function drawGridLines(
  ctx: ChartContext,
  kind: 'thin' | 'tenth',
  w: number,
  h: number,
  s: number,
  cells?: { x0: number; y0: number; x1: number; y1: number },
): void {
  const at = (k: number) => Math.round(k * s) + 0.5;
  const c = cells ?? { x0: 0, y0: 0, x1: w, y1: h };
  // Lines span the cells drawn and a cell beyond on each side.
  const top = Math.max(0, c.y0 - 1) * s;
  const bottom = Math.min(h, c.y1 + 1) * s;
  const leftEdge = Math.max(0, c.x0 - 1) * s;
  const rightEdge = Math.min(w, c.x1 + 1) * s;
  const { style, width, step } = gridRule(kind, s);
  ctx.globalAlpha = 1;
  ctx.lineCap = 'butt';
  ctx.strokeStyle = style;
  ctx.lineWidth = width;
  ctx.beginPath();
  // A line one cell outside may still reach in at the smallest cell sizes.
  for (let k = Math.ceil(Math.max(0, c.x0 - 1) / step) * step; k <= Math.min(w, c.x1 + 1); k += step) {
    ctx.moveTo(at(k), top);
    ctx.lineTo(at(k), bottom);
  }
  for (let k = Math.ceil(Math.max(0, c.y0 - 1) / step) * step; k <= Math.min(h, c.y1 + 1); k += step) {
    ctx.moveTo(leftEdge, at(k));
    ctx.lineTo(rightEdge, at(k));
  }
  ctx.stroke();
}

/** The grid's outer border and its centre mark. */
export function drawGridFrame(ctx: ChartContext, w: number, h: number, s: number): void {
  ctx.globalAlpha = 1;
  ctx.lineCap = 'butt';
  ctx.strokeStyle = RENDER.border;
  ctx.lineWidth = Math.max(2, 0.18 * s);
  ctx.strokeRect(0.5, 0.5, w * s - 1, h * s - 1);
  const cx = (w * s) / 2;
  const cy = (h * s) / 2;
  const reach = Math.max(6, 0.05 * Math.min(w, h) * s);
  ctx.strokeStyle = RENDER.centreMark;
  ctx.lineWidth = Math.max(1, 0.08 * s);
  ctx.beginPath();
  ctx.moveTo(cx - reach, cy);
  ctx.lineTo(cx + reach, cy);
  ctx.moveTo(cx, cy - reach);
  ctx.lineTo(cx, cy + reach);
  ctx.stroke();
}
