// One chart tile as the export preview shows it: each stitched cell its symbol on the thread's
// colour lightened, a cell without a stitch left empty. The backstitches and knots are drawn over
// it by the page as vector shapes.
import type { Rgb, SymbolStyle } from '../ipc/types';
import { luma } from '../model/colour';
import { lightened, previewSymbol, type TilePage } from '../model/exportPages';

export interface TileChart {
  width: number;
  height: number;
  cells: ArrayLike<number>;
  palette: ReadonlyArray<{ rgb: Readonly<Rgb>; symbol?: string }>;
}

/** What the drawing needs of a 2D context. */
export interface TileContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
}

const rgbText = ([r, g, b]: Readonly<Rgb>) => `rgb(${r}, ${g}, ${b})`;

/** Ink of a symbol: dark on light grounds, light on the few dark ones. */
function ink([r, g, b]: Readonly<Rgb>): string {
  return luma(r, g, b) < 120 ? '#fbf6e9' : '#2a1f14';
}

/** Draws the tile's cells at `cellPx` CSS pixels per cell, `scale` device pixels per CSS pixel. */
export function drawTilePreview(
  ctx: TileContext,
  chart: TileChart,
  tile: Pick<TilePage, 'x0' | 'y0' | 'w' | 'h'>,
  style: SymbolStyle,
  cellPx: number,
  scale = 1,
): void {
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, tile.w * cellPx, tile.h * cellPx);
  const grounds = chart.palette.map((t) => rgbText(lightened(t.rgb)));
  const inks = chart.palette.map((t) => ink(lightened(t.rgb)));
  const symbols = chart.palette.map((t, i) => previewSymbol(style, i, t.symbol));
  const withText = cellPx >= 4;
  ctx.font = `${Math.max(3, cellPx * 0.72)}px "JetBrains Mono", "DejaVu Sans Mono", monospace`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (let y = 0; y < tile.h; y++) {
    const row = (tile.y0 + y) * chart.width;
    for (let x = 0; x < tile.w; x++) {
      const i = chart.cells[row + tile.x0 + x];
      if (i === undefined || i < 0 || i >= grounds.length) continue;
      ctx.fillStyle = grounds[i];
      ctx.fillRect(x * cellPx, y * cellPx, cellPx, cellPx);
      if (withText && symbols[i]) {
        ctx.fillStyle = inks[i];
        ctx.fillText(symbols[i], (x + 0.5) * cellPx, (y + 0.55) * cellPx);
      }
    }
  }
  if (cellPx >= 3) drawGridLines(ctx, tile, cellPx, 1 / scale);
}

/** Faint cell rules, heavier every tenth line counted from the chart's top-left corner. */
function drawGridLines(
  ctx: TileContext,
  tile: Pick<TilePage, 'x0' | 'y0' | 'w' | 'h'>,
  cellPx: number,
  line: number,
): void {
  const W = tile.w * cellPx;
  const H = tile.h * cellPx;
  for (let x = 0; x <= tile.w; x++) {
    ctx.fillStyle = (tile.x0 + x) % 10 === 0 ? 'rgba(42, 31, 20, 0.45)' : 'rgba(42, 31, 20, 0.12)';
    ctx.fillRect(Math.min(x * cellPx, W - line), 0, line, H);
  }
  for (let y = 0; y <= tile.h; y++) {
    ctx.fillStyle = (tile.y0 + y) % 10 === 0 ? 'rgba(42, 31, 20, 0.45)' : 'rgba(42, 31, 20, 0.12)';
    ctx.fillRect(0, Math.min(y * cellPx, H - line), W, line);
  }
}
