// The materials and PDF export screens in Chromium through the harness, with the real core: the
// sheet, the cloth rules, the Markdown copy (and its fallback), the print layout, the export to a
// scripted path, a refused export, both screens waiting for a layer's chart that comes after a
// project is opened, and threads painted from the catalogue in another brand.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { FOX, HARNESS, PHOTO, SHOTS, benchForTests } from './support.mjs';

const bench = benchForTests((b) =>
  b.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(b.url).origin }),
);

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
    const pages = Number(
      execFileSync('pdfinfo', [path])
        .toString()
        .match(/Pages:\s+(\d+)/)[1],
    );
    assert.equal(pages, previewed);
    const calls = await bench.serviceCalls(page);
    const save = calls.find(([cmd]) => cmd === 'plugin:dialog|save');
    assert.deepEqual(save[1], {
      options: { title: 'Export PDF', defaultPath: 'kodim23.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    });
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
    assert.ok(
      messages.some((m) => m.startsWith('export_pdf failed:')),
      messages.join('\n'),
    );
    // The logged failure is the one expected here.
    assert.deepEqual(
      problems.filter((p) => !p.startsWith('console: export_pdf failed:')),
      [],
    );
    await page.close();
  });
});

describe('a chart that comes after opening', { skip: !HARNESS && 'needs the harness and the real core' }, () => {
  /** Saves a project whose lower image layer (the fox) has no chart, under a paint layer; answers its path. */
  async function chartlessProject() {
    const path = bench.file('no chart yet.cvstudio');
    const { page } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await page.evaluate(
      async ({ fox, path }) => {
        const { editor, ipc } = window.__cvTest;
        const doc = await ipc.image.importPath(fox);
        editor.loadDocument({
          ...doc,
          params: { ...doc.params, width: 40, height: 30, max_colors: 10 },
          pattern: null,
        });
        editor.addBlankLayer();
        editor.paintMode = 'paint';
        editor.paintColorCode = 'dmc:310';
        editor.paintLine(0, 0, 5, 0);
        editor.paintMode = null;
        await editor.saveProject(path);
      },
      { fox: FOX, path },
    );
    await page.close();
    return path;
  }

  const calls = (page, cmd) =>
    page.evaluate((cmd) => window.__CV_TEST_CALLS__.filter(([c]) => c === cmd).map(([, a]) => a.args), cmd);

  /** A fresh page that opens the project from the welcome screen. */
  async function opened(path, { autoApply }) {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await page.evaluate((on) => (window.__cvTest.editor.autoApply = on), autoApply);
    await bench.scriptDialogs(page, { open: [path] });
    await page.getByRole('button', { name: /Open project/ }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    return { page, problems };
  }

  it('marks the lower layer, keeps export and materials waiting, and regenerates it once auto-apply is on', async () => {
    const path = await chartlessProject();
    const { page, problems } = await opened(path, { autoApply: false });
    const layers = await page.evaluate(() =>
      window.__cvTest.editor.project.layers.map((l) => [l.kind, l.kind === 'image' ? l.pattern : null]),
    );
    assert.deepEqual(layers, [
      ['image', null],
      ['blank', null],
    ]);
    await page.locator('.editor-status', { hasText: 'Pattern out of date' }).waitFor();
    const fox = page.locator('.layer-row', { hasText: 'fox' });
    assert.equal(await fox.locator('.description').innerText(), 'image');
    assert.equal(await fox.locator('[title="Pattern out of date"]').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Apply' }).isEnabled(), true);
    await page.screenshot({ path: join(SHOTS, 'waiting-editor.png') });

    await open(page, 'materials');
    await page.getByRole('status').filter({ hasText: 'Waiting for the chart of fox…' }).waitFor();
    assert.equal(await page.locator('[data-sheet]').count(), 0);
    await page.screenshot({ path: join(SHOTS, 'waiting-materials.png') });
    await page.getByRole('button', { name: '← Back' }).click();
    await open(page, 'export');
    await page.getByRole('status').filter({ hasText: 'Waiting for the chart of fox…' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save PDF' }).isEnabled(), false);
    await page.screenshot({ path: join(SHOTS, 'waiting-export.png') });
    assert.deepEqual([await calls(page, 'pattern_generate'), await calls(page, 'materials_calculate')], [[], []]);

    // Back in the editor, the switch to auto-apply: the lower layer is generated, with the paint on top.
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Manual' }).click();
    await page.waitForFunction(() => !window.__cvTest.editor.outOfDate && !window.__cvTest.editor.busy);
    const generated = await calls(page, 'pattern_generate');
    const docId = await page.evaluate(() => window.__cvTest.editor.project.layers[0].backend_doc_id);
    assert.deepEqual(
      generated.map((a) => a.doc_id),
      [docId],
    );
    const composed = await page.evaluate(() => {
      const { editor } = window.__cvTest;
      return {
        owners: [...new Set(editor.codeToLayerOwner.values())],
        ids: editor.project.layers.map((l) => l.id),
        width: editor.pattern.width,
      };
    });
    assert.deepEqual(composed.owners.sort(), [...composed.ids].sort());
    assert.equal(composed.width, 40);
    assert.equal(await page.locator('.editor-status', { hasText: 'Pattern out of date' }).count(), 0);
    assert.equal(await fox.locator('[title="Pattern out of date"]').count(), 0);
    const size = await page.evaluate(() => {
      const { pattern } = window.__cvTest.editor.project.layers[0];
      return `${pattern.width}×${pattern.height}`;
    });
    assert.equal(await fox.locator('.description').innerText(), size);
    await page.screenshot({ path: join(SHOTS, 'waited-editor.png') });
    await open(page, 'materials');
    await page.locator('[data-sheet]').waitFor();
    await page.screenshot({ path: join(SHOTS, 'waited-materials.png') });
    await page.getByRole('button', { name: '← Back' }).click();
    await open(page, 'export');
    assert.equal(await page.getByRole('button', { name: 'Save PDF' }).isEnabled(), true);
    await page.screenshot({ path: join(SHOTS, 'waited-export.png') });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('regenerates the lower layer after opening, and materials calculate only with its chart', async () => {
    const path = await chartlessProject();
    const { page, problems } = await opened(path, { autoApply: true });
    // Straight on to the materials: the run scheduled in the editor goes on, and the sheet follows.
    await open(page, 'materials');
    await page.locator('[data-sheet]').waitFor();
    const generated = await calls(page, 'pattern_generate');
    assert.equal(generated.length, 1);
    const sent = await calls(page, 'materials_calculate');
    assert.ok(sent.length >= 1);
    // Every calculation had the fox's threads as well as the paint layer's black.
    for (const args of sent)
      assert.ok(args.master_pattern.palette.length > 1, JSON.stringify(args.master_pattern.palette));
    assert.match(await page.locator('.mat-sheet-head').innerText(), /for .+ · [\d,]+ stitches · \d+ colors/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('threads painted from the catalogue', { skip: !HARNESS && 'needs the harness and the real core' }, () => {
  // DMC threads that no chart of the project holds, with their Anchor and Madeira counterparts in
  // the cross-brand table (3865 has no Madeira code there: its nearest Madeira colour stands in).
  const PAINTED = {
    310: ['403', '2400'],
    321: ['9046', '0510'],
    798: ['131', '0911'],
    3865: ['2', '2402'],
  };

  it('carry their equivalents into the Madeira shopping list, the export and the PDF legend', async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await page.getByRole('button', { name: /Blank canvas/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Blank canvas options' });
    await dialog.getByRole('button', { name: 'DMC' }).click();
    await dialog.getByRole('button', { name: 'Create canvas' }).click();
    await page.locator('[data-screen="editor"]').waitFor({ timeout: 20_000 });
    await page.evaluate((codes) => {
      const { editor } = window.__cvTest;
      codes.forEach((code, i) => {
        editor.paintColorCode = `dmc:${code}`;
        editor.paintLine(0, i * 2, 9, i * 2);
      });
    }, Object.keys(PAINTED));
    const expected = Object.fromEntries(
      Object.entries(PAINTED).map(([code, [anchor, madeira]]) => [
        code,
        [
          { brand: 'Anchor', code: anchor },
          { brand: 'Madeira', code: madeira },
        ],
      ]),
    );
    // The composed chart and the wire to the core carry them.
    const carried = () =>
      page.evaluate(() => {
        const { editor } = window.__cvTest;
        const of = (palette) => Object.fromEntries(palette.map((t) => [t.code, t.equivalents]));
        return { composed: of(editor.pattern.palette), wire: of(editor.wireChart.pattern.palette) };
      });
    await page.waitForFunction((n) => {
      const p = window.__cvTest.editor.pattern.palette;
      return p.length === n && p.every((t) => t.equivalents.length === 2);
    }, Object.keys(PAINTED).length);
    assert.deepEqual(await carried(), { composed: expected, wire: expected });

    // The editor's legend names them.
    const titles = await page.locator('.equivalents').evaluateAll((els) => els.map((e) => e.title).sort());
    assert.deepEqual(
      titles,
      Object.values(PAINTED)
        .map(([a, m]) => `Anchor ${a} · Madeira ${m}`)
        .sort(),
    );
    await page.screenshot({ path: join(SHOTS, 'painted-equivalents-legend.png') });

    // The Madeira shopping list names each thread's Madeira equivalent.
    await open(page, 'materials');
    await page.locator('[data-sheet]').waitFor();
    await page.getByRole('button', { name: /Madeira Mouliné/ }).click();
    await page.locator('.mat-table thead', { hasText: 'Madeira' }).waitFor();
    const rows = await page
      .locator('.mat-table tbody tr')
      .evaluateAll((trs) =>
        trs.map((tr) => [
          tr.dataset.match,
          tr.querySelector('.code').textContent.trim(),
          tr.querySelector('.name').textContent.replace(/\s+/g, ' ').trim(),
        ]),
      );
    const byChart = Object.fromEntries(
      rows.map(([match, code, name]) => [name.match(/DMC (\w+)/)?.[1], [match, code]]),
    );
    assert.deepEqual(
      byChart,
      Object.fromEntries(Object.entries(PAINTED).map(([code, [, madeira]]) => [code, ['equivalent', madeira]])),
      JSON.stringify(rows),
    );
    assert.doesNotMatch(await page.locator('.mat-table').innerText(), /no match data/);
    await page.screenshot({ path: join(SHOTS, 'painted-equivalents-madeira.png') });

    // The PDF's legend lists the Anchor and Madeira codes beside each DMC code.
    await page.getByRole('button', { name: '← Back' }).click();
    await open(page, 'export');
    const path = bench.file('painted.pdf');
    await bench.scriptDialogs(page, { save: [path] });
    await page.getByRole('button', { name: 'Save PDF' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    const text = execFileSync('pdftotext', ['-layout', path, '-']).toString();
    for (const [code, [anchor, madeira]] of Object.entries(PAINTED)) {
      const line = text.split('\n').find((l) => new RegExp(`(^|\\s)${code}\\s`).test(l) && l.includes(madeira));
      assert.ok(line, `no legend line for DMC ${code} with Madeira ${madeira}:\n${text}`);
      assert.match(line, new RegExp(`\\s${anchor}\\s+${madeira}(\\s|$)`), line);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
