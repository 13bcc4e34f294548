// A small window, in Chromium through the harness with the real core: at 800 × 600 every control
// of every screen is inside the window or inside a part of it that scrolls, and nothing covers it;
// each toolbar button is reached and clicked. Below 1024 px the legend gives way for width without
// storing that as the stitcher's choice; at 1024 px and up the editor is laid out as it always was.
// Screenshots go to CV_SHOTS.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FOX, HARNESS, PHOTO, SHOTS, benchForTests, openEditor } from './support.mjs';

const bench = benchForTests();
const onlyHarness = !HARNESS && 'needs the harness and the real core';
const SMALL = { width: 800, height: 600 };

/**
 * The controls of `root` that the stitcher cannot reach: each is brought into view as the page
 * would (scrolling its ancestors), and it counts as reached only when every ancestor that had to
 * scroll is one the stitcher can scroll, the control then lies inside the window and inside each
 * of those ancestors, and the point at its centre hits the control itself.
 */
function unreachable(page, root) {
  return page.evaluate((selector) => {
    const scope = document.querySelector(selector);
    if (!scope) throw new Error(`no ${selector}`);
    const controls = scope.querySelectorAll(
      'button, input, select, textarea, a[href], [role=button], [role=menuitem], [tabindex]:not([tabindex="-1"])',
    );
    const name = (e) =>
      `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : ''} "${(e.getAttribute('aria-label') || e.title || e.textContent || e.placeholder || '').trim().slice(0, 30)}"`;
    const ancestors = (e) => {
      const list = [];
      for (let a = e.parentElement; a; a = a.parentElement) list.push(a);
      return list;
    };
    const scrolls = (axis, a) =>
      ['auto', 'scroll'].includes(getComputedStyle(a)[axis === 'x' ? 'overflowX' : 'overflowY']);
    const found = [];
    for (const e of controls) {
      const style = getComputedStyle(e);
      const r0 = e.getBoundingClientRect();
      // Not shown at all (a closed part, a picker's hidden input): not a control on screen.
      if (style.visibility === 'hidden' || style.display === 'none' || (r0.width <= 1 && r0.height <= 1)) continue;
      const chain = ancestors(e);
      const before = chain.map((a) => [a.scrollLeft, a.scrollTop]);
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = e.getBoundingClientRect();
      const problems = [];
      chain.forEach((a, i) => {
        const [x, y] = before[i];
        if (a.scrollLeft !== x && !scrolls('x', a))
          problems.push(`reached only by scrolling ${name(a)} sideways, which the stitcher cannot`);
        if (a.scrollTop !== y && !scrolls('y', a))
          problems.push(`reached only by scrolling ${name(a)}, which the stitcher cannot`);
      });
      const cx = r.left + r.width / 2;
      const cy = r.top + r.height / 2;
      const big = r.width > innerWidth || r.height > innerHeight;
      const inWindow = big
        ? cx >= 0 && cx <= innerWidth && cy >= 0 && cy <= innerHeight
        : r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
      if (!inWindow) problems.push(`outside the window at ${[r.left, r.top, r.right, r.bottom].map(Math.round)}`);
      for (const a of chain) {
        if (!(scrolls('x', a) || scrolls('y', a) || getComputedStyle(a).overflow === 'hidden')) continue;
        const b = a.getBoundingClientRect();
        if (cx < b.left - 0.5 || cx > b.right + 0.5 || cy < b.top - 0.5 || cy > b.bottom + 0.5)
          problems.push(`cut off by ${name(a)}`);
      }
      // A disabled metal button takes no pointer: only where it is is checked.
      if (style.pointerEvents !== 'none' && inWindow) {
        const hit = document.elementFromPoint(cx, cy);
        if (
          !hit ||
          !(
            e === hit ||
            e.contains(hit) ||
            (e.tagName === 'INPUT' && hit.contains(e)) ||
            hit.closest('label')?.contains(e)
          )
        ) {
          problems.push(`covered by ${hit ? name(hit) : 'nothing'}`);
        }
      }
      if (problems.length) found.push(`${name(e)}: ${[...new Set(problems)].join('; ')}`);
    }
    return found;
  }, root);
}

/** The scroll positions of the screen back where they were, for the screenshot. */
const scrollHome = (page) => page.evaluate(() => document.querySelectorAll('*').forEach((e) => e.scrollTo?.(0, 0)));

const shot = async (page, name) => {
  await scrollHome(page);
  await page.screenshot({ path: `${SHOTS}/cv-narrow-${name}.png` });
};

/** The toolbar and panels' boxes, and what the panel keys hold. */
const editorGeometry = (page) =>
  page.evaluate(() => {
    const box = (s) => {
      const r = document.querySelector(s)?.getBoundingClientRect();
      return r ? [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10) : null;
    };
    return {
      toolbar: box('.editor-toolbar'),
      left: box('.panel.left'),
      centre: box('.editor .centre'),
      right: box('.panel.right'),
      title: getComputedStyle(document.querySelector('.editor-toolbar .title')).display,
      keys: [localStorage.getItem('cv.panel-left.collapsed'), localStorage.getItem('cv.panel-right.collapsed')],
    };
  });

describe('an 800 × 600 window', { skip: onlyHarness }, () => {
  it('keeps every control of the welcome screen and the chart setup within reach', async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.setViewportSize(SMALL);
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.deepEqual(await unreachable(page, '[data-screen="welcome"]'), []);
    await shot(page, 'welcome');
    await page
      .getByRole('button', { name: /Blank canvas/ })
      .first()
      .click();
    await page.locator('[role=dialog]').waitFor();
    assert.deepEqual(await unreachable(page, '[role=dialog]'), []);
    await page.keyboard.press('Escape');
    await page.evaluate(async (photo) => {
      const { ipc, router } = window.__cvTest;
      router.goStaging(await ipc.image.importPath(photo));
    }, PHOTO);
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 30_000 });
    assert.deepEqual(await unreachable(page, '[data-screen="staging"]'), []);
    await shot(page, 'staging');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('reaches and clicks each toolbar button, and keeps every control of the editor within reach', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX, width: 48, height: 36, colours: 12, blank: true });
    await page.evaluate(() => localStorage.clear());
    await page.setViewportSize(SMALL);
    const toolbar = page.locator('.editor-toolbar');
    // Every button of the toolbar inside it, none of it hidden by its cut-off overflow.
    const laid = await toolbar.evaluate((bar) => {
      const edge = bar.getBoundingClientRect();
      return {
        fits: bar.scrollWidth <= bar.clientWidth,
        out: [...bar.querySelectorAll('button')]
          .filter((b) => b.getBoundingClientRect().right > Math.min(edge.right, innerWidth))
          .map((b) => b.textContent.trim()),
      };
    });
    assert.deepEqual(laid, { fits: true, out: [] });
    const store = (fn) => page.evaluate(fn);
    // The photo's layer active, so that regenerating has a chart to make.
    await store(() => window.__cvTest.editor.selectLayer(window.__cvTest.editor.project.layers[0].id));
    for (const mode of ['Grid', 'Original', 'Realistic']) {
      await toolbar.getByRole('button', { name: mode }).click();
      assert.equal(await store(() => window.__cvTest.editor.mode), mode.toLowerCase());
    }
    await toolbar.getByRole('button', { name: 'Regenerate now' }).click();
    await page.waitForFunction(() => window.__cvTest.editor.needleProgress === 1 && !window.__cvTest.editor.busy);
    await toolbar.getByRole('button', { name: 'Auto' }).click();
    assert.equal(await store(() => window.__cvTest.editor.autoApply), false);
    // Manual: a change lights Apply, which regenerates.
    await store(() => {
      const { editor } = window.__cvTest;
      editor.patchParams({ max_colors: 11 });
    });
    await toolbar.getByRole('button', { name: 'Apply' }).click();
    await page.waitForFunction(() => !window.__cvTest.editor.stale && !window.__cvTest.editor.busy);
    await toolbar.getByRole('button', { name: 'Manual' }).click();
    assert.equal(await store(() => window.__cvTest.editor.autoApply), true);
    // Save and Open with their dialogs cancelled: each dialog was asked for.
    await toolbar.getByRole('button', { name: 'Save', exact: true }).click();
    await toolbar.getByRole('button', { name: 'Open', exact: true }).click();
    // Each click's dialog reaches the window on its own time: the calls are watched for a while.
    let asked = [];
    for (let i = 0; i < 100; i++) {
      asked = (await bench.serviceCalls(page)).map(([cmd]) => cmd);
      if (asked.includes('plugin:dialog|save') && asked.includes('plugin:dialog|open')) break;
      await page.waitForTimeout(100);
    }
    assert.ok(asked.includes('plugin:dialog|save') && asked.includes('plugin:dialog|open'), `dialogs asked: ${asked}`);
    await toolbar.getByRole('button', { name: '🧵 Materials' }).click();
    await page.locator('[data-screen="materials"]').waitFor();
    await store(() => window.__cvTest.router.go('editor'));
    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.locator('[data-screen="export"]').waitFor();
    await store(() => window.__cvTest.router.go('editor'));
    await page.locator('[data-screen="editor"] canvas.stitch-canvas').waitFor();

    // The legend gave way for width; nothing was stored for it.
    const narrow = await editorGeometry(page);
    assert.deepEqual([narrow.right[2], narrow.left[2], narrow.keys], [28, 280, ['0', '0']]);
    assert.deepEqual(await unreachable(page, '[data-screen="editor"]'), []);
    await shot(page, 'editor');
    // A tool with its colours, then the legend opened for now, with a thread's replacement list.
    await page.getByRole('button', { name: '✚ Paint' }).click();
    assert.deepEqual(await unreachable(page, '.panel.left'), []);
    await page.getByRole('button', { name: 'Expand right panel' }).click();
    await page.locator('.legend .row').first().click();
    await page.locator('.legend .cat-swatch').first().waitFor();
    assert.deepEqual(await unreachable(page, '[data-screen="editor"]'), []);
    assert.deepEqual((await editorGeometry(page)).keys, ['0', '0']);
    await shot(page, 'editor-legend');
    await page.getByRole('button', { name: 'Collapse right panel' }).click();
    assert.deepEqual((await editorGeometry(page)).keys, ['0', '0']);

    // New asks first about the changed colours; yes.
    page.once('dialog', (d) => d.accept());
    await toolbar.getByRole('button', { name: 'New', exact: true }).click();
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps every control of the materials and export screens within reach', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX, width: 48, height: 36, colours: 12 });
    await page.setViewportSize(SMALL);
    for (const screen of ['materials', 'export']) {
      await page.evaluate((s) => window.__cvTest.router.go(s), screen);
      await page.locator(`[data-screen="${screen}"]`).waitFor();
      await page.waitForTimeout(500);
      assert.deepEqual(await unreachable(page, `[data-screen="${screen}"]`), [], screen);
      await shot(page, screen);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('side panels by window width', { skip: onlyHarness }, () => {
  it("gives the legend's width to the chart below 1024 px without storing it, and keeps the stitcher's own choice", async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX });
    await page.evaluate(() => localStorage.clear());
    await page.setViewportSize({ width: 1023, height: 700 });
    await page.waitForFunction(() => document.querySelector('.panel.right').getBoundingClientRect().width === 28);
    assert.deepEqual((await editorGeometry(page)).keys, ['0', '0']);
    // Opened and closed again for now: still nothing stored.
    await page.getByRole('button', { name: 'Expand right panel' }).click();
    await page.getByRole('button', { name: 'Collapse right panel' }).click();
    assert.deepEqual((await editorGeometry(page)).keys, ['0', '0']);
    // Wide again, the legend is back as the stitcher left it.
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.waitForFunction(() => document.querySelector('.panel.right').getBoundingClientRect().width === 320);
    // The stitcher's own collapse is stored as before.
    await page.getByRole('button', { name: 'Collapse left panel' }).click();
    assert.deepEqual((await editorGeometry(page)).keys, ['1', '0']);
    await page.getByRole('button', { name: 'Expand left panel' }).click();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('lays the editor out at 1024 px and up as it always was', async () => {
    const { page, problems } = await openEditor(bench, { photo: FOX });
    await page.evaluate(() => localStorage.clear());
    for (const [width, height] of [
      [1024, 768],
      [1200, 820],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      const g = await editorGeometry(page);
      assert.deepEqual(
        { toolbar: g.toolbar, left: g.left, centre: g.centre, right: g.right, title: g.title },
        {
          toolbar: [0, 0, width, 52],
          left: [0, 52, 280, height - 80],
          centre: [280, 52, width - 600, height - 80],
          right: [width - 320, 52, 320, height - 80],
          title: 'block',
        },
        `${width} × ${height}`,
      );
      // Every toolbar button shows its label, each view mode its name beside its icon.
      const labels = await page
        .locator('.editor-toolbar .tab .label')
        .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width > 20));
      assert.deepEqual(labels, [true, true, true]);
      if (width === 1440) await page.screenshot({ path: `${SHOTS}/cv-wide-editor-1440.png` });
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
