// The program's manners in Chromium through the harness with the real core: the pattern named
// where the export is set up (cover, file names, the project file), the keys every desktop program
// has, the window's title, the export screen telling when it is done and keeping its switches,
// Escape, the short window, and zoom that multiplies and fits the chart to the window.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { FOX, HARNESS, PHOTO, SHOTS, benchForTests, openEditor } from './support.mjs';

const bench = benchForTests();
const onlyHarness = !HARNESS && 'needs the harness and the real core';
const store = (page, fn, arg) => page.evaluate(fn, arg);

/** The dialog calls of a kind the page made so far, their options. */
async function dialogs(page, cmd) {
  return (await bench.serviceCalls(page)).filter(([c]) => c === cmd).map(([, a]) => a.options);
}

describe('the pattern named where the export is set up', { skip: onlyHarness }, () => {
  it('takes the name of the file saved as, names the designer, and prints and saves both', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX, width: 40, height: 30 });
    assert.equal(await page.title(), 'fox — Corvane Studio');
    await store(page, () => window.__cvTest.editor.patchParams({ max_colors: 6 }));
    await page.waitForFunction(() => document.title === '*fox — Corvane Studio');

    // Save as a new name: the pattern is named after the file.
    const saved = bench.file('Parrots for Grandma.cvstudio');
    await bench.scriptDialogs(page, { save: [saved] });
    await page.keyboard.press('Control+Shift+S');
    await page.locator('.toast', { hasText: `Saved → ${saved}` }).waitFor();
    assert.deepEqual((await dialogs(page, 'plugin:dialog|save')).at(-1).defaultPath, 'fox.cvstudio');
    assert.equal(await page.title(), 'Parrots for Grandma — Corvane Studio');
    assert.equal(JSON.parse(readFileSync(saved, 'utf8')).project.title, 'Parrots for Grandma');

    // The export screen starts from it; the designer is named there.
    await page.keyboard.press('Control+E');
    await page.locator('[data-screen="export"]').waitFor();
    assert.equal(await page.locator('.export-titlebar h1').innerText(), 'Export — Parrots for Grandma');
    assert.equal(await page.getByLabel('Title').inputValue(), 'Parrots for Grandma');
    await page.getByLabel('Designer').fill('Ann Weaver');
    await page.getByLabel('Title').fill('Parrots for Gran');
    assert.equal(await page.locator('.cover-title').innerText(), 'Parrots for Gran');
    assert.equal(await page.locator('.cover-author').innerText(), 'by Ann Weaver');
    await page.screenshot({ path: join(SHOTS, 'export-named.png') });

    const pdf = bench.file('gran.pdf');
    await bench.scriptDialogs(page, { save: [pdf] });
    await page.getByRole('button', { name: 'Save PDF' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    await page.locator('.toast', { hasText: `Exported → ${pdf}` }).waitFor();
    assert.equal((await dialogs(page, 'plugin:dialog|save')).at(-1).defaultPath, 'Parrots for Gran.pdf');
    const text = execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    assert.match(text.split('\f')[0], /Parrots for Gran[\s\S]*by Ann Weaver/);
    assert.match(text.split('\f')[1], /Parrots for Gran/);
    // Named by the stitcher, the pattern keeps its name when saved under another.
    assert.equal(await page.title(), '*Parrots for Gran — Corvane Studio');
    const again = bench.file('copy.cvstudio');
    await bench.scriptDialogs(page, { save: [again] });
    await page.keyboard.press('Control+S');
    await page.locator('.toast', { hasText: `Saved → ${again}` }).waitFor();
    assert.equal((await dialogs(page, 'plugin:dialog|save')).at(-1).defaultPath, saved);
    const file = JSON.parse(readFileSync(again, 'utf8')).project;
    assert.deepEqual([file.title, file.author], ['Parrots for Gran', 'Ann Weaver']);
    assert.equal(await page.title(), 'Parrots for Gran — Corvane Studio');
    // The shopping list is for the pattern so named.
    await page.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-sheet]').waitFor();
    assert.match(await page.locator('.mat-sheet-head .for').innerText(), /^for Parrots for Gran · /);
    assert.equal(await page.locator('.mat-titlebar h1').innerText(), 'Materials — Parrots for Gran');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('keys, zoom and the export screen', { skip: onlyHarness }, () => {
  it('zooms by the ladder and fits the chart to the window by key and button', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX, width: 160, height: 120 });
    const zoom = () => store(page, () => window.__cvTest.editor.zoom);
    await page.locator('.canvas-viewport').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+Equal');
    assert.equal(await zoom(), 125);
    await page.keyboard.press('Control+Minus');
    await page.keyboard.press('Control+Minus');
    assert.equal(await zoom(), 80);
    let clicks = 0;
    await page.getByRole('button', { name: 'Reset zoom' }).click();
    while ((await zoom()) < 800 && clicks < 40) {
      await page.getByRole('button', { name: 'Zoom in' }).click();
      clicks++;
    }
    assert.equal(clicks, 9);
    await page.keyboard.press('Control+0');
    const fit = await page.evaluate(() => {
      const f = document.querySelector('.chart-frame').getBoundingClientRect();
      const v = document.querySelector('.canvas-viewport');
      return { w: f.width, h: f.height, vw: v.clientWidth, vh: v.clientHeight };
    });
    assert.ok(fit.w <= fit.vw && fit.h <= fit.vh, JSON.stringify(fit));
    // One side fills the viewport but for its padding.
    assert.ok(fit.w >= fit.vw - 65 || fit.h >= fit.vh - 65, JSON.stringify(fit));
    await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.getByRole('button', { name: 'Fit to window' }).click();
    assert.equal(await zoom(), await store(page, () => window.__cvTest.editor.zoom));
    const tips = await page.locator('.zoom-hud, .zoom-hud [title]').evaluateAll((els) => els.map((e) => e.title));
    assert.deepEqual(tips, [
      'Ctrl + scroll or pinch to zoom on the cursor',
      'Zoom out (Ctrl+−)',
      'Zoom in (Ctrl+=)',
      'Fit to window (Ctrl+0)',
      'Reset zoom to 100%',
    ]);
    const toolbarTips = await page
      .locator('.editor-toolbar [title]')
      .evaluateAll((els) => els.map((e) => e.title).filter((t) => /Ctrl|⌘/.test(t)));
    assert.deepEqual(toolbarTips, [
      'New (Ctrl+N)',
      'Open (Ctrl+O)',
      'Save (Ctrl+S) · Save as (Ctrl+Shift+S)',
      'Export the chart as a PDF (Ctrl+E)',
    ]);
    await page.screenshot({ path: join(SHOTS, 'editor-fit.png') });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the export switches while the program runs, leaves on Escape, and opens by Ctrl+O and Ctrl+N', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX, width: 40, height: 30 });
    await page.keyboard.press('Control+E');
    await page.locator('[data-screen="export"]').waitFor();
    await page.getByRole('checkbox', { name: 'Original thumbnail' }).check();
    await page.getByRole('checkbox', { name: 'Stitch check sheet' }).check();
    await page.getByLabel('Paper').selectOption('letter');
    await page.keyboard.press('Escape');
    await page.locator('[data-screen="editor"]').waitFor();
    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.locator('[data-screen="export"]').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Original thumbnail' }).isChecked(), true);
    assert.equal(await page.getByRole('checkbox', { name: 'Stitch check sheet' }).isChecked(), true);
    assert.equal(await page.getByLabel('Paper').inputValue(), 'letter');
    // Escape from the title field leaves too, keeping what was typed.
    await page.getByLabel('Title').fill('Fox in the snow');
    await page.keyboard.press('Escape');
    await page.locator('[data-screen="editor"]').waitFor();
    assert.equal(await store(page, () => window.__cvTest.editor.project.title), 'Fox in the snow');

    await bench.scriptDialogs(page, { open: [] });
    await page.keyboard.press('Control+O');
    await page.waitForFunction(() => true);
    for (let i = 0; i < 50 && (await dialogs(page, 'plugin:dialog|open')).length === 0; i++)
      await page.waitForTimeout(20);
    assert.equal((await dialogs(page, 'plugin:dialog|open')).length, 1);
    page.once('dialog', (d) => d.accept());
    await page.keyboard.press('Control+N');
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.equal(await page.title(), 'Corvane Studio');
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const [width, height] of [
    [800, 600],
    [1440, 900],
  ]) {
    it(`shows Cancel and Save PDF without scrolling at ${width} × ${height}`, async () => {
      const { page, problems } = await openEditor(bench, { photo: FOX, width: 40, height: 30 });
      await page.setViewportSize({ width, height });
      await page.keyboard.press('Control+E');
      await page.locator('[data-screen="export"]').waitFor();
      for (const name of ['Cancel', 'Save PDF']) {
        const box = await page.getByRole('button', { name }).boundingBox();
        assert.ok(
          box && box.y >= 0 && box.y + box.height <= height && box.x + box.width <= width,
          `${name}: ${JSON.stringify(box)}`,
        );
      }
      const scrolled = await page.evaluate(() => document.scrollingElement.scrollHeight > innerHeight);
      assert.equal(scrolled, false);
      await page.screenshot({ path: join(SHOTS, `export-${width}x${height}.png`) });
      await page.keyboard.press('Escape');
      await page.locator('[data-screen="editor"]').waitFor();
      await page.screenshot({ path: join(SHOTS, `editor-${width}x${height}.png`) });
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('the shopping list on paper', { skip: onlyHarness }, () => {
  it('numbers every printed page and cuts no row across a page break, on A4 and Letter', async () => {
    const { page, problems } = await openEditor(bench, { photo: PHOTO, width: 120, height: 96, colours: 60 });
    await page.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-sheet]').waitFor();
    const rows = await page.locator('.mat-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => ({
        code: tr.querySelector('.code').textContent.trim(),
        name: tr.querySelector('.name').childNodes[0].textContent.trim(),
        uses: tr.querySelector('.uses').textContent.trim(),
      })),
    );
    assert.ok(rows.length >= 40, `${rows.length} rows`);
    for (const format of ['A4', 'Letter']) {
      await page.emulateMedia({ media: 'print' });
      await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
      const pdf = bench.file(`shopping-${format}.pdf`);
      await page.pdf({ path: pdf, format, preferCSSPageSize: false, margin: { top: '12mm', bottom: '12mm' } });
      await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
      await page.emulateMedia({ media: 'screen' });
      execFileSync('pdftoppm', ['-png', '-r', '50', pdf, join(SHOTS, `shopping-${format}`)]);
      const pages = execFileSync('pdftotext', ['-layout', pdf, '-'])
        .toString()
        .split('\f')
        .filter((t) => t.trim());
      assert.ok(pages.length >= 2, `${format}: ${pages.length} pages`);
      pages.forEach((text, i) =>
        assert.match(text, new RegExp(`Page ${i + 1} of ${pages.length}`), `${format} page ${i + 1}:\n${text}`),
      );
      // A row's name and its skein line are on one page.
      for (const r of rows) {
        const line = (t) =>
          t.split('\n').findIndex((l) => l.trimStart().startsWith(`${r.code} `) && l.includes(r.name));
        const at = pages.findIndex((t) => line(t) >= 0);
        assert.ok(at >= 0, `${format}: ${r.code} ${r.name} printed`);
        const near = pages[at]
          .split('\n')
          .slice(line(pages[at]), line(pages[at]) + 4)
          .join('\n');
        assert.ok(near.includes(r.uses), `${format}: ${r.code} ${r.name} and "${r.uses}" on page ${at + 1}:\n${near}`);
      }
    }
    // On screen the sheet is as it was.
    assert.equal(await page.locator('.page-end, .page-end-row').count(), 0);
    assert.equal((await page.locator('.foot').innerText()).includes('Page 1 of 1'), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
