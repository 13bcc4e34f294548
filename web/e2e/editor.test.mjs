// The editor in Chromium through the harness with the real core: the screen, its tools and
// panels, saving and opening, and the speed figures.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBench } from './support.mjs';

const FOX = fileURLToPath(new URL('./fixtures/fox.png', import.meta.url));

let bench;
let dir;
before(async () => {
  bench = await startBench();
  dir = mkdtempSync(join(tmpdir(), 'cv-editor-'));
});
after(async () => {
  await bench?.close();
  rmSync(dir, { recursive: true, force: true });
});

/** A page on the editor with the fox as a generated chart of the given size (through the real core). */
async function editorPage({ width = 48, height = 36, colours = 12 } = {}) {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await page.evaluate(
    async ({ fox, width, height, colours }) => {
      const { editor, ipc, router } = window.__cvTest;
      const doc = await ipc.image.importPath(fox);
      const params = { ...doc.params, width, height, max_colors: colours };
      editor.loadDocument({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });
      editor.dismissPixelArtHint();
      router.go('editor');
    },
    { fox: FOX, width, height, colours },
  );
  await page.locator('[data-screen="editor"] canvas.stitch-canvas').waitFor();
  return { page, problems };
}

describe('editor screen', () => {
  it('shows the chart, its threads and its figures, and leads to the materials and export screens', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems } = await editorPage();
    const figures = await page.evaluate(() => {
      const { editor } = window.__cvTest;
      const p = editor.pattern;
      return { n: p.palette.length, total: p.palette.reduce((a, t) => a + t.stitch_count, 0) };
    });
    assert.equal(await page.locator('.legend .row').count(), figures.n);
    assert.equal((await page.locator('.legend-head .count').textContent()).trim(), `${figures.n} · ${figures.total.toLocaleString('en-US')} st`);
    const status = await page.locator('.editor-status .figures').innerText();
    assert.match(status.replace(/\s+/g, ' '), new RegExp(`48×36 st .*${figures.n} colors .*8.7 × 6.5 cm .*100%`));
    await page.screenshot({ path: '/tmp/cv-editor-screen.png' });
    await page.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-screen="materials"]').waitFor();
    await page.evaluate(() => window.__cvTest.router.go('editor'));
    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.locator('[data-screen="export"]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});
