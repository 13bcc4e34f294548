// The whole way through the program in Chromium, through the harness with the real core, as a
// stitcher goes: a photograph from the open dialog → chart setup → the editor: paint, backstitch,
// recolour → the materials → the PDF export. The exported legend lists the recoloured thread and
// the materials agree with the chart's counts. Screenshots of every screen go to CV_SHOTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { HARNESS, PHOTO, SHOTS, benchForTests } from './support.mjs';

/** The thread the flow recolours to: not one the fox chart uses. */
const NEW_THREAD = { code: '3845', filter: '3845' };

const bench = benchForTests();

/** Page coordinates of a cell's centre or of a grid vertex on the editor's chart. */
async function chartPoint(page, [x, y], vertex = false) {
  return page.evaluate(
    ({ x, y, vertex }) => {
      const r = document.querySelector('[data-screen="editor"] .chart-frame').getBoundingClientRect();
      const p = window.__cvTest.editor.pattern;
      const c = vertex ? 0 : 0.5;
      return [r.x + ((x + c) * r.width) / p.width, r.y + ((y + c) * r.height) / p.height];
    },
    { x, y, vertex },
  );
}

async function dragOnChart(page, from, to, vertex = false) {
  const a = await chartPoint(page, from, vertex);
  const b = await chartPoint(page, to, vertex);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(a[0] + ((b[0] - a[0]) * i) / 8, a[1] + ((b[1] - a[1]) * i) / 8);
  await page.mouse.up();
}

/** The composed chart's threads with stitches, and its overlays, as the store holds them. */
const composed = (page) =>
  page.evaluate(() => {
    const { editor } = window.__cvTest;
    const wire = editor.wireChart;
    return {
      threads: wire.pattern.palette.map((t, i) => ({
        code: t.code,
        name: t.name,
        stitches: editor.pattern.palette[i].stitch_count,
      })),
      backstitches: wire.backstitches,
      knots: wire.french_knots,
    };
  });

describe('the whole flow', { skip: !HARNESS && 'needs the harness and the real core' }, () => {
  it('photo → set up → generate → paint, backstitch, recolour → materials → PDF', async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);

    // Welcome: a photo through the open dialog.
    await page.locator('[data-screen="welcome"]').waitFor();
    await page.screenshot({ path: join(SHOTS, 'flow-1-welcome.png') });
    await bench.scriptDialogs(page, { open: [PHOTO] });
    await page.getByRole('button', { name: /New from photo/ }).click();

    // Chart setup: twelve colours, then on to the editor.
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    await page.getByRole('slider', { name: 'Colours' }).fill('12');
    await page.screenshot({ path: join(SHOTS, 'flow-2-setup.png') });
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"] .chart-frame').waitFor();
    const generated = await composed(page);
    assert.ok(generated.threads.length >= 4 && generated.threads.length <= 12, JSON.stringify(generated.threads));

    // Paint a row of cells in the last thread of the colour grid, then a backstitch in the first.
    await page.getByRole('button', { name: /Paint$/ }).click();
    const swatches = page.getByRole('group', { name: 'Stitch colour' }).getByRole('button');
    await swatches.last().click();
    await dragOnChart(page, [2, 3], [30, 3]);
    await page.getByRole('button', { name: /Backstitch$/ }).click();
    await swatches.first().click();
    await dragOnChart(page, [4, 10], [28, 22], true);
    await page.getByRole('button', { name: /Backstitch$/ }).click();
    const edited = await composed(page);
    assert.equal(edited.backstitches.length, 1);

    // Recolour the most used thread to one the chart does not have.
    const most = edited.threads.reduce((a, b) => (b.stitches > a.stitches ? b : a));
    await page.locator(`.legend .row[data-thread="dmc:${most.code}"]`).click();
    await page.getByPlaceholder('Filter code or name…').last().fill(NEW_THREAD.filter);
    await page.getByRole('button', { name: new RegExp(`^DMC ${NEW_THREAD.code} `) }).click();
    await page.locator(`.legend .row[data-thread="dmc:${NEW_THREAD.code}"]`).waitFor();
    const recoloured = await composed(page);
    const fresh = recoloured.threads.find((t) => t.code === NEW_THREAD.code);
    assert.equal(fresh.stitches, most.stitches);
    assert.equal(recoloured.threads.find((t) => t.code === most.code)?.stitches ?? 0, 0);
    await page.screenshot({ path: join(SHOTS, 'flow-3-editor.png') });

    // Materials: one row per thread with stitches, each with the chart's count.
    await page.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-sheet]').waitFor();
    const rows = await page.locator('.mat-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => ({
        code: tr.querySelector('.code').textContent,
        full: Number((tr.querySelector('.stag')?.textContent ?? '0').replace(/[^\d]/g, '')),
        backstitch: /cm backstitch/.test(tr.textContent),
      })),
    );
    const expected = recoloured.threads.filter(
      (t) => t.stitches > 0 || recoloured.backstitches.some((s) => s.color_code === t.code),
    );
    assert.deepEqual(rows.map((r) => [r.code, r.full]).sort(), expected.map((t) => [t.code, t.stitches]).sort());
    assert.deepEqual(
      rows.filter((r) => r.backstitch).map((r) => r.code),
      [recoloured.backstitches[0].color_code],
    );
    const totals = await page.locator('.mat-sheet-head .for').innerText();
    const total = recoloured.threads.reduce((a, t) => a + t.stitches, 0);
    assert.match(totals, new RegExp(`· ${total.toLocaleString('en-US')} stitches · ${expected.length} colors`));
    await page.screenshot({ path: join(SHOTS, 'flow-4-materials.png') });

    // Export: the PDF at the chosen path, with the recoloured thread in its legend.
    await page.getByRole('button', { name: '← Back' }).click();
    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.locator('[data-screen="export"]').waitFor();
    await page.getByRole('button', { name: 'Next spread' }).click();
    await page.screenshot({ path: join(SHOTS, 'flow-5-export.png') });
    const pdf = bench.file('parrots.pdf');
    await bench.scriptDialogs(page, { save: [pdf] });
    await page.getByRole('button', { name: 'Save PDF' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    execFileSync('qpdf', ['--check', pdf]);
    const legend = legendOf(pdf);
    assert.match(legend, new RegExp(`\\b${NEW_THREAD.code}\\b.*\\b${fresh.stitches}\\b`), legend);
    assert.match(legend, new RegExp(fresh.name.split(' ')[0]));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** The text of the PDF's legend page(s). */
function legendOf(pdf) {
  const pages = Number(
    execFileSync('pdfinfo', [pdf])
      .toString()
      .match(/Pages:\s+(\d+)/)[1],
  );
  let text = '';
  for (let p = 1; p <= pages; p++) {
    const t = execFileSync('pdftotext', ['-layout', '-f', String(p), '-l', String(p), pdf, '-']).toString();
    if (t.includes('Thread legend')) text += t;
  }
  return text;
}
