import { describe, expect, it } from 'vitest';
import { type TileContext, drawTilePreview } from '../../src/lib/render/tilePreview';

function recorder() {
  const cells: Array<[string, number, number]> = [];
  const texts: Array<[string, number, number]> = [];
  const ctx: TileContext = {
    fillStyle: '',
    font: '',
    textAlign: 'start',
    textBaseline: 'alphabetic',
    setTransform: () => {},
    clearRect: () => {},
    fillRect(x, y, w) {
      // Cells are whole cells; the rules are thinner.
      if (w === 10) cells.push([String(ctx.fillStyle), x, y]);
    },
    fillText(t, x, y) {
      texts.push([t, x, y]);
    },
  };
  return { ctx, cells, texts };
}

const chart = {
  width: 4,
  height: 2,
  cells: [0, 1, -1, 0, 1, 1, 0, -1],
  palette: [
    { rgb: [0, 0, 0] as [number, number, number], symbol: '■' },
    { rgb: [255, 128, 10] as [number, number, number], symbol: '●' },
  ],
};

describe('a chart tile on the export preview', () => {
  it('draws the tile’s own cells on lightened grounds with their symbols, leaving empty cells bare', () => {
    const { ctx, cells, texts } = recorder();
    drawTilePreview(ctx, chart, { x0: 1, y0: 0, w: 3, h: 2 }, 'unicode', 10);
    expect(cells).toEqual([
      ['rgb(255, 202, 152)', 0, 0],
      ['rgb(148, 148, 148)', 20, 0],
      ['rgb(255, 202, 152)', 0, 10],
      ['rgb(148, 148, 148)', 10, 10],
    ]);
    expect(texts.map(([t]) => t)).toEqual(['●', '■', '●', '■']);
  });

  it('writes letters in the A–Z style', () => {
    const { ctx, texts } = recorder();
    drawTilePreview(ctx, chart, { x0: 0, y0: 0, w: 2, h: 1 }, 'alpha', 10);
    expect(texts.map(([t]) => t)).toEqual(['A', 'B']);
  });
});
