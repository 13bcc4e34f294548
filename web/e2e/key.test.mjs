// The PDF's key in Chromium through the harness, with the real core: the strands set on the
// materials screen's steppers reach the legend, its backstitch and knot sections are there, and
// the export screen previews as many pages as the PDF has.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { FOX, HARNESS, SHOTS, benchForTests } from './support.mjs';

const bench = benchForTests();

describe('the key of the PDF', { skip: !HARNESS && 'needs the harness and the real core' }, () => {
  it('names the strands of the materials steppers, lists backstitch and knots, and previews its pages', async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await page.evaluate(async (fox) => {
      const { editor, ipc, router } = window.__cvTest;
      const doc = await ipc.image.importPath(fox);
      const params = { ...doc.params, width: 60, height: 45, max_colors: 30 };
      const pattern = await ipc.pattern.generate(doc.id, params);
      editor.loadDocument({ ...doc, params, pattern });
      const dark = editor.defaultStitchKey;
      for (let i = 0; i < 10; i++) editor.addBackstitchSegment([2 + i, 2], [3 + i, 3], dark);
      editor.toggleKnotAtVertex(8, 6, dark);
      editor.toggleKnotAtVertex(9, 6, dark);
      router.go('editor');
    }, FOX);
    await page.locator('[data-screen="editor"]').waitFor();

    await page.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-sheet]').waitFor();
    await page.getByRole('button', { name: 'Crosses: more strands' }).click();
    await page.getByRole('button', { name: 'French knots: more strands' }).click();
    await page.getByRole('button', { name: 'French knots: more strands' }).click();
    await page.getByRole('button', { name: '← Back' }).click();

    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.locator('[data-screen="export"]').waitFor();
    await page.getByRole('checkbox', { name: 'Stitch check sheet' }).check();
    const previewed = Number((await page.locator('.pager-text').innerText()).match(/of (\d+)$/)[1]);
    for (const [w, h] of [
      [800, 600],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: join(SHOTS, `export-key-${w}.png`) });
    }
    const path = bench.file('key.pdf');
    await bench.scriptDialogs(page, { save: [path] });
    await page.getByRole('button', { name: 'Save PDF' }).click();
    await page.locator('[data-screen="editor"]').waitFor();

    const pages = Number(
      execFileSync('pdfinfo', [path])
        .toString()
        .match(/Pages:\s+(\d+)/)[1],
    );
    assert.equal(pages, previewed);
    const text = execFileSync('pdftotext', [path, '-']).toString();
    assert.match(text, /Strands: 3 for cross stitches · 1 for backstitch · 4 for French knots/);
    assert.match(text, /Backstitch · 1 strand\n/);
    assert.match(text, /French knots · 4 strands\n/);
    assert.match(text, /2\.6 cm/); // ten diagonals of a 14-count cell: 10 × √2 × 1.81 mm
    assert.deepEqual(problems, []);
    await page.close();
  });
});
