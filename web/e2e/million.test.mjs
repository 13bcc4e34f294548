// A million paint edits, backstitches or French knots on a canvas of 1000 × 1000, the most the
// README allows, written by the real core and opened from the editor. The page draws the overlays
// in view only: its overlay holds the path data of a screenful, not of a million. The reply of about
// 50 MB is read, and the save's text written, in slices between the page's other work: no task
// while opening or saving comes near the seconds that reading or writing the whole text at once
// takes (checked with room for a busy machine). The figures (the longest main-thread task while
// opening, how soon the editor answers after "Opened …", a click in the layer list, a save) are
// reported; the speed targets are the benchmark's.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { SHOTS, benchForTests, longestTask, openFromEditor, watchTasks, writeProject } from './support.mjs';

const SIDE = 1000;
const COUNT = 1_000_000;
const CODES = ['310', '321', '699', '797'];
/** The path data a screenful of overlays may take, at most (characters). */
const DRAWN_DATA = 2_000_000;
/**
 * The longest main-thread task opening or saving may take (ms): reading the reply or writing the
 * save's text in one task takes 2.5–10 s here; in slices the longest task is a few hundred ms.
 */
const LONGEST_OPEN_TASK = 2500;
const LONGEST_SAVE_TASK = 1500;
/** The cells of the first row painted over while the save is being written. */
const STROKE = 200;

const layer = (id, extra = {}) => ({
  kind: 'blank',
  id,
  name: id,
  visible: true,
  offset_x: 0,
  offset_y: 0,
  pixel_edits: {},
  backstitches: [],
  french_knots: [],
  ...extra,
});

/** The million items of each project, filled into its lower layer. */
const FILL = {
  edits: (l) => {
    l.pixel_edits = {};
    for (let i = 0; i < COUNT; i++) l.pixel_edits[`${i % SIDE},${Math.floor(i / SIDE)}`] = CODES[i % 4];
  },
  backstitches: (l) => {
    l.backstitches = Array.from({ length: COUNT }, (_, i) => {
      const x = i % SIDE;
      const y = Math.floor(i / SIDE);
      return { a: [x, y], b: [x + 1, y + 1], color_code: CODES[i % 4] };
    });
  },
  knots: (l) => {
    l.french_knots = Array.from({ length: COUNT }, (_, i) => ({
      x: i % SIDE,
      y: Math.floor(i / SIDE),
      color_code: CODES[i % 4],
    }));
  },
};

const files = {};
const bench = benchForTests(async (b) => {
  if (!b.harness) return;
  for (const [kind, fill] of Object.entries(FILL)) {
    files[kind] = await writeProject(
      b,
      `a million ${kind}.cvstudio`,
      new Function(
        'doc',
        `return ${JSON.stringify({
          title: `Million ${kind}`,
          author: null,
          fabric_count: 14,
          brand: 'dmc',
          canvas: { width: SIDE, height: SIDE },
          layers: [layer('stitched'), layer('top')],
        })}`,
      ),
      (project) => fill(project.layers[0]),
    );
  }
});

/** The characters of path data in the canvas view's overlay. */
const overlayData = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.text-overlay path')].reduce((n, p) => n + (p.getAttribute('d')?.length ?? 0), 0),
  );

/** Clicks `locator`; answers how long after the press the page drew its next frame and ran a task. */
async function clickAnswer(page, locator) {
  await page.evaluate(() => {
    window.__cvClicked = new Promise((resolve) => {
      let at = 0;
      addEventListener('pointerdown', () => (at = performance.now()), { capture: true, once: true });
      addEventListener('click', () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - at))), {
        once: true,
      });
    });
  });
  await locator.click();
  return Math.round(await page.evaluate(() => window.__cvClicked));
}

describe('a million stitches on a canvas of 1000 × 1000', () => {
  for (const kind of Object.keys(FILL)) {
    it(`opens a million ${kind}, draws the overlays in view only, selects a layer and saves`, async (t) => {
      if (!bench.harness) return t.skip('needs the harness and the real core');
      const { page, problems, answered, longest } = await openFromEditor(bench, files[kind], `Million ${kind}`);
      const counts = await page.evaluate(() => {
        const { editor } = window.__cvTest;
        return {
          edits: Object.keys(editor.project.layers[0].pixel_edits).length,
          backstitches: editor.composedBackstitches.length,
          knots: editor.composedKnots.length,
          stitched: editor.pattern.cells.reduce((n, c) => n + (c >= 0 ? 1 : 0), 0),
        };
      });
      assert.equal(counts[kind], COUNT, JSON.stringify(counts));
      if (kind === 'edits') assert.equal(counts.stitched, COUNT);
      const data = await overlayData(page);
      if (kind !== 'edits') assert.ok(data > 0, 'the overlays in view are drawn');
      assert.ok(data <= DRAWN_DATA, `${data} characters of path data in the overlay`);
      await page.screenshot({ path: `${SHOTS}/cv-million-${kind}.png` });

      // Zoomed in at the chart's corner, each overlay there is drawn as itself.
      await page.evaluate(() => (window.__cvTest.stores.view.zoom = 800));
      await page.locator('.canvas-viewport').evaluate((el) => el.scrollTo(0, 0));
      if (kind !== 'edits') {
        await page.waitForFunction(
          (cls) => document.querySelectorAll(`.text-overlay path.${cls}`).length > 0,
          kind === 'knots' ? 'bs-knot' : 'bs-seg',
        );
        assert.equal(await page.locator('.text-overlay path.bs-block').count(), 0);
        assert.ok((await overlayData(page)) <= DRAWN_DATA);
      }
      await page.screenshot({ path: `${SHOTS}/cv-million-${kind}-zoomed.png` });

      await watchTasks(page);
      const row = page.locator('.layer-row[data-layer="stitched"]');
      const click = await clickAnswer(page, row.getByRole('button', { name: 'Select layer' }));
      assert.equal(await page.evaluate(() => window.__cvTest.editor.activeLayerId), 'stitched');
      const clickTask = await longestTask(page);

      const saved = `${files[kind]}.saved`;
      await bench.scriptDialogs(page, { save: [saved] });
      await watchTasks(page);
      const t0 = Date.now();
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.locator('.toast[role="status"]', { hasText: 'Saved' }).waitFor({ timeout: 120_000 });
      const saveTook = Date.now() - t0;
      const saveTask = await longestTask(page);
      t.diagnostic(
        `${kind}: open longest task ${longest} ms, answered ${Math.round(answered)} ms after "Opened …"; ` +
          `click answered in ${click} ms (longest task ${clickTask} ms); save ${saveTook} ms, longest task ${saveTask} ms; ` +
          `${data} characters of overlay path data`,
      );
      assert.deepEqual(problems, []);
      assert.ok(longest < LONGEST_OPEN_TASK, `opening held the page ${longest} ms at once`);
      assert.ok(saveTask < LONGEST_SAVE_TASK, `saving held the page ${saveTask} ms at once`);
      const file = JSON.parse(readFileSync(saved, 'utf8')).project.layers[0];
      const items = {
        edits: Object.keys(file.pixel_edits ?? {}).length,
        backstitches: file.backstitches?.length,
        knots: file.french_knots?.length,
      };
      assert.equal(items[kind], COUNT, 'the file saved holds every item');
      await page.close();
    });
  }
  it('refuses a backstitch, a knot or a stroke past the million in the core words, and the project saves', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems } = await openFromEditor(bench, files.backstitches, 'Million backstitches');
    const refused = 'a project holds at most 1000000 paint edits, backstitches and French knots; this one has 1000001';
    const toast = page.locator('.toast[role="status"]');
    await page.evaluate(() => {
      const { editor } = window.__cvTest;
      editor.selectLayer('top');
      editor.paintColorCode = 'dmc:310';
      editor.paintMode = 'backstitch';
    });
    // A backstitch drawn with the pointer between two cell corners on the top layer.
    const corner = (x, y) =>
      page.evaluate(
        ([x, y]) => {
          const r = document.querySelector('[data-screen="editor"] .chart-frame').getBoundingClientRect();
          const p = window.__cvTest.editor.pattern;
          return [r.x + (x * r.width) / p.width, r.y + (y * r.height) / p.height];
        },
        [x, y],
      );
    await page.locator('.canvas-viewport').evaluate((el) => el.scrollTo(0, 0));
    await page.evaluate(() => (window.__cvTest.stores.view.zoom = 800));
    const [ax, ay] = await corner(2, 2);
    const [bx, by] = await corner(4, 3);
    await page.mouse.move(ax, ay);
    await page.mouse.down();
    await page.mouse.move(bx, by, { steps: 5 });
    await page.mouse.up();
    await toast.filter({ hasText: refused }).waitFor({ timeout: 10_000 });
    await page.screenshot({ path: `${SHOTS}/cv-million-refused.png` });
    const after = await page.evaluate(() => {
      const { editor } = window.__cvTest;
      const top = () => editor.project.layers[1];
      const seen = [];
      editor.statusToast = '';
      editor.toggleKnotAtVertex(5, 5, 'dmc:310');
      seen.push(editor.statusToast);
      editor.statusToast = '';
      editor.paintMode = 'paint';
      editor.paintLine(0, 0, 3, 0);
      seen.push(editor.statusToast);
      return {
        seen,
        top: [Object.keys(top().pixel_edits).length, top().backstitches.length, top().french_knots.length],
        stitched: editor.project.layers[0].backstitches.length,
      };
    });
    // The stroke of four cells would make 1,000,004.
    assert.deepEqual(after, { seen: [refused, refused.replace(/1$/, '4')], top: [0, 0, 0], stitched: COUNT });
    const saved = `${files.backstitches}.refused`;
    await bench.scriptDialogs(page, { save: [saved] });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await toast.filter({ hasText: 'Saved' }).waitFor({ timeout: 120_000 });
    const file = JSON.parse(readFileSync(saved, 'utf8')).project.layers;
    assert.deepEqual(
      file.map((l) => (l.backstitches ?? []).length),
      [COUNT, 0],
    );
    assert.deepEqual(problems, []);
    await page.close();
  });
  it('paints a stroke on a million edits while their save is being written, and saves them as they were', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems } = await openFromEditor(bench, files.edits, 'Million edits');
    /** Paints the first cells of the first row, timed from the call to the page's next frame and task. */
    const paint = (code, after) =>
      page.evaluate(
        ([code, cells, after]) =>
          new Promise((resolve) =>
            setTimeout(() => {
              const { editor } = window.__cvTest;
              const saving = !document.querySelector('.toast[role="status"]')?.textContent?.includes('Saved');
              editor.paintColorCode = code;
              const at = performance.now();
              editor.paintLine(0, 0, cells - 1, 0);
              requestAnimationFrame(() => setTimeout(() => resolve({ saving, took: performance.now() - at })));
            }, after),
          ),
        [code, STROKE, after],
      );
    await page.evaluate(() => {
      const { editor } = window.__cvTest;
      editor.selectLayer('stitched');
      editor.paintMode = 'paint';
    });
    const alone = await paint('dmc:321', 0);
    const saved = `${files.edits}.stroked`;
    await bench.scriptDialogs(page, { save: [saved] });
    await watchTasks(page);
    const saveDone = page.locator('.toast[role="status"]', { hasText: 'Saved' }).waitFor({ timeout: 120_000 });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    // The same cells painted again once the save's text is being written.
    const during = await paint('dmc:310', 300);
    await saveDone;
    const saveTask = await longestTask(page);
    const row = await page.evaluate(() => {
      const edits = window.__cvTest.editor.project.layers[0].pixel_edits;
      return Array.from({ length: 1000 }, (_, x) => edits[`${x},0`]);
    });
    t.diagnostic(
      `a stroke of ${STROKE} cells answered in ${Math.round(alone.took)} ms; during the save in ` +
        `${Math.round(during.took)} ms; longest task while saving ${saveTask} ms`,
    );
    assert.ok(during.saving, 'the stroke was painted while the save was being written');
    assert.deepEqual(problems, []);
    assert.ok(saveTask < LONGEST_SAVE_TASK, `saving with a stroke held the page ${saveTask} ms at once`);
    // The layer holds the stroke; the file holds the edits as they were when Save was pressed.
    const first = (code) => Array.from({ length: SIDE }, (_, x) => (x < STROKE ? code : CODES[x % 4]));
    assert.deepEqual(row, first('310'));
    const file = JSON.parse(readFileSync(saved, 'utf8')).project.layers[0].pixel_edits;
    assert.equal(Object.keys(file).length, COUNT);
    let same = 0;
    for (let i = 0; i < COUNT; i++) {
      const x = i % SIDE;
      const y = Math.floor(i / SIDE);
      if (file[`${x},${y}`] === (y === 0 && x < STROKE ? '321' : CODES[i % 4])) same++;
    }
    assert.equal(same, COUNT, 'the file holds every edit as it was');
    await page.close();
  });
});
