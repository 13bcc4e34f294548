// What a stitcher sees, in Chromium through the harness at the window's 1200 × 820: nothing of the
// legend's symbol picker, the motif grid or a layer's offset is cut off, the editor's two hints
// cover neither each other nor the zoom controls, and text on paper and metal stays legible in
// the dark theme as in the light one. Screenshots go to CV_SHOTS.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FOX, HARNESS, PHOTO, SHOTS, openEditor, benchForTests } from './support.mjs';

const bench = benchForTests();

/** The editor with a photo as a generated chart (the pixel-art hint kept only when asked). */
const editorPage = (options = {}) => openEditor(bench, { photo: FOX, ...options });

/** The client box of each element matching `selector`, rounded to tenths. */
const boxes = (page, selector) =>
  page.locator(selector).evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return {
        left: r.left,
        top: r.top,
        right: r.right,
        bottom: r.bottom,
        scroll: [e.scrollWidth, e.clientWidth, e.scrollHeight, e.clientHeight],
      };
    }),
  );
const inside = (a, b) =>
  a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
/** Neither wider nor taller content than the element shows. */
const fits = (b) => b.scroll[0] <= b.scroll[1] && b.scroll[2] <= b.scroll[3];

const onlyHarness = !HARNESS && 'needs the harness and the real core';

describe('nothing cut off', { skip: onlyHarness }, () => {
  it('shows all 99 symbols of the picker inside the legend, with no sideways scrolling', async () => {
    const { page, problems } = await editorPage();
    const thread = await page.evaluate(() => window.__cvTest.editor.pattern.palette[2]);
    await page.getByRole('button', { name: `Change symbol for DMC ${thread.code}`, exact: true }).click();
    const [rows] = await boxes(page, '.legend .rows');
    const [grid] = await boxes(page, '.legend .symbol-grid');
    const cells = await boxes(page, '.legend .symbol-grid .sym');
    assert.equal(cells.length, 99);
    assert.ok(rows.scroll[0] <= rows.scroll[1], `the legend scrolls sideways: ${rows.scroll}`);
    assert.ok(grid.scroll[0] <= grid.scroll[1], `the picker is wider than its box: ${grid.scroll}`);
    const outside = cells.filter(
      (c) => !(c.left >= grid.left && c.right <= grid.right && c.left >= rows.left && c.right <= rows.right),
    );
    assert.deepEqual(outside, []);
    await page.screenshot({
      path: `${SHOTS}/cv-look-symbol-picker.png`,
      clip: { x: 880, y: 52, width: 320, height: 560 },
    });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("shows every motif id in its cell of the six-column grid, and a layer's offset beside a cut description", async () => {
    const { page, problems } = await editorPage({ width: 60, height: 45 });
    await page.getByRole('button', { name: '+ Add ▾' }).click();
    await page.getByRole('menuitem', { name: '✱ Symbol' }).click();
    await page.evaluate(() => {
      const { editor } = window.__cvTest;
      const id = editor.activeLayerId;
      editor.updateLayer(id, (l) => ({ ...l, symbol_id: 'heart_outline', name: 'heart_outline', size: 3 }));
      editor.setLayerOffset(id, 113, -27);
    });
    const motifs = page.locator('.motifs .motif');
    const shown = await motifs.evaluateAll((els) => els.map((e) => [e.textContent, e.title]));
    assert.equal(shown.length, 40);
    for (const [text, title] of shown) assert.equal(text, title);
    const cells = await boxes(page, '.motifs .motif');
    assert.equal(new Set(cells.map((c) => Math.round(c.left))).size, 6);
    assert.deepEqual(
      cells.filter((c) => !fits(c)),
      [],
      'a motif id overflows its cell',
    );
    // The description gives way before the offset does.
    const row = page.locator('.layer-row').first();
    assert.equal(await row.locator('.offset').textContent(), ' · @113,-27');
    const [description] = await boxes(page, '.layer-row >> nth=0 >> .description');
    const [offset] = await boxes(page, '.layer-row >> nth=0 >> .offset');
    assert.ok(inside(offset, description) && fits(offset), 'the offset is cut off');
    await page.locator('.motifs').scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${SHOTS}/cv-look-motifs.png`, clip: { x: 0, y: 52, width: 280, height: 740 } });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('editor hints', { skip: onlyHarness }, () => {
  it('stack the coach mark over the pixel-art hint, both clear of the zoom controls, which stay clickable', async () => {
    const { page, problems } = await editorPage({ width: 60, height: 45, hint: true });
    await page.evaluate(async (photo) => {
      const { editor, ipc } = window.__cvTest;
      const doc = await ipc.image.importPath(photo);
      const params = { ...doc.params, width: 40, height: 30, max_colors: 8 };
      editor.addLayerFromDoc({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });
      // The lower layer (the fox, a small source) is active again: its pixel-art hint shows.
      editor.selectLayer(editor.project.layers[0].id);
    }, FOX);
    await page.locator('.hint.coachmark').waitFor();
    await page.locator('.hint.pixel-art').waitFor();
    assert.equal(
      (await page.locator('.hint.coachmark p').textContent()).replace(/\s+/g, ' ').trim(),
      'Two layers. Click + drag inside the canvas to move the active layer. Drag the ⋮⋮ handle in the Layers panel to reorder.',
    );
    assert.equal(
      (await page.locator('.hint.pixel-art p').textContent()).replace(/\s+/g, ' ').trim(),
      'Pixel art detected. 64×48 px — the default pipeline resamples and dithers, which blurs sharp pixels.',
    );
    const [coach] = await boxes(page, '.hint.coachmark');
    const [pixel] = await boxes(page, '.hint.pixel-art');
    const [hud] = await boxes(page, '.zoom-hud');
    for (const h of [coach, pixel]) {
      assert.ok(h.right - h.left <= 540.5, `a hint is ${h.right - h.left} px wide`);
      assert.ok(Math.abs((h.left + h.right) / 2 - 600) < 1, 'a hint is not centred');
      assert.ok(fits(h), "a hint's content overflows it");
      assert.ok(!overlap(h, hud), 'a hint covers the zoom controls');
    }
    assert.ok(!overlap(coach, pixel), 'the hints overlap');
    assert.ok(coach.bottom <= pixel.top, 'the coach mark is not above the pixel-art hint');
    // Each text in two lines at most beside its buttons.
    for (const p of await boxes(page, '.hint p'))
      assert.ok(p.bottom - p.top <= 28.5, `a hint's text takes ${p.bottom - p.top} px`);
    // The zoom controls answer the pointer.
    for (const name of ['Zoom out', 'Zoom in', 'Reset zoom']) {
      const b = await page.getByRole('button', { name, exact: true }).boundingBox();
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.getAttribute('aria-label'),
        [b.x + b.width / 2, b.y + b.height / 2],
      );
      assert.equal(hit, name);
    }
    await page.getByRole('button', { name: 'Zoom in', exact: true }).click();
    assert.ok((await page.evaluate(() => window.__cvTest.editor.zoom)) > 100);
    await page.getByRole('button', { name: 'Got it' }).click();
    await page.getByRole('button', { name: 'Dismiss' }).waitFor();
    await page.screenshot({ path: `${SHOTS}/cv-look-hints.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// In the page: the lowest contrast ratio of each check's elements against what lies behind them.
// A check is { selector, what }: "text" (its ink), "arrow" (a select's drawn arrow) or "tint" (its
// own background against the one behind it). Opaque gradient stops count as backgrounds; faint
// texture layers are left out.
function lowestContrast(checks) {
  const parse = (s) => {
    let m = s.match(/^rgba?\(([\d.]+)[, ]+([\d.]+)[, ]+([\d.]+)(?:[, /]+([\d.]+))?\)$/);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = s.match(/^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)$/);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    return null;
  };
  const colours = (s) => (s.match(/(rgba?\([^)]*\)|color\([^)]*\))/g) ?? []).map(parse).filter(Boolean);
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  const lum = (c) => {
    const lin = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  };
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  /** The opaque colours that may stand behind an element (from its own background up). */
  const behind = (el, includeSelf = true) => {
    const layers = [];
    for (let e = includeSelf ? el : el.parentElement; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      const stops = colours(style.backgroundImage).filter((c) => c[3] === 1);
      if (stops.length) return stops.map((s) => layers.reduceRight((acc, l) => over(l, acc), s));
      const bg = parse(style.backgroundColor);
      if (bg && bg[3] > 0) {
        layers.push(bg);
        if (bg[3] === 1) break;
      }
    }
    const base = layers.pop() ?? [255, 255, 255, 1];
    return [layers.reduceRight((acc, l) => over(l, acc), base)];
  };
  return checks.map(({ selector, what }) => {
    const els = [...document.querySelectorAll(selector)];
    let lowest = Infinity;
    for (const el of els) {
      if (what === 'text') {
        const ink = parse(getComputedStyle(el).color);
        for (const b of behind(el)) lowest = Math.min(lowest, ratio(over(ink, b), b));
      } else if (what === 'arrow') {
        const hex = getComputedStyle(el).backgroundImage.match(/fill=\\?'%23([0-9a-f]{6})/i)?.[1];
        const ink = hex ? [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(1) : [0, 0, 0, 0];
        for (const b of behind(el)) lowest = Math.min(lowest, ratio(ink, b));
      } else {
        const own = parse(getComputedStyle(el).backgroundColor) ?? colours(getComputedStyle(el).backgroundImage)[0];
        for (const b of behind(el, false)) lowest = Math.min(lowest, ratio(over(own, b), b));
      }
    }
    return { selector, what, found: els.length, lowest: Math.round(lowest * 100) / 100 };
  });
}

describe('legible in both themes', { skip: onlyHarness }, () => {
  for (const theme of ['light', 'dark']) {
    it(`keeps text on paper and metal legible in the ${theme} theme`, async () => {
      const { page, problems } = await editorPage({ photo: PHOTO, width: 60, height: 40, colours: 20 });
      await page.evaluate((theme) => (window.__cvTest.editor.theme = theme), theme);
      const results = [];
      const check = async (checks) => results.push(...(await page.evaluate(lowestContrast, checks)));
      const thread = await page.evaluate(() => window.__cvTest.editor.pattern.palette[1]);
      await page.getByRole('button', { name: `Change symbol for DMC ${thread.code}`, exact: true }).click();
      await check([
        { selector: '.legend .symbol:not(:disabled)', what: 'text' },
        { selector: '.legend .symbol-grid .sym:not(.used)', what: 'text' },
      ]);
      await page.screenshot({ path: `${SHOTS}/cv-look-${theme}-editor.png` });

      await page.getByRole('button', { name: '🧵 Materials' }).click();
      await page.locator('[data-sheet]').waitFor();
      await page.getByRole('button', { name: 'What are strands?' }).click();
      await check([
        { selector: '.help-box p', what: 'text' },
        { selector: '.mat-rail .chip[aria-pressed="false"]', what: 'text' },
        { selector: '.mat-rail .stepper button:not(:disabled)', what: 'text' },
        { selector: '.select-mini', what: 'text' },
        { selector: '.select-mini', what: 'arrow' },
        { selector: '.select-mini option', what: 'text' },
        { selector: '.mat-table .stag', what: 'text' },
        { selector: '.mat-table .stag', what: 'tint' },
      ]);
      await page.screenshot({ path: `${SHOTS}/cv-look-${theme}-materials.png` });

      await page.getByRole('button', { name: '← Back' }).click();
      await page.getByRole('button', { name: 'Export PDF' }).click();
      await page.locator('.book-page').first().waitFor();
      await page.getByText('Stitch check sheet').click();
      await check([
        { selector: '.cover .cover-title, .cover .cover-line, .cover .cover-mono', what: 'text' },
        { selector: '.tile-range', what: 'text' },
        { selector: 'input[type="number"]', what: 'text' },
      ]);
      await page.screenshot({ path: `${SHOTS}/cv-look-${theme}-export.png` });
      const threads = await page.evaluate(() => window.__cvTest.editor.pattern.palette.length);
      assert.ok(threads > 14, 'the legend needs more than 14 threads');
      while (await page.getByRole('button', { name: 'Next spread' }).isEnabled()) {
        await page.getByRole('button', { name: 'Next spread' }).click();
        await check([
          { selector: '.book-page .more', what: 'text' },
          { selector: '.book-page .list-line', what: 'text' },
        ]);
      }
      await page.screenshot({ path: `${SHOTS}/cv-look-${theme}-export-last.png` });

      const low = results.filter((r) => r.found > 0 && r.lowest < { text: 4.5, arrow: 3, tint: 1.08 }[r.what]);
      assert.deepEqual(low, []);
      for (const seen of [
        '.legend .symbol:not(:disabled)',
        '.help-box p',
        '.mat-table .stag',
        '.tile-range',
        '.book-page .more',
        '.book-page .list-line',
      ]) {
        assert.ok(
          results.some((r) => r.selector === seen && r.found > 0),
          `nothing matched ${seen}`,
        );
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
