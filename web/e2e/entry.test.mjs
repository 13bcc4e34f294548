// The ways into a project, in Chromium through the harness with the real core: a demo through the
// chart setup into the editor, the blank canvas, a photo from the open dialog, a file that is not an
// image, a dropped photo, and Cancel from the chart setup for an added or re-quantised layer.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FOX, SHOTS, benchForTests } from './support.mjs';

const bench = benchForTests();

async function welcomePage(t) {
  if (!bench.harness) {
    t.skip('needs the harness and the real core');
    return null;
  }
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await page.locator('[data-screen="welcome"]').waitFor();
  return { page, problems };
}

/** The next alert's text (the alert is dismissed). */
function nextAlert(page) {
  return new Promise((resolve) =>
    page.once('dialog', async (d) => {
      const text = d.message();
      await d.dismiss();
      resolve(text);
    }),
  );
}

const project = (page) =>
  page.evaluate(() => {
    const p = window.__cvTest.editor.project;
    return (
      p && { ...p, layers: p.layers.map(({ source_preview, ...l }) => ({ ...l, hasPreview: Boolean(source_preview) })) }
    );
  });

/** The materials for the composed chart, or the core's refusal. */
function materials(page) {
  return page.evaluate(async () => {
    const { editor } = window.__cvTest;
    const image = [...editor.project.layers].reverse().find((l) => l.kind === 'image');
    const record = {
      doc_id: image.backend_doc_id,
      fabric_kind: 'aida',
      fabric_count: editor.project.fabric_count,
      stitching_mode: 'over_1',
      strands_full: 2,
      strands_backstitch: 1,
      strands_french_knot: 2,
      loss_factor: 'recommended',
      brand: editor.project.brand,
    };
    try {
      const r = await editor.calculateMaterials(record);
      return { threads: r.thread_list.map((t) => [t.color_code, t.stitches.full]) };
    } catch (e) {
      return { error: String(e) };
    }
  });
}

describe('welcome and chart setup through the real core', () => {
  it('heart demo → chart setup with its preview → Continue → editor', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    await page.getByRole('button', { name: /Heart photograph/ }).click();
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    const info = await page.getByTestId('preview-info').textContent();
    assert.match(info, /^40 × 32 st\s*[2-6] colours\s*7\.3 × 5\.8 cm @ 14 ct$/);
    await page.screenshot({ path: join(SHOTS, 'cv-entry-staging-heart.png') });
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    const p = await project(page);
    assert.deepEqual(
      [p.title, p.canvas, p.fabric_count, p.layers.length],
      ['demo-heart', { width: 40, height: 32 }, 14, 1],
    );
    const [layer] = p.layers;
    assert.deepEqual(
      [layer.params.width, layer.params.height, layer.params.max_colors, layer.pattern.width],
      [40, 32, 6, 40],
    );
    assert.equal(await page.evaluate(() => window.__cvTest.router.stagingDoc), null);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('blank canvas 30 × 200, Anchor, 18 ct → editor with nothing stitched until a stroke', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    await page.getByRole('button', { name: /Blank canvas/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Blank canvas options' });
    const [width, height] = [
      dialog.locator('input[type="range"]').nth(0),
      dialog.locator('input[type="range"]').nth(1),
    ];
    await width.fill('30');
    await height.fill('200');
    await dialog.getByRole('button', { name: '18 ct' }).click();
    await dialog.getByRole('button', { name: 'Anchor' }).click();
    assert.equal(await dialog.getByText('200 st').count(), 1);
    await page.screenshot({ path: join(SHOTS, 'cv-entry-blank-dialog.png') });
    await dialog.getByRole('button', { name: 'Create canvas' }).click();
    await page.locator('[data-screen="editor"]').waitFor({ timeout: 20_000 });
    const p = await project(page);
    assert.deepEqual([p.title, p.canvas, p.fabric_count, p.brand], ['blank', { width: 30, height: 200 }, 18, 'anchor']);
    assert.deepEqual(
      p.layers.map((l) => [l.kind, l.visible]),
      [
        ['image', false],
        ['blank', true],
      ],
    );
    const composed = await page.evaluate(() => {
      const c = window.__cvTest.editor.pattern;
      return { palette: c.palette.length, stitched: c.cells.filter((x) => x >= 0).length };
    });
    assert.deepEqual(composed, { palette: 0, stitched: 0 });

    // The materials screen shows the core's own refusal while nothing is stitched.
    await page.evaluate(() => window.__cvTest.router.go('materials'));
    await page
      .getByRole('alert')
      .filter({ hasText: 'invalid request: pattern is empty (no stitches)' })
      .waitFor({ timeout: 20_000 });
    assert.equal(await page.locator('[data-sheet]').count(), 0);
    await page.screenshot({ path: join(SHOTS, 'cv-entry-blank-materials-empty.png') });

    // One stroke of five cells with the paint tool, in Anchor 403 picked from the catalogue that
    // the panel offers while the chart has no threads.
    await page.evaluate(() => window.__cvTest.router.go('editor'));
    await page.locator('[data-screen="editor"] .chart-frame').waitFor();
    await page.getByRole('group', { name: 'Stitch tool' }).getByRole('button', { name: '✚ Paint' }).click();
    await page.getByLabel('Filter the catalogue').fill('403');
    await page
      .getByRole('group', { name: 'Stitch colour' })
      .getByRole('button', { name: /^403 · / })
      .click();
    assert.equal(await page.evaluate(() => window.__cvTest.editor.paintColorCode), 'anchor:403');
    const cell = (x, y) =>
      page.evaluate(
        ({ x, y }) => {
          const f = document.querySelector('.chart-frame').getBoundingClientRect();
          const p = window.__cvTest.editor.pattern;
          return { x: f.left + ((x + 0.5) * f.width) / p.width, y: f.top + ((y + 0.5) * f.height) / p.height };
        },
        { x, y },
      );
    const [from, to] = [await cell(2, 3), await cell(6, 3)];
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(
      () =>
        window.__cvTest.editor.pattern.palette.length === 1 && window.__cvTest.editor.pattern.palette[0].name !== '',
    );
    await page.screenshot({ path: join(SHOTS, 'cv-entry-blank-stroke.png') });
    const after = await materials(page);
    assert.deepEqual(after.threads, [['403', 5]]);
    await page.evaluate(() => window.__cvTest.router.go('materials'));
    await page.locator('[data-sheet]').waitFor({ timeout: 20_000 });
    const rows = page.locator('[data-sheet] tbody tr');
    assert.equal(await rows.count(), 1);
    assert.equal(await rows.first().locator('td.code').textContent(), after.threads[0][0]);
    assert.match(await rows.first().textContent(), /\b5\b/);
    await page.screenshot({ path: join(SHOTS, 'cv-entry-blank-materials-one.png') });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('"New from photo" through the open dialog → chart setup → Continue', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    await bench.scriptDialogs(page, { open: [FOX] });
    await page.getByRole('button', { name: /New from photo/ }).click();
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    // A 64 × 48 source opens with the pixel-art settings at its own size.
    assert.match(await page.getByTestId('preview-info').textContent(), /^64 × 48 st/);
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    const p = await project(page);
    assert.deepEqual(
      [p.title, p.layers[0].params.resize_filter, p.layers[0].params.max_colors],
      ['fox', 'nearest', 16],
    );
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a file that is not an image gives the two-line alert and leaves the screen as it was', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page } = w;
    const notes = bench.file('notes.png');
    writeFileSync(notes, 'these are not pixels\n');
    await bench.scriptDialogs(page, { open: [notes] });
    const alerted = nextAlert(page);
    await page.getByRole('button', { name: /New from photo/ }).click();
    const text = await alerted;
    const [first, second, ...rest] = text.split('\n');
    assert.equal(first, 'Failed to import image:');
    assert.equal(second, 'image: The image format could not be determined');
    assert.deepEqual(rest, []);
    await page.getByRole('button', { name: /New from photo/ }).waitFor();
    assert.equal(await page.locator('[data-screen="welcome"]').count(), 1);
    await page.close();
  });

  it('a photo dropped on the drop area reaches the chart setup; only the first file counts', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    const zone = page.getByRole('region', { name: 'Drop a photo' });
    const bytes = [...readFileSync(FOX)];
    const transfer = await page.evaluateHandle((b) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(b)], 'dropped-fox.png', { type: 'image/png' }));
      dt.items.add(new File(['second'], 'second.txt', { type: 'text/plain' }));
      return dt;
    }, bytes);
    await zone.dispatchEvent('dragover', { dataTransfer: transfer });
    assert.equal(await zone.textContent(), 'Release to import');
    assert.match(await zone.getAttribute('class'), /dragover/);
    await zone.dispatchEvent('drop', { dataTransfer: transfer });
    await page.locator('[data-screen="staging"]').waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => window.__cvTest.router.stagingDoc.title), 'dropped-fox');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a drop whose file the page is not given imports the path the window named for it', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    const zone = page.getByRole('region', { name: 'Drop a photo' });
    // What the window does in the program: the paths of the dragged files, then a drop of types only.
    await page.evaluate((path) => window.dispatchEvent(new CustomEvent('cv-dropped-files', { detail: [path] })), FOX);
    const transfer = await page.evaluateHandle((path) => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', `file://${path}`);
      return dt;
    }, FOX);
    await zone.dispatchEvent('drop', { dataTransfer: transfer });
    await page.locator('[data-screen="staging"]').waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => window.__cvTest.router.stagingDoc.title), 'fox');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('chart setup for a project already open', () => {
  /** A project of one generated fox layer with a paint edit and a knot, shown in the editor. */
  async function openFox(page) {
    return page.evaluate(async (fox) => {
      const { editor } = window.__cvTest;
      const doc = await editor.importImagePath(fox);
      const params = { ...doc.params, width: 32, height: 24, max_colors: 5 };
      editor.loadDocument({ ...doc, params, pattern: await editor.previewChart(doc.id, params) });
      const id = editor.activeLayerId;
      editor.updateLayer(id, (l) => ({
        ...l,
        pixel_edits: { '31,0': l.pattern.palette[0].code },
        french_knots: [{ x: 32, y: 24, color_code: l.pattern.palette[0].code }],
      }));
      window.__cvTest.router.go('editor');
    }, FOX);
  }

  /** "Re-quantise this layer…" in the editor's panel, then a quarter turn clockwise on the chart setup. */
  async function requantiseAndTurn(page) {
    await page.locator('[data-screen="editor"]').waitFor();
    await page.getByRole('button', { name: 'Re-quantise this layer…' }).click();
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    assert.match(await page.getByTestId('preview-info').textContent(), /^32 × 24 st/);
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await page.waitForFunction(() =>
      /^24 × 32 st/.test(document.querySelector('[data-testid="preview-info"]')?.textContent ?? ''),
    );
  }

  it('Cancel after "add-layer" returns to the editor with the project intact', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    await openFox(page);
    const before = await project(page);
    // "+ Add ▾" → "📷 Image…" takes the photo from the page's own file picker.
    await page.locator('[data-screen="editor"]').waitFor();
    await page.getByRole('button', { name: '+ Add ▾' }).click();
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('menuitem', { name: '📷 Image…' }).click(),
    ]);
    await chooser.setFiles(FOX);
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => window.__cvTest.router.stagingIntent), 'add-layer');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    assert.deepEqual(await project(page), before);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('re-quantise + turn + Cancel leaves the layer and its core document as they were', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    await openFox(page);
    const before = await page.evaluate(() => JSON.stringify(window.__cvTest.editor.project.layers[0]));
    const storedBefore = await materialsOfStoredChart(page);
    await requantiseAndTurn(page);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    assert.equal(await page.evaluate(() => JSON.stringify(window.__cvTest.editor.project.layers[0])), before);
    assert.deepEqual(await materialsOfStoredChart(page), storedBefore);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('re-quantise + turn + Continue gives the layer the copy, whose core document holds the chart shown', async (t) => {
    const w = await welcomePage(t);
    if (!w) return;
    const { page, problems } = w;
    await openFox(page);
    const oldDoc = await page.evaluate(() => window.__cvTest.editor.project.layers[0].backend_doc_id);
    await requantiseAndTurn(page);
    // A change still pending when Continue is pressed is waited for.
    await page.getByRole('slider', { name: 'Colours' }).fill('3');
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"]').waitFor({ timeout: 20_000 });
    const layer = (await project(page)).layers[0];
    assert.notEqual(layer.backend_doc_id, oldDoc);
    assert.deepEqual([layer.params.width, layer.params.height, layer.params.max_colors], [24, 32, 3]);
    assert.deepEqual([layer.pattern.width, layer.pattern.height], [24, 32]);
    assert.ok(layer.pattern.palette.length <= 3);
    // The edit at (31, 0) and the knot at the corner (32, 24) turned with the picture.
    assert.deepEqual(Object.keys(layer.pixel_edits), ['23,31']);
    assert.deepEqual(
      layer.french_knots.map((k) => [k.x, k.y]),
      [[0, 32]],
    );
    // The copy's core document holds the chart the layer shows.
    const stored = await materialsOfStoredChart(page);
    const shown = layer.pattern.palette.map((th) => [th.code, th.stitch_count]).sort();
    assert.deepEqual(stored, shown);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** The threads and stitch counts of the chart the core holds for the first layer's document. */
function materialsOfStoredChart(page) {
  return page.evaluate(async () => {
    const { editor, ipc } = window.__cvTest;
    const layer = editor.project.layers[0];
    const record = {
      doc_id: layer.backend_doc_id,
      fabric_kind: 'aida',
      fabric_count: 14,
      stitching_mode: 'over_1',
      strands_full: 2,
      strands_backstitch: 1,
      strands_french_knot: 2,
      loss_factor: 'recommended',
      brand: 'dmc',
    };
    const r = await ipc.materials.calculate(record);
    return r.thread_list.map((t) => [t.color_code, t.stitches.full]).sort();
  });
}
