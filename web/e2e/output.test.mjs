// The materials and PDF export screens in Chromium through the harness, with the real core: the
// sheet, the cloth rules, the Markdown copy (and its fallback), the print layout, the export to a
// scripted path and a refused export.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { FOX, HARNESS, PHOTO, SHOTS, benchForTests } from './support.mjs';

const bench = benchForTests((b) => b.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(b.url).origin }));

/** A page whose store holds the fox photo as a generated chart with a backstitch and a knot. */
async function seededPage({ width = 60, height = 45, colors = 12, photo = FOX } = {}) {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await page.evaluate(
    async ({ fox, width, height, colors }) => {
      const { editor, ipc, router } = window.__cvTest;
      const doc = await ipc.image.importPath(fox);
      const params = { ...doc.params, width, height, max_colors: colors };
      const pattern = await ipc.pattern.generate(doc.id, params);
      editor.loadDocument({ ...doc, params, pattern });
      const dark = editor.defaultStitchKey;
      editor.addBackstitchSegment([2, 2], [20, 14], dark);
      editor.toggleKnotAtVertex(8, 6, dark);
      // A second layer on top, active: the screens still find the image layer's document.
      editor.addBlankLayer();
      router.go('editor');
    },
    { fox: photo, width, height, colors },
  );
  return { page, problems };
}

/** From the editor's toolbar to one of the output screens. */
async function open(page, screen) {
  await page.locator('[data-screen="editor"]').waitFor();
  await page.getByRole('button', { name: screen === 'materials' ? '🧵 Materials' : 'Export PDF' }).click();
  await page.locator(`[data-screen="${screen}"]`).waitFor();
}

describe('materials screen', { skip: !HARNESS && 'needs the harness and the real core' }, () => {
  it('renders the sheet, switches to evenweave by the rules, copies the table as Markdown and prints the sheet alone', async () => {
    const { page, problems } = await seededPage();
    await open(page, 'materials');
    await page.locator('[data-sheet]').waitFor();
    const head = await page.locator('.mat-sheet-head').innerText();
    assert.match(head, /Shopping list/);
    assert.match(head, /for fox · [\d,]+ stitches · \d+ colors/);
    await page.screenshot({ path: join(SHOTS, 'materials.png') });

    await page.getByRole('button', { name: 'Evenweave' }).click();
    await page.locator('.badge', { hasText: 'evenweave · 32 ct · over 2' }).waitFor();
    assert.equal(await page.locator('#mat-count').inputValue(), '32');
    const strands = await page.locator('[data-strands] .value').allInnerTexts();
    assert.deepEqual(strands, ['2', '1', '2']);
    assert.match(await page.locator('.mat-fabric').innerText(), /Evenweave \(over 2\) · 32 ct/);

    // The copy is the table as shown, in its order.
    await page.getByRole('button', { name: '📋 Copy as Markdown' }).click();
    await page.locator('.copy-note', { hasText: 'Shopping list copied' }).waitFor();
    const rows = await page.locator('.mat-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => {
        const n = Number(tr.querySelector('.buy').textContent.split(' ')[0]);
        return `- ${tr.querySelector('.code').textContent} — ${n} ${n === 1 ? 'skein' : 'skeins'} (${tr.querySelector('.name').textContent.trim()})`;
      }),
    );
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, ['# Materials — fox', ...rows].join('\n'));
    assert.ok(rows.length >= 5, copied);

    // Printing: the sheet alone on white, no rail, no title bar, no action buttons.
    await page.emulateMedia({ media: 'print' });
    const print = await page.evaluate(() => {
      const shown = (sel) => {
        const el = document.querySelector(sel);
        return el ? getComputedStyle(el).display !== 'none' : null;
      };
      const sheet = getComputedStyle(document.querySelector('.mat-sheet'));
      return {
        rail: shown('.mat-rail'),
        titlebar: shown('.mat-titlebar'),
        actions: shown('.mat-actions'),
        sheet: shown('.mat-sheet'),
        sheetBackground: sheet.backgroundColor,
        sheetShadow: sheet.boxShadow,
        sheetPadding: sheet.padding,
        paperOverflow: getComputedStyle(document.querySelector('.mat-paper')).overflowY,
      };
    });
    assert.deepEqual(print, {
      rail: false,
      titlebar: false,
      actions: false,
      sheet: true,
      sheetBackground: 'rgb(255, 255, 255)',
      sheetShadow: 'none',
      sheetPadding: '20px',
      paperOverflow: 'visible',
    });
    const pdf = bench.file('shopping-list.pdf');
    await page.pdf({ path: pdf, format: 'A4', preferCSSPageSize: true });
    execFileSync('qpdf', ['--check', pdf]);
    execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', pdf, join(SHOTS, 'materials-print')]);
    const text = execFileSync('pdftotext', [pdf, '-']).toString();
    assert.match(text, /Shopping list/);
    assert.doesNotMatch(text, /Copy as Markdown|What to buy for this pattern/);
    await page.emulateMedia({ media: 'screen' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('copies through the copy command when the clipboard refuses', async () => {
    const { page, problems } = await seededPage();
    await open(page, 'materials');
    await page.locator('[data-sheet]').waitFor();
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await page.evaluate(() => {
      window.__writes = 0;
      navigator.clipboard.writeText = () => {
        window.__writes += 1;
        return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      };
    });
    await page.getByRole('button', { name: '📋 Copy as Markdown' }).click();
    await page.locator('.copy-note', { hasText: 'Shopping list copied' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^# Materials — fox\n- /);
    assert.equal(await page.evaluate(() => window.__writes), 1);
    assert.equal(await page.locator('textarea').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('PDF export screen', { skip: !HARNESS && 'needs the harness and the real core' }, () => {
  it('exports to the chosen path a PDF with the previewed page count', async () => {
    // More threads than one legend page holds: the legend and the stitch check go on over pages.
    const { page, problems } = await seededPage({ width: 120, height: 96, colors: 48, photo: PHOTO });
    const threads = await page.evaluate(() => window.__cvTest.editor.pattern.palette.length);
    assert.ok(threads > 37, `${threads} threads`);
    await open(page, 'export');
    await page.getByRole('checkbox', { name: 'Stitch check sheet' }).check();
    const pager = await page.locator('.pager-text').innerText();
    const previewed = Number(pager.match(/of (\d+)$/)[1]);
    assert.equal(previewed, 1 + 6 + 2 + 2);
    await page.getByRole('button', { name: 'Next spread' }).click();
    await page.screenshot({ path: join(SHOTS, 'export.png') });
    const path = bench.file('fox chart.pdf');
    await bench.scriptDialogs(page, { save: [path] });
    await page.getByRole('button', { name: 'Save PDF' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    assert.ok(existsSync(path) && statSync(path).size > 10_000);
    execFileSync('qpdf', ['--check', path]);
    const pages = Number(execFileSync('pdfinfo', [path]).toString().match(/Pages:\s+(\d+)/)[1]);
    assert.equal(pages, previewed);
    const calls = await bench.serviceCalls(page);
    const save = calls.find(([cmd]) => cmd === 'plugin:dialog|save');
    assert.deepEqual(save[1], { options: { title: 'Export PDF', defaultPath: 'kodim23.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] } });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a refused export on the screen', async () => {
    const { page, problems } = await seededPage();
    await open(page, 'export');
    const messages = [];
    page.on('console', (m) => m.type() === 'error' && messages.push(m.text()));
    await bench.scriptDialogs(page, { save: [bench.file('no such folder', 'x.pdf')] });
    await page.getByRole('button', { name: 'Save PDF' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.match(await alert.innerText(), /^!\s*Export failed: io: /);
    assert.equal(await page.getByRole('button', { name: 'Save PDF' }).isEnabled(), true);
    assert.equal(await page.locator('[data-screen="export"]').count(), 1);
    await page.screenshot({ path: join(SHOTS, 'export-refused.png') });
    assert.ok(messages.some((m) => m.startsWith('export_pdf failed:')), messages.join('\n'));
    // The logged failure is the one expected here.
    assert.deepEqual(
      problems.filter((p) => !p.startsWith('console: export_pdf failed:')),
      [],
    );
    await page.close();
  });
});
