// Chart sizes and threads as a stitcher meets them, in Chromium through the harness with the real
// core: the chart setup's locked aspect at the 20 and 240 limits, a turned or re-sized chart taking
// the canvas with it (editor, materials), and a legend recolour reaching every layer that holds
// the thread.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FOX, HARNESS, PHOTO, SHOTS, benchForTests, openEditor } from './support.mjs';

const bench = benchForTests();
const onlyHarness = !HARNESS && 'needs the harness and the real core';

const store = (page, fn, arg) => page.evaluate(fn, arg);

/** The full stitches the materials screen's calculation counts for the composed chart, by thread code. */
function materialsStitches(page) {
  return store(page, async () => {
    const { editor } = window.__cvTest;
    const doc = editor.outputDoc;
    const record = {
      doc_id: doc.id,
      fabric_kind: 'aida',
      fabric_count: editor.project.fabric_count,
      stitching_mode: 'over_1',
      strands_full: 2,
      strands_backstitch: 1,
      strands_french_knot: 2,
      loss_factor: 'recommended',
      brand: editor.project.brand,
    };
    const r = await editor.calculateMaterials(record);
    return Object.fromEntries(r.thread_list.map((t) => [t.color_code, t.stitches.full]));
  });
}

const total = (counts) => Object.values(counts).reduce((a, n) => a + n, 0);

/** The heart demo taken through the chart setup into the editor. */
async function heartEditor() {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await page.getByRole('button', { name: /Heart photograph/ }).click();
  await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
  await page.getByRole('button', { name: 'Continue →' }).click();
  await page.locator('[data-screen="editor"] canvas.stitch-canvas').waitFor();
  return { page, problems };
}

describe('chart setup: a locked aspect at the limits', { skip: onlyHarness }, () => {
  it('gives 240 × 160 for a 768 × 512 photo at height 200, and 160 × 240 at width 240 once turned upright', async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await store(
      page,
      async (photo) => {
        const { ipc, router } = window.__cvTest;
        router.goStaging(await ipc.image.importPath(photo), 'new-project');
      },
      PHOTO,
    );
    const info = page.getByTestId('preview-info');
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    await page.getByRole('slider', { name: 'Height' }).fill('200');
    await page.waitForFunction(
      () => /^240 × 160 st/.test(document.querySelector('[data-testid="preview-info"]')?.textContent ?? ''),
      null,
      { timeout: 20_000 },
    );
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await page.waitForFunction(
      () => /^160 × 240 st/.test(document.querySelector('[data-testid="preview-info"]')?.textContent ?? ''),
      null,
      { timeout: 20_000 },
    );
    await page.getByRole('slider', { name: 'Width' }).fill('240');
    await page.getByRole('slider', { name: 'Height' }).fill('20');
    await page.waitForFunction(
      () => /^20 × 30 st/.test(document.querySelector('[data-testid="preview-info"]')?.textContent ?? ''),
      null,
      { timeout: 20_000 },
    );
    await page.getByRole('slider', { name: 'Width' }).fill('240');
    await page.waitForFunction(
      () => /^160 × 240 st/.test(document.querySelector('[data-testid="preview-info"]')?.textContent ?? ''),
      null,
      { timeout: 20_000 },
    );
    assert.match(await info.textContent(), /160 × 240 st/);
    await page.screenshot({ path: `${SHOTS}/cv-staging-aspect-limit.png` });
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    assert.deepEqual(await store(page, () => window.__cvTest.editor.project.canvas), { width: 160, height: 240 });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the canvas follows a chart that covered it', { skip: onlyHarness }, () => {
  it('turns the heart a quarter: a 32 × 40 canvas with all 1,280 stitches in the editor and the materials', async () => {
    const { page, problems } = await heartEditor();
    const before = await materialsStitches(page);
    assert.equal(total(before), 40 * 32);
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await page.waitForFunction(() => window.__cvTest.editor.project.canvas.width === 32, null, { timeout: 20_000 });
    const after = await store(page, () => {
      const { editor } = window.__cvTest;
      return {
        canvas: editor.project.canvas,
        chart: [editor.pattern.width, editor.pattern.height],
        stitched: editor.pattern.cells.filter((c) => c >= 0).length,
      };
    });
    assert.deepEqual(after, { canvas: { width: 32, height: 40 }, chart: [32, 40], stitched: 1280 });
    assert.deepEqual(await materialsStitches(page), before);
    const status = (await page.locator('.editor-status .figures').innerText()).replace(/\s+/g, ' ');
    assert.match(status, /32×40 st .*5\.8 × 7\.3 cm/);
    await page.screenshot({ path: `${SHOTS}/cv-editor-turned.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('“Preserve pixels” on a sprite: the canvas takes the sprite’s size once regenerated', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX, width: 120, height: 120, hint: true });
    await page.getByRole('button', { name: 'Preserve pixels' }).click();
    await page.waitForFunction(() => window.__cvTest.editor.pattern?.width === 64, null, { timeout: 20_000 });
    assert.deepEqual(await store(page, () => window.__cvTest.editor.project.canvas), { width: 64, height: 48 });
    const status = (await page.locator('.editor-status .figures').innerText()).replace(/\s+/g, ' ');
    assert.match(status, /64×48 st .*11\.6 × 8\.7 cm/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a legend recolour reaches every layer holding the thread', { skip: onlyHarness }, () => {
  it('replaces DMC blanc by ecru in the heart and in a blanc text on top, as the legend counts it', async () => {
    const { page, problems } = await heartEditor();
    await store(page, () =>
      window.__cvTest.editor.addTextLayer({ content: 'LOVE', color_code: 'blanc', size: 6, offset_x: 2, offset_y: 2 }),
    );
    const row = page.locator('.row[data-thread="dmc:blanc"]');
    await row.waitFor();
    const blanc = await store(page, () => window.__cvTest.editor.threadOf('dmc:blanc').stitch_count);
    const inMaterials = (await materialsStitches(page)).blanc;
    assert.equal(inMaterials, blanc);
    await row.click();
    await page.getByPlaceholder('Filter code or name…').fill('ecru');
    await page.locator('.cat-swatch[aria-label^="DMC ecru "]').click();
    await page.locator('.row[data-thread="dmc:ecru"]').waitFor();
    const after = await store(page, () => {
      const { editor } = window.__cvTest;
      const [heart, text] = editor.project.layers;
      return {
        blanc: editor.threadOf('dmc:blanc')?.stitch_count ?? 0,
        ecru: editor.threadOf('dmc:ecru').stitch_count,
        heartHolds: heart.pattern.palette
          .filter((t) => t.stitch_count > 0)
          .map((t) => t.code)
          .includes('blanc'),
        text: text.color_code,
      };
    });
    assert.deepEqual(after, { blanc: 0, ecru: blanc, heartHolds: false, text: 'ecru' });
    const counts = await materialsStitches(page);
    assert.equal(counts.blanc ?? 0, 0);
    assert.equal(counts.ecru, blanc);
    assert.match(
      await page.locator('.row[data-thread="dmc:ecru"]').innerText(),
      new RegExp(blanc.toLocaleString('en-US')),
    );
    await page.screenshot({ path: `${SHOTS}/cv-editor-recolour-all.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
