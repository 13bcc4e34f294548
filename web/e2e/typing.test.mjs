// Typing in the fields whose text changes the chart, in Chromium through the harness with the real
// core: every key typed is kept, in order, when the user clicks elsewhere at once; the field, the
// layer in the store and the saved file all read what was typed. (In the window, keys typed before a
// click reach the page before it however slowly it takes them: the window tests check that.)
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { HARNESS, PHOTO, benchForTests, openEditor } from './support.mjs';

const bench = benchForTests();
const onlyHarness = !HARNESS && 'needs the harness and the real core';
const TYPED = 'Lena 1984';

/** The editor on a 240 × 160 chart of the photograph with a text layer on top (active). */
async function textLayerPage() {
  const { page, problems } = await openEditor(bench, { photo: PHOTO, width: 240, height: 160, colours: 24 });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.getByRole('button', { name: '+ Add ▾' }).click();
  await page.getByRole('menuitem', { name: 'T Text' }).click();
  await page.getByRole('slider', { name: 'Size' }).scrollIntoViewIfNeeded();
  return { page, problems };
}

const activeLayer = (page) => page.evaluate(() => window.__cvTest.editor.activeLayer);

const DELIVERIES = [
  {
    how: 'typed 30 ms apart',
    async typeThenClick(page, target) {
      await page.keyboard.type(TYPED, { delay: 30 });
      await target.click();
    },
  },
];

/** Saves through the Save button and answers the saved file's text layer. */
async function savedTextLayer(page, name) {
  const path = bench.file(name);
  await bench.scriptDialogs(page, { save: [path] });
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.locator('.toast', { hasText: `Saved → ${path}` }).waitFor();
  return JSON.parse(readFileSync(path, 'utf8')).project.layers.find((l) => l.kind === 'text');
}

describe('typing in a text layer', { skip: onlyHarness }, () => {
  for (const [i, delivery] of DELIVERIES.entries()) {
    const content = `keeps every key of the content ${delivery.how}, then a click on the Size slider`;
    it(content, async () => {
      const { page, problems } = await textLayerPage();
      const content = page.getByRole('textbox', { name: 'Content' });
      await content.click();
      await page.keyboard.press('Control+A');
      await delivery.typeThenClick(page, page.getByRole('slider', { name: 'Size' }));
      assert.equal(await content.inputValue(), TYPED);
      const layer = await activeLayer(page);
      assert.deepEqual([layer.content, layer.name], [TYPED, TYPED]);
      const saved = await savedTextLayer(page, `content-${i}.cvstudio`);
      assert.deepEqual([saved.content, saved.name], [TYPED, TYPED]);
      assert.deepEqual(problems, []);
      await page.close();
    });

    it(`keeps every key of a layer's new name ${delivery.how}, then a click on the Size slider`, async () => {
      const { page, problems } = await textLayerPage();
      await page.locator('.layer-row', { hasText: 'Text' }).locator('.name').dblclick();
      const field = page.getByRole('textbox', { name: 'Layer name' });
      await field.waitFor();
      await page.keyboard.press('Control+A');
      await delivery.typeThenClick(page, page.getByRole('slider', { name: 'Size' }));
      const layer = await activeLayer(page);
      assert.deepEqual([layer.name, layer.content], [TYPED, 'Text']);
      assert.equal(await page.locator('.layer-row .name', { hasText: TYPED }).count(), 1);
      const saved = await savedTextLayer(page, `name-${i}.cvstudio`);
      assert.equal(saved.name, TYPED);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
