// The editor in Chromium through the harness with the real core: the screen, the canvas tools,
// the layers and properties panel, the legend, saving and opening, the questions asked before work
// is lost, and the speed figures (paint stroke, zoom step, auto-apply regeneration).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { statSync } from 'node:fs';
import { FOX, HARNESS, PHOTO, SHOTS, openEditor, benchForTests } from './support.mjs';

const bench = benchForTests();

/** A page on the editor with the fox (or another photo) as a generated chart (through the real core). */
const editorPage = (options = {}) => openEditor(bench, { photo: FOX, ...options });

const store = (page, fn, arg) => page.evaluate(fn, arg);
const project = (page) => store(page, () => window.__cvTest.editor.project);

/** The client position of a cell's centre, or of a cell corner (vertex). */
async function at(page, x, y, { vertex = false } = {}) {
  return page.evaluate(
    ({ x, y, vertex }) => {
      const f = document.querySelector('.chart-frame').getBoundingClientRect();
      const p = window.__cvTest.editor.pattern;
      const sx = f.width / p.width;
      const sy = f.height / p.height;
      return vertex
        ? { x: f.left + x * sx, y: f.top + y * sy }
        : { x: f.left + (x + 0.5) * sx, y: f.top + (y + 0.5) * sy };
    },
    { x, y, vertex },
  );
}

async function tool(page, name) {
  await page.getByRole('group', { name: 'Stitch tool' }).getByRole('button', { name }).click();
}

const onlyHarness = !HARNESS && 'needs the harness and the real core';

describe('editor screen', { skip: onlyHarness }, () => {
  it('shows the chart, its threads and its figures, and leads to the materials and export screens', async () => {
    const { page, problems } = await editorPage();
    const figures = await store(page, () => {
      const p = window.__cvTest.editor.pattern;
      return { n: p.palette.length, total: p.palette.reduce((a, t) => a + t.stitch_count, 0) };
    });
    assert.equal(await page.locator('.legend .row').count(), figures.n);
    assert.equal(
      (await page.locator('.legend-head .count').textContent()).trim(),
      `${figures.n} · ${figures.total.toLocaleString('en-US')} st`,
    );
    const status = (await page.locator('.editor-status .figures').innerText()).replace(/\s+/g, ' ');
    assert.match(status, new RegExp(`48×36 st .*${figures.n} colors .*8.7 × 6.5 cm .*100%`));
    await page.screenshot({ path: `${SHOTS}/cv-editor-screen.png` });
    await page.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-screen="materials"]').waitFor();
    await store(page, () => window.__cvTest.router.go('editor'));
    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.locator('[data-screen="export"]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('canvas tools', { skip: onlyHarness }, () => {
  it('paints a stroke on a paint layer and erases it again', async () => {
    const { page, problems } = await editorPage({ blank: true });
    await tool(page, '✚ Paint');
    const key = await store(page, () => window.__cvTest.editor.paintColorCode);
    assert.equal(key, await store(page, () => window.__cvTest.editor.defaultStitchKey));
    const a = await at(page, 2, 3);
    const b = await at(page, 12, 3);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 10 });
    await page.mouse.up();
    let edits = (await project(page)).layers[1].pixel_edits;
    assert.deepEqual(Object.keys(edits).sort(), Array.from({ length: 11 }, (_, i) => `${i + 2},3`).sort());
    assert.ok(Object.values(edits).every((c) => `dmc:${c}` === key));
    assert.match(await page.locator('.layer-section .counts').innerText(), /^11 cells · 0 segments · 0 knots$/);
    await page.screenshot({ path: `${SHOTS}/cv-editor-paint.png` });
    // The eraser turns the stroke's cells into holes.
    await tool(page, '⌀ Erase');
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(a.x, a.y, { steps: 10 });
    await page.mouse.up();
    edits = (await project(page)).layers[1].pixel_edits;
    assert.ok(Object.keys(edits).length === 11 && Object.values(edits).every((c) => c === null));
    const holes = await store(page, () => {
      const p = window.__cvTest.editor.pattern;
      return Array.from({ length: 11 }, (_, i) => p.cells[3 * p.width + i + 2]);
    });
    assert.ok(holes.every((c) => c === -1));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('draws a backstitch between corners, toggles a knot, and the eraser takes the segment, then the knot', async () => {
    const { page, problems } = await editorPage({ blank: true });
    await tool(page, '─ Backstitch');
    const a = await at(page, 4, 4, { vertex: true });
    const b = await at(page, 10, 8, { vertex: true });
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 6 });
    assert.equal(await page.locator('.bs-seg-preview').count(), 1);
    await page.mouse.up();
    // Pressed and released on one corner: nothing.
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.up();
    let layer = (await project(page)).layers[1];
    assert.deepEqual(
      layer.backstitches.map((s) => [s.a, s.b]),
      [
        [
          [4, 4],
          [10, 8],
        ],
      ],
    );
    assert.equal(await page.locator('.bs-seg:not(.bs-seg-preview)').count(), 1);
    await tool(page, '• Knot');
    const k = await at(page, 7, 6, { vertex: true });
    await page.mouse.click(k.x, k.y);
    layer = (await project(page)).layers[1];
    assert.deepEqual(
      layer.french_knots.map((n) => [n.x, n.y]),
      [[7, 6]],
    );
    assert.equal(await page.locator('.bs-knot').count(), 1);
    await page.screenshot({ path: `${SHOTS}/cv-editor-overlays.png` });
    await page.mouse.click(k.x, k.y);
    await page.mouse.click(k.x, k.y);
    assert.equal((await project(page)).layers[1].french_knots.length, 1);
    // The knot (7, 6) lies on the segment from (4, 4) to (10, 8): the eraser takes the segment first.
    await tool(page, '⌀ Erase');
    await page.mouse.click(k.x, k.y);
    layer = (await project(page)).layers[1];
    assert.deepEqual([layer.backstitches.length, layer.french_knots.length], [0, 1]);
    await page.mouse.click(k.x, k.y);
    layer = (await project(page)).layers[1];
    assert.deepEqual([layer.french_knots.length, Object.keys(layer.pixel_edits).length], [0, 0]);
    await page.mouse.click(k.x, k.y);
    assert.equal(Object.keys((await project(page)).layers[1].pixel_edits).length, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('zooms about the cursor with Ctrl + wheel, and keeps the zoom within 25..800 with the buttons', async () => {
    const { page, problems } = await editorPage();
    const c = await at(page, 30, 20);
    const before = await store(page, () => document.querySelector('.chart-frame').getBoundingClientRect().toJSON());
    await page.mouse.move(c.x, c.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -200);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => window.__cvTest.editor.zoom > 100);
    await page.waitForTimeout(100);
    const zoom = await store(page, () => window.__cvTest.editor.zoom);
    assert.ok(Math.abs(zoom - 100 * Math.exp(1)) < 0.01, `zoom ${zoom}`);
    assert.equal((await page.locator('.zoom-value').textContent()).trim(), '272%');
    const again = await at(page, 30, 20);
    assert.ok(
      Math.abs(again.x - c.x) <= 1.5 && Math.abs(again.y - c.y) <= 1.5,
      `the cell moved from ${JSON.stringify(c)} to ${JSON.stringify(again)} (frame was ${JSON.stringify(before)})`,
    );
    // Three wheel events within one animation frame make one step, their factors multiplied.
    await page.getByRole('button', { name: 'Reset zoom' }).click();
    const coalesced = await store(
      page,
      async (at) => {
        const v = document.querySelector('.canvas-viewport');
        const seen = [];
        const { editor } = window.__cvTest;
        for (let i = 0; i < 3; i++)
          v.dispatchEvent(
            new WheelEvent('wheel', {
              deltaY: 30,
              ctrlKey: true,
              clientX: at.x,
              clientY: at.y,
              bubbles: true,
              cancelable: true,
            }),
          );
        seen.push(editor.zoom);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        seen.push(editor.zoom);
        return seen;
      },
      c,
    );
    assert.equal(coalesced[0], 100);
    assert.ok(Math.abs(coalesced[1] - 100 * Math.exp(-0.45)) < 1e-6, `one step to ${coalesced[1]}`);
    for (let i = 0; i < 40; i++) await page.getByRole('button', { name: 'Zoom in' }).click();
    assert.equal(await store(page, () => window.__cvTest.editor.zoom), 800);
    await page.getByRole('button', { name: 'Reset zoom' }).click();
    for (let i = 0; i < 10; i++) await page.getByRole('button', { name: 'Zoom out' }).click();
    assert.equal(await store(page, () => window.__cvTest.editor.zoom), 25);
    // The canvas kept from the larger zooms reaches past the chart: nothing of it shows there,
    // nothing old is left on it, and it does not widen what the viewport scrolls.
    await page.waitForTimeout(100);
    const kept = await store(page, () => {
      const canvas = document.querySelector('.chart-frame canvas.stitch-canvas');
      const frame = document.querySelector('.chart-frame').getBoundingClientRect();
      const viewport = document.querySelector('.canvas-viewport');
      const box = canvas.getBoundingClientRect();
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const scale = canvas.width / box.width;
      let outside = 0;
      let inside = 0;
      for (let y = 0; y < canvas.height; y++) {
        for (let x = 0; x < canvas.width; x++) {
          const cx = box.left + x / scale;
          const cy = box.top + y / scale;
          const beyond = cx >= frame.right || cy >= frame.bottom;
          if (data[(y * canvas.width + x) * 4 + 3] === 0) continue;
          if (beyond) outside++;
          else inside++;
        }
      }
      return {
        larger: box.width > frame.width + 1 || box.height > frame.height + 1,
        outside,
        inside,
        scroll: viewport.scrollWidth,
        client: viewport.clientWidth,
        frameWidth: frame.width,
      };
    });
    assert.ok(kept.larger, JSON.stringify(kept));
    assert.equal(kept.outside, 0, JSON.stringify(kept));
    assert.ok(kept.inside > 0, JSON.stringify(kept));
    assert.ok(kept.scroll <= Math.max(kept.client, Math.ceil(kept.frameWidth) + 64), JSON.stringify(kept));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('layers and properties panel', { skip: onlyHarness }, () => {
  it('adds text and symbol layers, drags one by whole cells, reorders by the handle, renames, and Escape and Delete act as said', async () => {
    const { page, problems } = await editorPage({ width: 60, height: 45 });
    const add = async (item) => {
      await page.getByRole('button', { name: '+ Add ▾' }).click();
      await page.getByRole('menuitem', { name: item }).click();
    };
    await add('T Text');
    await add('✱ Symbol');
    let p = await project(page);
    assert.deepEqual(
      p.layers.map((l) => [l.kind, l.name]),
      [
        ['image', 'fox'],
        ['text', 'Text'],
        ['symbol', 'heart_small'],
      ],
    );
    assert.deepEqual([p.layers[2].offset_x, p.layers[2].offset_y], [20, 15]);
    assert.ok(await store(page, () => window.__cvTest.editor.composedBackstitches.length === 0));
    assert.equal(await page.locator('.motif[aria-pressed="true"]').textContent(), 'heart_small');
    // Drag the motif 2.5 cells right and 0.4 down: it moves two cells right.
    const cell = await store(
      page,
      () => document.querySelector('.chart-frame').getBoundingClientRect().width / window.__cvTest.editor.pattern.width,
    );
    const from = await at(page, 22, 16);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 2.5 * cell, from.y + 0.4 * cell, { steps: 5 });
    await page.mouse.up();
    p = await project(page);
    assert.deepEqual([p.layers[2].offset_x, p.layers[2].offset_y], [22, 15]);
    assert.match(await page.locator('[data-layer] .description').first().textContent(), /heart_small ×1 · @22,15/);
    // The list shows the motif, the text, the photo; drag the photo's handle onto the first row.
    const handles = page.getByRole('button', { name: 'Drag to reorder' });
    const rows = page.locator('.layer-row');
    const top = await rows.nth(0).boundingBox();
    const start = await handles.nth(2).boundingBox();
    await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
    await page.mouse.down();
    await page.mouse.move(start.x + 4, top.y + 5, { steps: 8 });
    assert.equal(await page.locator('.layer-row.drop-target').count(), 1);
    await page.mouse.up();
    p = await project(page);
    assert.deepEqual(
      p.layers.map((l) => l.kind),
      ['text', 'symbol', 'image'],
    );
    // Releasing on the starting row changes nothing.
    const same = await handles.nth(1).boundingBox();
    await page.mouse.move(same.x + 4, same.y + 4);
    await page.mouse.down();
    await page.mouse.move(same.x + 6, same.y + 8, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(
      (await project(page)).layers.map((l) => l.kind),
      ['text', 'symbol', 'image'],
    );
    // Rename the text layer: a blank name and Escape keep the old one; Enter commits the trimmed text.
    const name = page.locator('.layer-row', { hasText: 'Text' }).locator('.name');
    await name.dblclick();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    await page.locator('.layer-row', { hasText: 'Text' }).locator('.name').dblclick();
    await page.keyboard.type('Nope');
    await page.keyboard.press('Escape');
    assert.equal((await project(page)).layers[0].name, 'Text');
    await page.locator('.layer-row', { hasText: 'Text' }).locator('.name').dblclick();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('  Greeting  ');
    await page.keyboard.press('Enter');
    assert.equal((await project(page)).layers[0].name, 'Greeting');
    await page.screenshot({ path: `${SHOTS}/cv-editor-layers.png` });
    // Escape leaves the tool, then the layer; Backspace in a text field edits the text.
    await page.locator('.layer-row', { hasText: 'heart_small' }).getByRole('button', { name: 'Select layer' }).click();
    await tool(page, '✚ Paint');
    await page.locator('.canvas-viewport').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Escape');
    assert.deepEqual(
      await store(page, () => [window.__cvTest.editor.paintMode, window.__cvTest.editor.activeLayer?.name]),
      [null, 'heart_small'],
    );
    await page.keyboard.press('Escape');
    assert.equal(await store(page, () => window.__cvTest.editor.activeLayerId), null);
    await page.locator('.layer-row', { hasText: 'Greeting' }).getByRole('button', { name: 'Select layer' }).click();
    await page.getByRole('textbox', { name: 'Content' }).click();
    await page.keyboard.press('Backspace');
    assert.equal((await project(page)).layers.length, 3);
    assert.equal((await project(page)).layers[0].content, 'Tex');
    // Delete removes a layer without edits at once; the photo (an image) is asked about first.
    await page.locator('.canvas-viewport').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Delete');
    assert.deepEqual(
      (await project(page)).layers.map((l) => l.kind),
      ['symbol', 'image'],
    );
    const questions = [];
    page.on('dialog', (d) => {
      questions.push(d.message());
      void (questions.length === 1 ? d.dismiss() : d.accept());
    });
    await page.locator('.layer-row', { hasText: 'fox' }).getByRole('button', { name: 'Select layer' }).click();
    await page.locator('.canvas-viewport').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Delete');
    assert.equal((await project(page)).layers.length, 2);
    await page.locator('.layer-row', { hasText: 'fox' }).getByRole('button', { name: 'Remove layer' }).click();
    assert.deepEqual(
      (await project(page)).layers.map((l) => l.kind),
      ['symbol'],
    );
    assert.equal(questions.length, 2);
    assert.match(questions[0], /^Remove the layer “fox”\?/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('rotates an image layer and its own edits turn with it', async () => {
    const { page, problems } = await editorPage({ width: 30, height: 20 });
    await store(page, () => {
      const { editor } = window.__cvTest;
      const dark = editor.defaultStitchKey;
      editor.paintMode = 'paint';
      editor.paintColorCode = dark;
      editor.paintCell(2, 1);
      editor.paintMode = null;
      editor.addBackstitchSegment([0, 0], [3, 1], dark);
      editor.toggleKnotAtVertex(30, 20, dark);
      editor.patchProject({ fabric_count: 18 });
    });
    const before = await store(page, () => {
      const p = window.__cvTest.editor.pattern;
      return p.cells[1 * p.width + 2];
    });
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await page.waitForFunction(() => window.__cvTest.editor.project.layers[0].pattern.width === 20);
    const l = (await project(page)).layers[0];
    // Cell (2, 1) of a 30 × 20 chart goes to (20 − 1 − 1, 2); vertex (x, y) to (20 − y, x).
    assert.deepEqual(Object.keys(l.pixel_edits), ['18,2']);
    assert.deepEqual(
      l.backstitches.map((s) => [s.a, s.b]),
      [
        [
          [20, 0],
          [19, 3],
        ],
      ],
    );
    assert.deepEqual(
      l.french_knots.map((k) => [k.x, k.y]),
      [[0, 30]],
    );
    // The canvas keeps its size; the edited cell shows the painted thread at its new place.
    const after = await store(page, () => {
      const { editor } = window.__cvTest;
      const p = editor.pattern;
      const chart = editor.project.layers[0].pattern;
      return [chart.width, chart.height, p.cells[2 * p.width + 18], editor.project.fabric_count, editor.project.title];
    });
    assert.deepEqual(after, [20, 30, before, 18, 'fox']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("gives a blank canvas the project brand's catalogue as paint colours", async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await store(page, () => {
      const { editor, router } = window.__cvTest;
      editor.loadProject({
        title: 'Blank',
        author: null,
        fabric_count: 14,
        brand: 'anchor',
        canvas: { width: 30, height: 20 },
        layers: [],
      });
      editor.addBlankLayer();
      router.go('editor');
    });
    await tool(page, '✚ Paint');
    const swatches = page.getByRole('group', { name: 'Stitch colour' }).getByRole('button');
    await swatches.first().waitFor();
    assert.equal(await swatches.count(), 120);
    await page.getByRole('textbox', { name: 'Filter the catalogue' }).fill('403');
    await swatches.first().click();
    const a = await at(page, 3, 3);
    await page.mouse.click(a.x, a.y);
    const palette = await store(page, () =>
      window.__cvTest.editor.pattern.palette.map((t) => [t.key, t.name, t.stitch_count]),
    );
    assert.equal(palette.length, 1);
    assert.match(palette[0][0], /^anchor:/);
    assert.notEqual(palette[0][1], 'Unresolved colour');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('collapses both panels and keeps them collapsed over a reload', async () => {
    const { page, problems } = await editorPage();
    const width = () => page.locator('.canvas-viewport').evaluate((e) => e.getBoundingClientRect().width);
    const open = await width();
    await page.getByRole('button', { name: 'Collapse left panel' }).click();
    await page.getByRole('button', { name: 'Collapse right panel' }).click();
    assert.equal(Math.round((await width()) - open), 544);
    assert.deepEqual(
      await store(page, () => [
        localStorage.getItem('cv.panel-left.collapsed'),
        localStorage.getItem('cv.panel-right.collapsed'),
      ]),
      ['1', '1'],
    );
    await page.reload();
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await store(page, () => {
      const { editor, router } = window.__cvTest;
      editor.loadProject({
        title: 'T',
        author: null,
        fabric_count: 14,
        brand: 'dmc',
        canvas: { width: 20, height: 20 },
        layers: [],
      });
      router.go('editor');
    });
    await page.getByRole('button', { name: 'Expand left panel' }).waitFor();
    await page.getByRole('button', { name: 'Expand right panel' }).click();
    assert.equal(await store(page, () => localStorage.getItem('cv.panel-right.collapsed')), '0');
    await page.getByRole('button', { name: 'Expand left panel' }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('threads legend', { skip: onlyHarness }, () => {
  it('replaces a thread from the catalogue: the chart and the legend show the new thread', async () => {
    const { page, problems } = await editorPage();
    const old = await store(page, () => window.__cvTest.editor.pattern.palette[1]);
    const row = page.locator(`.row[data-thread="${old.key}"]`);
    await row.hover();
    assert.equal(await store(page, () => window.__cvTest.editor.highlightIdx), 1);
    await row.click();
    await page.getByPlaceholder('Filter code or name…').fill('black brown');
    const swatch = page.locator('.cat-swatch').first();
    const label = await swatch.getAttribute('aria-label');
    const code = label.split(' ')[1];
    await swatch.click();
    await page.locator(`.row[data-thread="dmc:${code}"]`).waitFor();
    // Every stitch of the old thread is the new one's; the old one stays listed, with none.
    const after = await store(
      page,
      ({ k, code }) => {
        const p = window.__cvTest.editor.pattern;
        return {
          old: p.palette.find((t) => t.key === k).stitch_count,
          fresh: p.palette.find((t) => t.key === `dmc:${code}`),
        };
      },
      { k: old.key, code },
    );
    assert.equal(after.old, 0);
    assert.equal(after.fresh.stitch_count, old.stitch_count);
    assert.match(await page.locator(`.row[data-thread="dmc:${code}"]`).innerText(), new RegExp(`DMC ${code}`));
    assert.equal(await store(page, () => window.__cvTest.editor.selectedThread), null);
    await page.screenshot({ path: `${SHOTS}/cv-editor-recolour.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("changes an image thread's symbol, refuses a text layer's with a reason, and says when a lower layer keeps the symbol", async () => {
    const { page, problems } = await editorPage({ width: 30, height: 20, colours: 6 });
    const first = await store(page, () => window.__cvTest.editor.pattern.palette[0]);
    await page.getByRole('button', { name: `Change symbol for DMC ${first.code}`, exact: true }).click();
    await page.getByRole('button', { name: 'Z', exact: true }).click();
    await page.waitForFunction((k) => window.__cvTest.editor.threadOf(k)?.symbol === 'Z', first.key);
    // A text layer in a colour of its own: its thread's symbol button is disabled and says why.
    await store(page, () => {
      const { editor } = window.__cvTest;
      editor.addTextLayer({ content: 'Hi', color_code: '3865', size: 4 });
    });
    const textThread = page.getByRole('button', { name: 'Change symbol for DMC 3865', exact: true });
    assert.equal(await textThread.isDisabled(), true);
    assert.match(await textThread.getAttribute('title'), /text layer “Hi”/);
    // A second image layer whose thread asks for a symbol that the lower layer's thread holds.
    const notice = await store(
      page,
      async (fox) => {
        const { editor, ipc } = window.__cvTest;
        const doc = await ipc.image.importPath(fox);
        // Anchor threads, so that no thread of it is also one of the lower layer's.
        const params = { ...doc.params, width: 10, height: 8, max_colors: 3, brand: 'anchor' };
        editor.addLayerFromDoc({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });
        const lower = editor.pattern.palette[0];
        const upper = editor.pattern.palette.find((t) => t.brand === 'anchor');
        return { lower: lower.symbol, upper: upper.key, label: `Anchor ${upper.code}` };
      },
      FOX,
    );
    await page.getByRole('button', { name: `Change symbol for ${notice.label}`, exact: true }).click();
    await page.getByRole('button', { name: notice.lower, exact: true }).click();
    await page.locator('.toast').waitFor();
    assert.match(
      await page.locator('.toast').innerText(),
      new RegExp(`not “${notice.lower}”: a thread of a lower layer already uses`),
    );
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('files and questions', { skip: onlyHarness }, () => {
  it('saves to a scripted path, opens it again with the same layers, and asks before New discards changes', async () => {
    const { page, problems } = await editorPage({ width: 30, height: 20 });
    await store(page, () => {
      const { editor } = window.__cvTest;
      editor.addTextLayer({ content: 'Fox', size: 4 });
      editor.addBlankLayer();
      editor.paintMode = 'paint';
      editor.paintColorCode = editor.defaultStitchKey;
      editor.paintLine(1, 1, 8, 3);
      editor.paintMode = null;
    });
    assert.equal(await store(page, () => window.__cvTest.editor.unsaved), true);
    const path = bench.file('fox.cvstudio');
    await bench.scriptDialogs(page, { save: [path], open: [path] });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.toast', { hasText: `Saved → ${path}` }).waitFor();
    assert.ok(statSync(path).size > 500);
    const calls = await bench.serviceCalls(page);
    const save = calls.find(([cmd]) => cmd === 'plugin:dialog|save');
    assert.deepEqual(save[1].options, {
      title: 'Save pattern',
      defaultPath: 'fox.cvstudio',
      filters: [{ name: 'Corvane pattern', extensions: ['cvstudio'] }],
    });
    assert.equal(await store(page, () => window.__cvTest.editor.unsaved), false);
    const saved = await project(page);
    // Opening asks nothing now: there is nothing unsaved.
    const questions = [];
    page.on('dialog', (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page.locator('.toast', { hasText: 'Opened fox' }).waitFor();
    const opened = await project(page);
    const comparable = (p) => p.layers.map(({ backend_doc_id, source_preview, ...rest }) => rest);
    assert.deepEqual(comparable(opened), comparable(saved));
    assert.equal(questions.length, 0);
    // An edit, then New: asked, declined, nothing lost.
    await store(page, () =>
      window.__cvTest.editor.setLayerName(window.__cvTest.editor.project.layers[1].id, 'Changed'),
    );
    await page.getByRole('button', { name: 'New', exact: true }).click();
    assert.equal(questions.length, 1);
    assert.match(questions[0], /^Discard the unsaved changes to “fox”/);
    assert.equal(await store(page, () => window.__cvTest.router.current), 'editor');
    const told = await store(page, () => window.__CV_TEST_UNSAVED__);
    assert.deepEqual(told.slice(-3), [true, false, true]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("shows the core's refusal of a file that is not a project, and keeps the open project", async () => {
    const { page, problems } = await editorPage({ width: 30, height: 20 });
    await bench.scriptDialogs(page, { open: [FOX] });
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page.locator('.toast', { hasText: 'Open failed: doc: ' }).waitFor();
    assert.equal((await project(page)).layers[0].name, 'fox');
    assert.ok(
      problems.every((p) => p.includes('project_open failed:')),
      problems.join('\n'),
    );
    await page.close();
  });

  it('neither reloads the page nor regenerates on Ctrl+R: Regenerate has no key', async () => {
    const { page, problems } = await editorPage({ width: 30, height: 20 });
    await store(page, () => {
      window.__notReloaded = true;
      window.__cvTest.editor.autoApply = false;
      window.__cvTest.editor.patchParams({ max_colors: 5 });
    });
    assert.equal(await page.getByRole('button', { name: 'Apply' }).isEnabled(), true);
    await page.locator('.canvas-viewport').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+R');
    await page.waitForTimeout(300);
    assert.equal(await store(page, () => window.__notReloaded), true);
    assert.equal(await store(page, () => window.__cvTest.editor.stale), true);
    assert.equal(await page.getByRole('button', { name: 'Apply' }).isEnabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Apply' }).getAttribute('title'), 'Apply pending changes');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// --- Speed figures ------------------------------------------------------------------------------
// On a 240 × 240 chart of 64 threads made by the real core, with a paint layer on top: one paint
// stroke of 100 cells by pointer events, zoom wheel steps, and the auto-apply regeneration.
// Targets: each pointer event handled and the chart redrawn within 16 ms; a wheel step redrawn
// within 16 ms; the regeneration (pattern_generate and the recomposition) within 150 ms beyond its
// 450 ms pause. Printed, not asserted: a loaded machine must not fail the build.
describe('speed figures', { skip: onlyHarness }, () => {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const worst = (xs) => Math.max(...xs);
  const fmt = (xs) => `median ${median(xs).toFixed(2)} ms, worst ${worst(xs).toFixed(2)} ms (${xs.length} samples)`;

  it('prints the paint stroke, wheel step and auto-apply figures for a 240 × 240, 64-thread chart', async () => {
    const { page, problems } = await editorPage({ width: 240, height: 240, colours: 64, blank: true, photo: PHOTO });
    const threads = await store(page, () => window.__cvTest.editor.pattern.palette.length);
    // Each event's handling and redraw, up to the next task after it.
    // Each event's handling: the script (the handler and the reactions it sets off: composing,
    // redrawing, the panels) up to a microtask queued after them, and the whole turn up to the
    // next task, which also holds the browser's own style, layout and paint when a frame falls due.
    await store(page, () => {
      window.__cvTimes = [];
      window.__cvScript = [];
      const channel = new MessageChannel();
      const started = [];
      channel.port1.onmessage = () => {
        const t0 = started.shift();
        if (t0 !== undefined) window.__cvTimes.push(performance.now() - t0);
      };
      for (const type of ['pointermove', 'pointerdown']) {
        window.addEventListener(
          type,
          () => {
            started.push(performance.now());
            channel.port2.postMessage(0);
          },
          { capture: true },
        );
        window.addEventListener(type, () => {
          const t0 = started.at(-1);
          queueMicrotask(() => queueMicrotask(() => window.__cvScript.push(performance.now() - t0)));
        });
      }
    });
    // 4 px cells: a stroke of 100 cells, one pointer event per cell.
    await store(page, () => (window.__cvTest.editor.zoom = 200));
    await page.waitForTimeout(200);
    await tool(page, '✚ Paint');
    const a = await at(page, 60, 100);
    const cell = await store(page, () => document.querySelector('.chart-frame').getBoundingClientRect().width / 240);
    await page.mouse.move(a.x, a.y);
    await store(page, () => {
      window.__cvTimes = [];
      window.__cvScript = [];
    });
    await page.mouse.down();
    for (let i = 1; i < 100; i++) await page.mouse.move(a.x + i * cell, a.y);
    await page.mouse.up();
    await page.waitForTimeout(50);
    const stroke = await store(page, () => window.__cvTimes.slice());
    const script = await store(page, () => window.__cvScript.slice());
    const painted = Object.keys((await project(page)).layers[1].pixel_edits).length;
    assert.equal(painted, 100);

    // Wheel steps from 100 % to 800 %: from the animation frame that takes the step to the chart
    // redrawn (the canvas takes its new size and place just before it is drawn), and to the next
    // task (the step has scrolled and the browser has made the frame).
    await store(page, () => {
      window.__cvTest.editor.zoom = 100;
      const raf = window.requestAnimationFrame.bind(window);
      window.__cvStep = [];
      window.__cvDrawn = [];
      let t0 = 0;
      new MutationObserver(() => window.__cvDrawn.push(performance.now() - t0)).observe(
        document.querySelector('.chart-frame'),
        { subtree: true, attributes: true, attributeFilter: ['style', 'width', 'height'] },
      );
      window.requestAnimationFrame = (cb) =>
        raf((ts) => {
          t0 = performance.now();
          cb(ts);
          setTimeout(() => window.__cvStep.push(performance.now() - t0), 0);
        });
    });
    await page.waitForTimeout(200);
    const c = await at(page, 120, 120);
    await page.mouse.move(c.x, c.y);
    await page.keyboard.down('Control');
    const zooms = [];
    for (let i = 0; i < 6; i++) {
      await store(page, () => (window.__cvStep = []));
      await page.mouse.wheel(0, -100);
      await page.waitForTimeout(120);
      zooms.push(await store(page, () => window.__cvTest.editor.zoom));
    }
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, 100);
      await page.waitForTimeout(120);
    }
    await page.keyboard.up('Control');
    // Measure the steps again, the renderer warm.
    const steps = [];
    const redraws = [];
    await page.keyboard.down('Control');
    for (let i = 0; i < 10; i++) {
      await store(page, () => {
        window.__cvStep = [];
        window.__cvDrawn = [];
      });
      await page.mouse.wheel(0, i < 5 ? -100 : 100);
      await page.waitForTimeout(120);
      const s = await store(page, () => window.__cvStep.slice());
      const d = await store(page, () => window.__cvDrawn.slice());
      if (s.length) steps.push(Math.max(...s));
      if (d.length) redraws.push(Math.max(...d));
    }
    await page.keyboard.up('Control');

    // Auto-apply: a parameter change, the 450 ms pause, pattern_generate and the recomposition.
    const regen = [];
    for (const colours of [63, 64, 62]) {
      regen.push(
        await store(
          page,
          async (colours) => {
            const { editor } = window.__cvTest;
            editor.selectLayer(editor.project.layers[0].id);
            const t0 = performance.now();
            editor.patchParams({ max_colors: colours });
            await new Promise((resolve) => {
              const poll = () => (editor.stale || editor.busy ? requestAnimationFrame(poll) : resolve());
              requestAnimationFrame(poll);
            });
            void editor.pattern.palette.length;
            return performance.now() - t0 - 450;
          },
          colours,
        ),
      );
    }
    console.log(`editor speed, ${threads} threads at 240 × 240:`);
    console.log(
      `  paint stroke of 100 cells, per pointer event (target ≤ 16 ms): script ${fmt(script)}; with the browser's frame ${fmt(stroke)}`,
    );
    console.log(
      `  wheel step (target ≤ 16 ms): to the chart redrawn ${fmt(redraws)}; with the browser's frame ${fmt(steps)}; zooms ${zooms.map((z) => Math.round(z)).join(' → ')}`,
    );
    console.log(
      `  auto-apply regeneration beyond the 450 ms pause (target ≤ 150 ms): ${regen.map((r) => r.toFixed(1)).join(', ')} ms`,
    );
    assert.equal(threads, 64);
    assert.equal(Math.round(zooms.at(-1)), 800);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
