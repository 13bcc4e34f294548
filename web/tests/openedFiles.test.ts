// @vitest-environment jsdom
// Project files as opened: layer ids repeated in the file, and charts at the size limits a file can
// hold (a 32,767-thread palette, a million overlays) composed whole.
import { afterEach, describe, expect, it } from 'vitest';
import type { BackstitchDto, FrenchKnotDto } from '../src/lib/ipc/types';
import { type TextSurface, setSurfaceFactory } from '../src/lib/model/textCells';
import { installBridge, removeBridge } from './fakeBridge';
import { CHART_SYMBOLS } from '../src/lib/chartSymbols';
import { composeLayers } from '../src/lib/model/compose';
import { chartHolds } from '../src/lib/model/edits';
import { type EditorStore, createEditorStore } from '../src/lib/stores/editor.svelte';
import { blank, chart, image, project, symbol, thread } from './model/fixtures';

const stores: EditorStore[] = [];
function loaded(p: Parameters<EditorStore['loadProject']>[0]) {
  const s = createEditorStore({ root: () => null, storage: () => null });
  stores.push(s);
  s.loadProject(p);
  return s;
}
afterEach(() => {
  for (const s of stores.splice(0)) s.destroy();
});

describe('opening a project whose layers repeat an id', () => {
  it('gives each later layer of a used id a new one, keeping order, records and the first layer', () => {
    const file = project([
      symbol('layer-0', 'heart_small', '310'),
      blank('layer-0', { name: 'Paint' }),
      symbol('layer-0', 'plus', '321', { name: 'Plus' }),
      blank('layer-1'),
    ]);
    const s = loaded(file);
    const layers = s.project!.layers;
    expect(layers.map((l) => l.name)).toEqual(['layer-0', 'Paint', 'Plus', 'layer-1']);
    expect(layers[0]).toBe(file.layers[0]);
    expect(layers[3]).toBe(file.layers[3]);
    expect(new Set(layers.map((l) => l.id)).size).toBe(4);
    expect(layers[1].id).toMatch(/^layer-[0-9a-z]+-\d+$/);
    expect(layers[1]).toEqual({ ...file.layers[1], id: layers[1].id });
    // Every layer answers to its own id: the top one is active, and each can be changed alone.
    expect(s.activeLayerId).toBe('layer-1');
    s.setLayerVisible(layers[2].id, false);
    expect(s.project!.layers.map((l) => l.visible)).toEqual([true, true, false, true]);
    expect(s.pattern!.palette.map((t) => t.code)).toEqual(['310']);
  });

  it('keeps the very record of a project whose ids are all different', () => {
    const file = project([blank('a'), blank('b')]);
    expect(loaded(file).project!.layers).toBe(file.layers);
  });
});

describe('charts at the size limits of a file', () => {
  it(
    'composes a 32,767-thread palette with each alphabet symbol once and "?" for the rest',
    { timeout: 60_000 },
    () => {
      const n = 32_767;
      const palette = Array.from({ length: n }, (_, i) =>
        thread(String(i + 1), i % 3 === 0 ? '' : CHART_SYMBOLS[i % 99]),
      );
      const cells = Array.from({ length: 200 * 200 }, (_, i) => i % n);
      const layer = image('big', { width: 200, height: 200, cells, palette, brand: 'dmc' });
      const c = composeLayers({ width: 200, height: 200 }, [layer], 'dmc', () => undefined);
      expect(c.pattern.palette.length).toBe(n);
      const symbols = c.pattern.palette.map((t) => t.symbol);
      expect(new Set(symbols.filter((x) => x !== '?')).size).toBe(99);
      expect(symbols.filter((x) => x !== '?').length).toBe(99);
      expect(c.exhaustedSymbols).toBe(true);
      expect(c.pattern.palette[n - 1].stitch_count).toBe(1);
      expect(chartHolds(layer, 'dmc', `dmc:${n}`)).toBe(true);
      expect(chartHolds(layer, 'dmc', `dmc:${n + 1}`)).toBe(false);
      expect(chartHolds(layer, 'anchor', `dmc:${n}`)).toBe(false);
    },
  );

  it('opens a million overlays in the store with each one placed and owned by its layer', { timeout: 120_000 }, () => {
    const backstitches: BackstitchDto[] = Array.from({ length: 600_000 }, (_, i) => ({
      a: [i % 50, i % 37],
      b: [(i % 50) + 1, (i % 37) + 1],
      color_code: i % 2 ? '310' : '321',
    }));
    const french_knots: FrenchKnotDto[] = Array.from({ length: 400_000 }, (_, i) => ({
      x: i % 41,
      y: i % 29,
      color_code: '310',
    }));
    const under = image('under', chart(['01', '10'], [thread('310', '■'), thread('321', '●')]));
    const over = blank('over', { backstitches, french_knots, offset_x: 2, offset_y: -1 });
    const s = loaded(project([under, over], { canvas: { width: 60, height: 40 } }));
    expect(s.composedBackstitches.length).toBe(600_000);
    expect(s.composedKnots.length).toBe(400_000);
    expect(s.composedBackstitches[599_999]).toMatchObject({
      layer_id: 'over',
      a: [(599_999 % 50) + 2, (599_999 % 37) - 1],
      key: 'dmc:310',
    });
    expect(s.composedKnots[3]).toMatchObject({ layer_id: 'over', x: 5, y: 2 });
    expect(s.codeToLayerOwner.get('dmc:321')).toBe('over');
    expect(s.wireChart!.french_knots.length).toBe(400_000);
  });
});

describe('opening a project of thousands of texts', () => {
  afterEach(() => {
    setSurfaceFactory(null);
    removeBridge();
  });

  it('measures and draws its texts before it is loaded, giving the page its turns, so that composing it draws none', async () => {
    // Texts drawn as bars as long as their text (no canvas in Node); every surface made is counted,
    // and measuring takes a while, as in a page (3,000 texts take far longer than a slice).
    let made = 0;
    const measureText = (t: string) => {
      const start = performance.now();
      while (performance.now() - start < 0.05);
      return { width: t.length * 4, actualBoundingBoxAscent: 6, actualBoundingBoxDescent: 2 };
    };
    setSurfaceFactory((w, h) => {
      made++;
      const data = new Uint8ClampedArray(w * h * 4);
      const surface: TextSurface = {
        font: '',
        fillStyle: '',
        textBaseline: 'alphabetic',
        measureText,
        clearRect: () => data.fill(0),
        fillText: (t, x, y) => {
          for (let py = Math.max(0, y - 6); py < Math.min(h, y); py++)
            for (let px = Math.max(0, x); px < Math.min(w, x + t.length * 4); px++) data[(py * w + px) * 4 + 3] = 255;
        },
        getImageData: () => ({ data }),
      };
      return surface;
    });
    const layers = Array.from({ length: 3000 }, (_, i) => ({
      kind: 'text',
      id: `text-${i}`,
      name: `T${i}`,
      visible: true,
      offset_x: i % 30,
      offset_y: Math.floor(i / 30) % 25,
      pixel_edits: {},
      backstitches: [],
      french_knots: [],
      content: `T${i}`,
      font: 'sans-serif',
      size: 2,
      weight: '700',
      align: null,
      color_code: '310',
    }));
    installBridge((cmd) =>
      cmd === 'project_open'
        ? { title: 'Texts', author: null, fabric_count: 14, brand: 'dmc', canvas: [40, 30], layers }
        : null,
    );
    const s = createEditorStore({ root: () => null, storage: () => null });
    stores.push(s);
    // The page has turns while the texts are drawn, before the project is loaded.
    const turns: Array<[boolean, number]> = [];
    const watch = setInterval(() => turns.push([s.project !== null, made]), 0);
    await s.openProject('/patterns/texts.cvstudio');
    clearInterval(watch);
    expect(turns.some(([loaded, drawn]) => !loaded && drawn > 0)).toBe(true);
    expect(made).toBeGreaterThan(0);
    const drawnBefore = made;
    expect(s.pattern!.cells.filter((c) => c >= 0).length).toBeGreaterThan(500);
    expect(made).toBe(drawnBefore);
  });
});
