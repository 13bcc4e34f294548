// Project files at the edges of what a file can hold, written by the real core and opened from the
// welcome screen: a hundred large text layers, a million backstitches, a palette of 32,767 threads,
// layers that repeat one id, and stored charts that are damaged. Each must open whole with the page
// still answering. The waits
// below are generous hang guards (a frozen page), not speed figures: those are in web/bench.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SHOTS, benchForTests, imageLayer, writeProject } from './support.mjs';

const bench = benchForTests();
const HANG = 180_000;

/** Opens a project file from the welcome screen; answers the page once the editor shows it. */
async function openFromWelcome(path) {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await bench.scriptDialogs(page, { open: [path] });
  await page.getByRole('button', { name: /Open project/ }).click();
  await page.locator('[data-screen="editor"] canvas.stitch-canvas').waitFor({ timeout: HANG });
  // The page answers: a round trip through its event loop, and a recomposition on request.
  const recomposed = await page.evaluate(() => {
    const { editor } = window.__cvTest;
    const top = editor.project.layers.at(-1);
    editor.setLayerVisible(top.id, false);
    void editor.pattern;
    editor.setLayerVisible(top.id, true);
    return editor.pattern.width > 0;
  });
  assert.ok(recomposed);
  return { page, problems };
}

describe('opening project files at the limits', () => {
  it('opens a hundred large text layers whole, and the page answers', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const path = await writeProject(bench, 'texts.cvstudio', (doc) => ({
      title: 'texts',
      author: null,
      fabric_count: 14,
      brand: 'dmc',
      canvas: { width: 120, height: 96 },
      layers: Array.from({ length: 100 }, (_, i) => ({
        kind: 'text',
        id: `text-${i}`,
        name: `Hello ${i}`,
        visible: true,
        offset_x: (i % 10) * 10,
        offset_y: Math.floor(i / 10) * 9,
        pixel_edits: {},
        backstitches: [],
        french_knots: [],
        content: `Hello ${i} `.repeat(5),
        font: 'sans-serif',
        size: 256,
        weight: '700',
        align: null,
        color_code: '310',
      })),
    }));
    const { page, problems } = await openFromWelcome(path);
    const r = await page.evaluate(() => {
      const { editor, compose } = window.__cvTest;
      const p = editor.project;
      const extent = compose.layerExtent(p.layers[0], p.canvas);
      return { layers: p.layers.length, extent, stitched: editor.pattern.cells.filter((c) => c >= 0).length };
    });
    assert.equal(r.layers, 100);
    assert.equal(await page.locator('.layer-row').count(), 100);
    // A text of 256-cell type is thousands of cells wide; the canvas shows its part of it.
    assert.ok(r.extent.w > 5000 && r.extent.h > 150, JSON.stringify(r.extent));
    assert.ok(r.stitched > 1000, `${r.stitched} stitched cells`);
    await page.screenshot({ path: `${SHOTS}/cv-files-texts.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens a million backstitches and knots whole, and the page answers', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const path = await writeProject(
      bench,
      'overlays.cvstudio',
      (doc) => ({
        title: 'overlays',
        author: null,
        fabric_count: 14,
        brand: 'dmc',
        canvas: { width: 240, height: 240 },
        layers: [imageLayer(doc, 'chart')],
      }),
      (project) => {
        const layer = project.layers[0];
        const palette = layer.pattern.palette.slice(0, 2);
        layer.pattern = {
          ...layer.pattern,
          width: 240,
          height: 240,
          cells: Array.from({ length: 240 * 240 }, (_, i) => i % 2),
          palette,
        };
        const [a, b] = palette.map((t) => t.code);
        layer.backstitches = Array.from({ length: 800_000 }, (_, i) => ({
          a: [i % 240, (i >> 8) % 240],
          b: [(i % 240) + 1, ((i >> 8) % 240) + 1],
          color_code: i % 3 ? a : b,
        }));
        layer.french_knots = Array.from({ length: 200_000 }, (_, i) => ({
          x: i % 241,
          y: (i >> 4) % 241,
          color_code: b,
        }));
        project.canvas = [240, 240];
      },
    );
    const { page, problems } = await openFromWelcome(path);
    const r = await page.evaluate(() => {
      const { editor } = window.__cvTest;
      return {
        backstitches: editor.composedBackstitches.length,
        knots: editor.composedKnots.length,
        // Far more lie in view than are drawn one by one: blocks of cells, one path per thread.
        blocks: document.querySelectorAll('.text-overlay path.bs-block').length,
        data: [...document.querySelectorAll('.text-overlay path')].reduce((n, p) => n + p.getAttribute('d').length, 0),
      };
    });
    assert.ok(r.data > 0 && r.data <= 2_000_000, `${r.data} characters of path data`);
    assert.deepEqual({ ...r, data: 0 }, { backstitches: 800_000, knots: 200_000, blocks: 2, data: 0 });
    // A million overlays take long to paint on a busy machine: the picture waits as long as the open.
    await page.screenshot({ path: `${SHOTS}/cv-files-overlays.png`, timeout: HANG });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens a palette of 32,767 threads whole, and the page answers', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const path = await writeProject(
      bench,
      'palette.cvstudio',
      (doc) => ({
        title: 'palette',
        author: null,
        fabric_count: 14,
        brand: 'dmc',
        canvas: { width: 240, height: 240 },
        layers: [imageLayer(doc, 'chart')],
      }),
      (project) => {
        const layer = project.layers[0];
        const n = 32_767;
        const [model] = layer.pattern.palette;
        // A file holds one character as a thread's symbol (the core refuses an empty one); the
        // composition gives each thread its own symbol again.
        const palette = Array.from({ length: n }, (_, i) => ({
          ...model,
          code: String(i + 1),
          name: `Thread ${i + 1}`,
          rgb: [i % 256, (i >> 8) % 256, 90],
          stitch_count: 0,
        }));
        layer.pattern = {
          ...layer.pattern,
          width: 240,
          height: 240,
          cells: Array.from({ length: 240 * 240 }, (_, i) => i % n),
          palette,
        };
        project.canvas = [240, 240];
      },
    );
    const { page, problems } = await openFromWelcome(path);
    const opened = await page.evaluate(() => {
      const l = window.__cvTest.editor.project.layers[0];
      return {
        kind: l.kind,
        pattern: l.pattern && { w: l.pattern.width, n: l.pattern.palette.length },
        composed: window.__cvTest.editor.pattern.palette.length,
      };
    });
    assert.deepEqual(opened, { kind: 'image', pattern: { w: 240, n: 32_767 }, composed: 32_767 });
    await page
      .locator('.legend .count')
      .filter({ hasText: /^32767 · / })
      .waitFor({ timeout: HANG });
    // The legend draws the rows in view; scrolled to its end it shows the last thread, whose row
    // selects it and opens its replacement list as any row does.
    const rows = page.locator('.legend .row');
    assert.ok((await rows.count()) < 200, `${await rows.count()} legend rows drawn`);
    const last = await page.evaluate(() => window.__cvTest.editor.pattern.palette.at(-1));
    await page.locator('.legend .rows').evaluate((el) => (el.scrollTop = el.scrollHeight));
    const row = page.locator(`.legend .row[data-thread="${last.key}"]`);
    await row.waitFor({ timeout: HANG });
    assert.match(await row.innerText(), new RegExp(`DMC ${last.code}\\s+${last.name}`));
    await row.click();
    await page.locator('.legend .picker.replace').filter({ hasText: 'Replace with' }).waitFor({ timeout: HANG });
    assert.equal(await page.evaluate(() => window.__cvTest.editor.selectedThread), last.key);
    await page.screenshot({ path: `${SHOTS}/cv-files-palette.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens layers that repeat one id whole, from the welcome screen and from the editor', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const path = await writeProject(bench, 'same ids.cvstudio', () => ({
      title: 't',
      author: null,
      fabric_count: 14,
      brand: 'dmc',
      canvas: { width: 30, height: 20 },
      layers: ['heart_small', 'plus', 'star_5point'].map((symbol_id, i) => ({
        kind: 'symbol',
        id: 'layer-0',
        name: symbol_id,
        visible: true,
        offset_x: i * 9,
        offset_y: 2,
        pixel_edits: {},
        backstitches: [],
        french_knots: [],
        symbol_id,
        size: 1,
        color_code: ['310', '321', '798'][i],
      })),
    }));
    const { page, problems } = await openFromWelcome(path);
    const names = async () =>
      (await page.locator('.layer-row').allTextContents()).map((s) => s.match(/heart_small|plus|star_5point/)?.[0]);
    assert.deepEqual((await names()).sort(), ['heart_small', 'plus', 'star_5point']);
    const ids = await page.evaluate(() => window.__cvTest.editor.project.layers.map((l) => l.id));
    assert.equal(ids[0], 'layer-0');
    assert.equal(new Set(ids).size, 3);
    assert.equal(await page.evaluate(() => window.__cvTest.editor.pattern.palette.length), 3);
    // From the editor, over another project: the list shows the file's layers.
    await page.evaluate(() => {
      const { editor } = window.__cvTest;
      editor.addTextLayer({ content: 'Other' });
      editor.addBlankLayer();
    });
    assert.equal(await page.locator('.layer-row').count(), 5);
    await bench.scriptDialogs(page, { open: [path] });
    page.once('dialog', (d) => d.accept());
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page.locator('.toast[role="status"]').filter({ hasText: 'Opened t' }).first().waitFor({ timeout: HANG });
    await page.locator('.layer-row').nth(2).waitFor();
    assert.equal(await page.locator('.layer-row').count(), 3);
    assert.deepEqual((await names()).sort(), ['heart_small', 'plus', 'star_5point']);
    await page.screenshot({ path: `${SHOTS}/cv-files-same-ids.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens damaged stored charts without them, makes them again and says so until "Got it"', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const notice = (name) =>
      `The chart of the layer “${name}” was damaged in the file and is being made again from its picture and ` +
      'settings; check the threads and symbols you had changed on it.';
    const path = await writeProject(
      bench,
      'damaged.cvstudio',
      (doc) => ({
        title: 'damaged',
        author: null,
        fabric_count: 14,
        brand: 'dmc',
        canvas: { width: 4, height: 3 },
        layers: [{ ...imageLayer(doc, 'Night'), visible: false }, imageLayer(doc, 'Sky')],
      }),
      (project) => {
        const [night, sky] = project.layers;
        night.pattern.cells[0] = 99; // past the palette
        sky.pattern.cells = sky.pattern.cells.slice(0, 5); // 5 of 4 × 3
      },
    );
    const { page, problems } = await openFromWelcome(path);
    const notes = () => page.locator('.file-notices p').allTextContents();
    const chartOf = (id) =>
      page.evaluate((id) => {
        const p = window.__cvTest.editor.project.layers.find((l) => l.id === id).pattern;
        return p && { cells: p.cells.length, whole: p.cells.length === p.width * p.height };
      }, id);
    assert.deepEqual(await notes(), [notice('Night'), notice('Sky')]);
    // The visible layer is made again at once; the hidden one when it is shown.
    await page.waitForFunction(() => window.__cvTest.editor.project.layers[1].pattern !== null, null, {
      timeout: HANG,
    });
    assert.equal((await chartOf('Sky')).whole, true);
    assert.equal(await chartOf('Night'), null);
    assert.equal(await page.evaluate(() => window.__cvTest.editor.nextStaleLayerId), null);
    await page.evaluate(() => window.__cvTest.editor.setLayerVisible('Night', true));
    await page.waitForFunction(() => window.__cvTest.editor.project.layers[0].pattern !== null, null, {
      timeout: HANG,
    });
    assert.equal((await chartOf('Night')).whole, true);
    // Still there after the charts came; gone with "Got it".
    assert.deepEqual(await notes(), [notice('Night'), notice('Sky')]);
    await page.screenshot({ path: `${SHOTS}/cv-files-damaged.png` });
    await page.locator('.file-notices').getByRole('button', { name: 'Got it' }).click();
    assert.equal(await page.locator('.file-notices').count(), 0);
    // Opened again from the editor: told again, beside "Opened …".
    await bench.scriptDialogs(page, { open: [path] });
    page.once('dialog', (d) => d.accept());
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page
      .locator('.toast[role="status"]')
      .filter({ hasText: 'Opened damaged' })
      .first()
      .waitFor({ timeout: HANG });
    await page.locator('.file-notices').waitFor({ timeout: HANG });
    assert.deepEqual(await notes(), [notice('Night'), notice('Sky')]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
