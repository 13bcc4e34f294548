// The interface model in the real browser, through the test hook (window.__cvTest): the store's
// project saved and reopened through the real core, the text rasteriser on a real canvas, the
// renderer's drawing, and the renderer's redraw figure.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { statSync } from 'node:fs';
import { FOX, benchForTests } from './support.mjs';

const bench = benchForTests();

async function hookPage() {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  return { page, problems };
}

describe('editor store through the real core', () => {
  it('saves a layered project and opens it again with the same layers, edits and overlays', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems } = await hookPage();
    const path = bench.file('round trip.cvstudio');
    const result = await page.evaluate(
      async ({ fox, path }) => {
        const { editor, ipc } = window.__cvTest;
        const doc = await ipc.image.importPath(fox);
        const params = { ...doc.params, width: 40, height: 30, max_colors: 8 };
        const pattern = await ipc.pattern.generate(doc.id, params);
        editor.loadDocument({ ...doc, params, pattern });
        // A second image layer in another brand, offset and partly off the canvas.
        const other = await ipc.image.importPath(fox);
        const anchorParams = { ...other.params, width: 20, height: 15, max_colors: 4, brand: 'anchor' };
        const anchorChart = await ipc.pattern.generate(other.id, anchorParams);
        const inset = editor.addLayerFromDoc({ ...other, params: anchorParams, pattern: anchorChart });
        editor.setLayerOffset(inset.id, 30, -3);
        const dark = editor.defaultStitchKey;
        editor.addTextLayer({ content: 'Fox\nden', align: 'center', size: 3 });
        editor.addSymbolLayer({ symbol_id: 'heart_small', size: 2, offset_x: -1, offset_y: 25 });
        const paint = editor.addBlankLayer();
        editor.paintMode = 'paint';
        editor.paintColorCode = `anchor:${anchorChart.palette[0].code}`;
        editor.paintLine(0, 0, 12, 7);
        editor.paintMode = 'erase';
        editor.paintLine(5, 20, 9, 20);
        editor.addBackstitchSegment([1, 1], [6, 4], dark);
        editor.toggleKnotAtVertex(10, 10, dark);
        editor.selectLayer(inset.id);
        editor.toggleKnotAtVertex(31, 0, `anchor:${anchorChart.palette[1].code}`);
        editor.setLayerVisible(paint.id, false);
        editor.setLayerVisible(paint.id, true);
        const comparable = (p) => ({
          ...p,
          layers: p.layers.map(({ backend_doc_id, source_preview, ...rest }) => ({
            ...rest,
            hasPreview: Boolean(source_preview),
          })),
        });
        const before = { project: comparable(editor.project), wire: editor.wireChart };
        const written = await editor.saveProject(path);
        editor.clearDoc();
        await editor.openProject(path);
        const afterOpen = { project: comparable(editor.project), wire: editor.wireChart };
        return { written, before, after: afterOpen, ids: editor.project.layers.map((l) => l.backend_doc_id ?? null) };
      },
      { fox: FOX, path },
    );
    assert.equal(result.written, path);
    assert.ok(statSync(path).size > 1000);
    assert.deepEqual(result.after.project, result.before.project);
    assert.deepEqual(result.after.wire, result.before.wire);
    const kinds = result.after.project.layers.map((l) => l.kind);
    assert.deepEqual(kinds, ['image', 'image', 'text', 'symbol', 'blank']);
    assert.match(result.ids[0], /^doc-\d+$/);
    assert.notEqual(result.ids[0], result.ids[1]);
    // The Anchor thread painted on the DMC project's blank layer travels prefixed.
    const painted = Object.values(result.after.project.layers[4].pixel_edits).filter(Boolean);
    assert.ok(painted.length > 5 && painted.every((c) => c.startsWith('Anchor ')), painted.join());
    assert.ok(result.after.wire.pattern.palette.some((t) => t.code.startsWith('Anchor ')));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('chart drawing in Chromium', () => {
  it('rasterises text on a real canvas into a plausible block of stitches', async () => {
    const { page } = await hookPage();
    const r = await page.evaluate(() => {
      const { text } = window.__cvTest;
      const layer = { content: 'HI', font: 'sans-serif', size: 8, weight: '700' };
      const m = text.textMask(layer);
      const rows = [];
      for (let y = 0; y < m.height; y++)
        rows.push([...m.cells.slice(y * m.width, (y + 1) * m.width)].map((c) => (c ? '#' : '.')).join(''));
      return {
        extent: text.textExtent(layer),
        size: [m.width, m.height],
        rows,
        stitched: m.cells.reduce((a, b) => a + b, 0),
      };
    });
    assert.deepEqual(r.extent, { w: r.size[0], h: r.size[1] });
    assert.ok(r.size[0] >= 10 && r.size[0] <= 20, `width ${r.size[0]}`);
    assert.ok(r.size[1] >= 8 && r.size[1] <= 12, `height ${r.size[1]}`);
    assert.ok(r.stitched >= 25, r.rows.join('\n'));
    // H's two uprights and the I: at least three columns stitched over most of the letter height.
    const tall = [...Array(r.size[0]).keys()].filter((x) => r.rows.filter((row) => row[x] === '#').length >= 4);
    assert.ok(tall.length >= 3, r.rows.join('\n'));
  });

  it('draws texts ahead many to a sheet with the very cells each gets drawn alone, and a long line in pieces as wide as whole', async () => {
    const { page } = await hookPage();
    const r = await page.evaluate(() => {
      const { text } = window.__cvTest;
      const fonts = ['sans-serif', 'serif', 'monospace', '"Georgia", serif'];
      const aligns = ['left', 'center', 'right'];
      const layers = Array.from({ length: 240 }, (_, i) => ({
        id: `sheet-${i}`,
        content: i % 7 === 0 ? `Ab ${i}\n漢字 😀 e\u0301` : `Text ${i} qjÅ`,
        font: fonts[i % fonts.length],
        size: 2 + (i % 9),
        weight: i % 2 ? '700' : '400',
        align: aligns[i % 3],
      }));
      // One too large to draw whole, drawn in part (clipped to its box on the sheet).
      layers.push({ id: 'sheet-big', content: 'Hello there '.repeat(8), font: 'serif', size: 30, weight: '700' });
      const wanted = { x0: -5, y0: -3, x1: 70, y1: 50 };
      const cells = (m) => `${m.width}×${m.height} ${JSON.stringify(m.window)} ${m.cells.join('')}`;
      const alone = layers.map((l) => cells(text.textMask({ ...l, id: `alone-${l.id}` }, wanted)));
      const steps = text.prepareTexts(layers.map((layer) => ({ layer, wanted })));
      while (!steps.next().done);
      const ahead = layers.map((l) => cells(text.textMask(l, wanted)));
      const differ = layers.filter((_, i) => ahead[i] !== alone[i]).map((l) => l.id);
      // A line of 9,000 characters is measured and drawn in pieces: as wide as the canvas
      // measures it whole, and inked all along.
      const line = Array.from({ length: 9_000 }, (_, i) => 'Ab漢😀e\u0301 xy'[i % 9]).join('');
      const long = { content: line, font: 'sans-serif', size: 1, weight: '700' };
      const m = text.textMask(long);
      const ctx = new OffscreenCanvas(1, 1).getContext('2d');
      ctx.font = '700 4px sans-serif';
      const measured = ctx.measureText(line).width;
      const inkedTenths = new Set();
      for (let i = 0; i < m.cells.length; i++)
        if (m.cells[i]) inkedTenths.add(Math.floor(((i % m.width) / m.width) * 10));
      return {
        differ,
        stitched: ahead.filter((c) => c.includes('1')).length,
        width: (text.textExtent(long).w * 4 - 8) / measured,
        inkedTenths: inkedTenths.size,
      };
    });
    assert.deepEqual(r.differ, []);
    assert.equal(r.stitched, 241);
    assert.ok(Math.abs(r.width - 1) < 0.01, `the pieces measure ${r.width} of the whole line`);
    assert.equal(r.inkedTenths, 10);
    await page.close();
  });

  it('draws the tiled way what the reference drawing draws', async () => {
    const { page } = await hookPage();
    const diff = await page.evaluate(() => {
      const { chart, tiles } = window.__cvTest;
      const palette = Array.from({ length: 5 }, (_, i) => ({ rgb: [i * 50, 200 - i * 30, 90], symbol: '■●A7z'[i] }));
      const pattern = {
        width: 12,
        height: 9,
        cells: Array.from({ length: 108 }, (_, i) => (i % 7 === 3 ? -1 : i % 5)),
        palette,
      };
      const out = {};
      for (const mode of ['realistic', 'grid', 'original']) {
        const view = { pattern, mode, cellPx: 14, highlightIdx: 2, needleProgress: 0.75 };
        const b = chart.backingFor(12, 9, 14, 1);
        const draw = (tiled) => {
          const c = document.createElement('canvas');
          c.width = b.width;
          c.height = b.height;
          const ctx = c.getContext('2d');
          if (tiled) tiles.drawChartTiled(ctx, view, b.ratio, b);
          else chart.drawChart(ctx, view, b.ratio);
          return ctx.getImageData(0, 0, b.width, b.height).data;
        };
        const a = draw(false);
        const t = draw(true);
        let sum = 0;
        for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - t[i]);
        out[mode] = sum / a.length;
      }
      return out;
    });
    for (const [mode, d] of Object.entries(diff))
      assert.ok(d < 6, `${mode}: mean difference ${d.toFixed(2)} per channel`);
  });

  it('puts the grid lines into the cells with the very pixels that stroking them gives', async () => {
    const { page } = await hookPage();
    const results = await page.evaluate(() => {
      const { tiles, chart, editor, benchProject } = window.__cvTest;
      const palette = Array.from({ length: 9 }, (_, i) => ({
        rgb: [(i * 70) % 256, 230 - i * 25, (60 + i * 45) % 256],
        symbol: '■●A7z+W%¥'[i],
      }));
      // The canvas strokes a long line in pieces, split at its halves and quarters; where a split
      // falls inside a pixel that pixel comes out a few levels off. The chart's and the window's
      // sides here are multiples of 8 cells (with the cell beyond each side that the lines span),
      // so every split falls on a pixel's edge.
      const W = 40;
      const H = 24;
      const win = { x0: 4, y0: 3, x1: 18, y1: 17 };
      const cells = Array.from({ length: W * H }, (_, i) => (i % 13 === 5 ? -1 : (i * 5 + Math.floor(i / W)) % 9));
      const small = { width: W, height: H, cells, palette };
      editor.loadProject(benchProject());
      const cases = [];
      for (const cellPx of [2, 3, 5, 8, 9, 12, 16, 25, 31, 40])
        for (const ratio of [1, 2])
          cases.push({
            pattern: small,
            cellPx,
            ratio,
            highlightIdx: cellPx % 2 ? 3 : null,
            needleProgress: cellPx === 9 ? 0.6 : 1,
          });
      cases.push({ pattern: editor.pattern, cellPx: 8, ratio: 1, highlightIdx: null, needleProgress: 1 });
      cases.push({ pattern: editor.pattern, cellPx: 8, ratio: 1, highlightIdx: 7, needleProgress: 1 });
      return cases.map(({ pattern, cellPx, ratio, highlightIdx, needleProgress }) => {
        const b = chart.backingFor(pattern.width, pattern.height, cellPx, ratio);
        const view = { pattern, mode: 'grid', cellPx, highlightIdx, needleProgress };
        const draw = (lines, area) => {
          const ox = area ? Math.round(win.x0 * cellPx * b.ratio) : 0;
          const oy = area ? Math.round(win.y0 * cellPx * b.ratio) : 0;
          const c = document.createElement('canvas');
          c.width = area ? Math.round(win.x1 * cellPx * b.ratio) - ox : b.width;
          c.height = area ? Math.round(win.y1 * cellPx * b.ratio) - oy : b.height;
          const ctx = c.getContext('2d');
          let strokes = 0;
          const stroke = ctx.stroke.bind(ctx);
          ctx.stroke = () => {
            strokes++;
            stroke();
          };
          tiles.drawChartTiled(
            ctx,
            view,
            b.ratio,
            b,
            undefined,
            area ? { cells: win, origin: { x: ox, y: oy } } : undefined,
            lines,
          );
          return { data: ctx.getImageData(0, 0, c.width, c.height).data, strokes };
        };
        let largest = 0;
        let strokes = 0;
        for (const area of [false, true]) {
          const baked = draw('baked', area);
          const stroked = draw('stroked', area);
          strokes = Math.max(strokes, baked.strokes);
          for (let i = 0; i < baked.data.length; i++)
            largest = Math.max(largest, Math.abs(baked.data[i] - stroked.data[i]));
        }
        return { what: `${pattern.width}×${pattern.height} at ${cellPx} px, ratio ${ratio}`, largest, strokes };
      });
    });
    for (const r of results) {
      assert.equal(r.largest, 0, `${r.what}: largest difference ${r.largest}`);
      // Only the centre mark is stroked (the border is a rectangle): the lines went into the cells.
      assert.equal(r.strokes, 1, `${r.what}: ${r.strokes} strokes`);
    }
  });

  it('redraws a changed rectangle, and a part of the chart, with the pixels of a whole drawing', async () => {
    const { page } = await hookPage();
    const diff = await page.evaluate(() => {
      const { tiles, incremental } = window.__cvTest;
      const palette = Array.from({ length: 6 }, (_, i) => ({
        rgb: [i * 40, 220 - i * 30, 60 + i * 20],
        symbol: '■●A7z+'[i],
      }));
      const W = 30;
      const H = 22;
      const before = Array.from({ length: W * H }, (_, i) => (i % 11 === 4 ? -1 : (i * 7) % 6));
      const after = before.slice();
      for (const [x, y, v] of [
        [3, 4, 2],
        [4, 4, 2],
        [5, 5, -1],
        [6, 5, 0],
        [8, 7, 3],
        [2, 6, 5],
      ])
        after[y * W + x] = v;
      const out = {};
      for (const mode of ['realistic', 'grid', 'original']) {
        for (const cellPx of [9, 13.5]) {
          const chartPx = { width: Math.round(W * cellPx), height: Math.round(H * cellPx) };
          const view = (cells) => ({
            pattern: { width: W, height: H, cells, palette },
            mode,
            cellPx,
            highlightIdx: null,
            needleProgress: 1,
          });
          const canvas = (w, h) => {
            const c = document.createElement('canvas');
            c.width = w;
            c.height = h;
            return c.getContext('2d');
          };
          // The whole chart drawn after the change.
          const whole = canvas(chartPx.width, chartPx.height);
          tiles.drawChartTiled(whole, view(after), 1, chartPx);
          const ref = whole.getImageData(0, 0, chartPx.width, chartPx.height).data;
          // Drawn before, then only the changed rectangles again.
          const part = canvas(chartPx.width, chartPx.height);
          tiles.drawChartTiled(part, view(before), 1, chartPx);
          const all = { x0: 0, y0: 0, x1: W, y1: H };
          const state = incremental.drawnState({ ...view(before), ratio: 1, window: all });
          const plan = incremental.planRedraw(state, { ...view(after), ratio: 1, window: all });
          if (plan.kind === 'cells')
            tiles.drawChartTiled(part, view(after), 1, chartPx, undefined, {
              cells: plan.cells,
              origin: { x: 0, y: 0 },
            });
          else tiles.drawChartTiled(part, view(after), 1, chartPx);
          const got = part.getImageData(0, 0, chartPx.width, chartPx.height).data;
          // A canvas showing cells 7..19 × 5..16 of the chart.
          const win = { x0: 7, y0: 5, x1: 19, y1: 16 };
          const ox = Math.round(win.x0 * cellPx);
          const oy = Math.round(win.y0 * cellPx);
          const ww = Math.round(win.x1 * cellPx) - ox;
          const wh = Math.round(win.y1 * cellPx) - oy;
          const small = canvas(ww, wh);
          tiles.drawChartTiled(small, view(after), 1, chartPx, undefined, { cells: win, origin: { x: ox, y: oy } });
          const shown = small.getImageData(0, 0, ww, wh).data;
          let partial = 0;
          for (let i = 0; i < ref.length; i++) partial = Math.max(partial, Math.abs(ref[i] - got[i]));
          let windowed = 0;
          for (let y = 0; y < wh; y++)
            for (let x = 0; x < ww; x++)
              for (let c = 0; c < 4; c++)
                windowed = Math.max(
                  windowed,
                  Math.abs(shown[(y * ww + x) * 4 + c] - ref[((y + oy) * chartPx.width + x + ox) * 4 + c]),
                );
          out[`${mode} ${cellPx}`] = { plan: plan.kind, partial, windowed };
        }
      }
      return out;
    });
    for (const [k, d] of Object.entries(diff)) {
      assert.equal(d.plan, 'cells', k);
      assert.deepEqual(
        [d.partial, d.windowed],
        [0, 0],
        `${k}: largest difference ${d.partial} (partial), ${d.windowed} (part shown)`,
      );
    }
  });

  it('shows a generated chart in the three modes (screenshots)', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems } = await hookPage();
    await page.evaluate(async (fox) => {
      const { editor, ipc, mountRenderer } = window.__cvTest;
      const doc = await ipc.image.importPath(fox);
      const params = { ...doc.params, width: 48, height: 36, max_colors: 12 };
      editor.loadDocument({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });
      document.body.innerHTML = '';
      document.body.style.background = '#e8dfc8';
      for (const mode of ['realistic', 'grid', 'original']) {
        const box = document.body.appendChild(document.createElement('div'));
        box.id = `chart-${mode}`;
        box.style.cssText = 'display:inline-block;margin:8px';
        mountRenderer(box, {
          pattern: editor.pattern,
          mode,
          cellPx: 11,
          highlightIdx: mode === 'grid' ? null : editor.highlightIdx,
          needleProgress: 1,
        });
      }
    }, FOX);
    for (const mode of ['realistic', 'grid', 'original'])
      await page.locator(`#chart-${mode} canvas.stitch-canvas`).screenshot({ path: `/tmp/cv-model-chart-${mode}.png` });
    const size = await page.locator('#chart-grid canvas').evaluate((c) => [c.width, c.height, c.style.width]);
    assert.deepEqual(size, [528, 396, '528px']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('prints the renderer redraw figure for the 240 × 240 benchmark chart at 8 px cells (target ≤ 16 ms)', async () => {
    const { page } = await hookPage();
    const figures = await page.evaluate(() => {
      const { editor, benchProject, chart, tiles } = window.__cvTest;
      editor.loadProject(benchProject());
      const pattern = editor.pattern;
      const b = chart.backingFor(pattern.width, pattern.height, 8, 1);
      const c = document.body.appendChild(document.createElement('canvas'));
      c.width = b.width;
      c.height = b.height;
      const ctx = c.getContext('2d');
      const out = {};
      for (const mode of ['realistic', 'grid', 'original']) {
        const times = [];
        for (let k = 0; k < 12; k++) {
          const t0 = performance.now();
          tiles.drawChartTiled(
            ctx,
            { pattern, mode, cellPx: 8, highlightIdx: k % 3 === 0 ? 5 : null, needleProgress: 1 },
            b.ratio,
            b,
          );
          ctx.getImageData(0, 0, 1, 1);
          times.push(performance.now() - t0);
        }
        times.sort((x, y) => x - y);
        out[mode] = { median: times[6], best: times[0], worst: times[11] };
      }
      const project = benchProject();
      const lookup = () => undefined;
      const composes = [];
      for (let k = 0; k < 12; k++) {
        const t0 = performance.now();
        window.__cvTest.compose.composeLayers(project.canvas, project.layers, 'dmc', lookup);
        composes.push(performance.now() - t0);
      }
      composes.sort((x, y) => x - y);
      out.compose = composes[6];
      return out;
    });
    for (const [mode, f] of Object.entries(figures)) {
      if (mode === 'compose')
        console.log(`model figure: composeLayers of the benchmark project in Chromium: median ${f.toFixed(1)} ms`);
      else
        console.log(
          `renderer figure: ${mode} redraw at 8 px cells: median ${f.median.toFixed(1)} ms (best ${f.best.toFixed(1)}, worst ${f.worst.toFixed(1)})`,
        );
    }
    assert.ok(figures.realistic.median > 0);
    await page.close();
  });
});
