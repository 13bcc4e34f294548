// Projects at the limits the README gives, written by the real core and opened from the editor:
// ten thousand layers (a photo under 9,999 short texts) and one text of a million characters (CJK,
// an emoji, a letter with a combining accent). Opening, composing and drawing them never holds the
// page's main thread for over a second in one task, and the editor answers within two seconds of
// "Opened …". Those are the bounds a stitcher can bear, on a machine as loaded as the test run's;
// the speed figures are in web/bench. The layer list, which draws the rows in view only, still
// reorders, renames and marks the active row.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SHOTS, benchForTests, imageLayer, longestTask, openFromEditor, watchTasks, writeProject } from './support.mjs';

const LONGEST_TASK_MS = 1000;
const ANSWERS_WITHIN_MS = 2000;
const HANG = 180_000;

/** One line of `n` characters: CJK, an emoji, a letter with a combining accent, Latin, spaces. */
function longLine(n) {
  const unit = ['漢', '字', 'か', 'な', '😀', 'e', '\u0301', ' ', 'A', 'b'];
  let s = '';
  for (let i = 0; i < n; i++) s += unit[i % unit.length];
  return s;
}

const files = {};
const bench = benchForTests(async (b) => {
  if (!b.harness) return;
  const canvas = { width: 80, height: 60 };
  const photo = { width: 80, height: 60, max_colors: 12 };
  files.layers = await writeProject(
    b,
    'ten thousand layers.cvstudio',
    (doc) => ({
      title: 'Ten thousand',
      author: null,
      fabric_count: 14,
      brand: 'dmc',
      canvas: { width: 80, height: 60 },
      layers: [
        imageLayer(doc, 'photo'),
        ...Array.from({ length: 9_999 }, (_, i) => ({
          kind: 'text',
          id: `text-${i}`,
          name: `Text ${i}`,
          visible: true,
          offset_x: (i * 7) % 70,
          offset_y: (i * 3) % 55,
          pixel_edits: {},
          backstitches: [],
          french_knots: [],
          content: `Text ${i}`,
          font: 'sans-serif',
          size: 4,
          weight: '700',
          align: null,
          color_code: '310',
        })),
      ],
    }),
    undefined,
    photo,
  );
  files.text = await writeProject(
    b,
    'a million characters.cvstudio',
    (doc) => ({
      title: 'Long text',
      author: null,
      fabric_count: 14,
      brand: 'dmc',
      canvas: { width: 80, height: 60 },
      layers: [
        imageLayer(doc, 'photo'),
        {
          kind: 'text',
          id: 'long',
          name: 'long',
          visible: true,
          offset_x: 2,
          offset_y: 2,
          pixel_edits: {},
          backstitches: [],
          french_knots: [],
          content: 'long',
          font: 'sans-serif',
          size: 8,
          weight: '700',
          align: null,
          color_code: '310',
        },
      ],
    }),
    // A text layer is named after its first line: the file holds both whole.
    (project) => {
      const text = project.layers[1];
      text.content = longLine(1_000_000);
      text.name = text.content;
      project.canvas = [canvas.width, canvas.height];
    },
    photo,
  );
});

/** The panel that holds the layer list scrolled to `y`; answers once the rows drawn follow. */
async function scrollPanel(page, y) {
  await page.locator('.panel.left .panel-body').evaluate((el, y) => {
    el.scrollTop = y;
  }, y);
  await page.waitForFunction((y) => {
    const panel = document.querySelector('.panel.left .panel-body');
    const rows = [...document.querySelectorAll('.layer-row')];
    const view = panel.getBoundingClientRect();
    return rows.some((r) => {
      const box = r.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    });
  }, y);
}

describe('projects at the limits the README gives', () => {
  it('opens 10,000 layers without holding the page, and the list reorders, renames and marks rows scrolled to', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems, answered, longest } = await openFromEditor(bench, files.layers, 'Ten thousand');
    t.diagnostic(`longest task ${longest} ms; answered ${Math.round(answered)} ms after "Opened …"`);
    assert.ok(longest <= LONGEST_TASK_MS, `the longest task took ${longest} ms`);
    assert.ok(answered <= ANSWERS_WITHIN_MS, `the page answered ${Math.round(answered)} ms after "Opened …"`);
    const stitched = await page.evaluate(() => {
      const { editor } = window.__cvTest;
      return { layers: editor.project.layers.length, stitched: editor.pattern.cells.filter((c) => c >= 0).length };
    });
    assert.deepEqual(stitched.layers, 10_000);
    assert.ok(stitched.stitched > 1000, JSON.stringify(stitched));
    // The list draws the rows in view and a margin, and scrolls as if all were there.
    const rows = page.locator('.layer-row');
    assert.ok((await rows.count()) < 100, `${await rows.count()} rows drawn`);
    assert.equal(await rows.first().getAttribute('aria-setsize'), '10000');
    await page.screenshot({ path: `${SHOTS}/cv-limits-layers-top.png` });

    // Far down the list: a row is selected and marked, and only it.
    await watchTasks(page);
    const pitch = await page.evaluate(() => {
      const [a, b] = document.querySelectorAll('.layer-row');
      return b.getBoundingClientRect().top - a.getBoundingClientRect().top;
    });
    await scrollPanel(page, 5_000 * pitch);
    const row = (n) => page.locator(`.layer-row[aria-posinset="${n + 1}"]`);
    await row(5_003).getByRole('button', { name: 'Select layer' }).click();
    assert.equal(await page.evaluate(() => window.__cvTest.editor.activeLayerId), 'text-4995');
    assert.equal(await row(5_003).getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('.layer-row[aria-selected="true"]').count(), 1);
    await page.screenshot({ path: `${SHOTS}/cv-limits-layers-scrolled.png` });

    // Renamed there.
    await row(5_004).locator('.name').dblclick();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Garden');
    await page.keyboard.press('Enter');
    assert.equal(
      await page.evaluate(() => window.__cvTest.editor.project.layers.find((l) => l.id === 'text-4994').name),
      'Garden',
    );
    assert.equal(await row(5_004).locator('.name').textContent(), 'Garden');

    // Dragged there by its handle onto the row three below: it takes that row's place.
    const handle = await row(5_001).getByRole('button', { name: 'Drag to reorder' }).boundingBox();
    const onto = await row(5_004).boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + 4, onto.y + onto.height / 2, { steps: 8 });
    assert.equal(await page.locator('.layer-row.drop-target').count(), 1);
    assert.equal(await row(5_004).evaluate((r) => r.classList.contains('drop-target')), true);
    await page.mouse.up();
    const order = await page.evaluate(() => window.__cvTest.editor.project.layers.slice(4_993, 4_999).map((l) => l.id));
    assert.deepEqual(order, ['text-4992', 'text-4993', 'text-4997', 'text-4994', 'text-4995', 'text-4996']);
    // Every change recomposes ten thousand layers: none of them held the page either.
    const during = await longestTask(page);
    t.diagnostic(`longest task while editing ${during} ms`);
    assert.ok(during <= LONGEST_TASK_MS, `the longest task while editing took ${during} ms`);
    await page.screenshot({ path: `${SHOTS}/cv-limits-layers-reordered.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens a text of a million characters without holding the page, and shows its start read-only', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems, answered, longest } = await openFromEditor(bench, files.text, 'Long text');
    t.diagnostic(`longest task ${longest} ms; answered ${Math.round(answered)} ms after "Opened …"`);
    assert.ok(longest <= LONGEST_TASK_MS, `the longest task took ${longest} ms`);
    assert.ok(answered <= ANSWERS_WITHIN_MS, `the page answered ${Math.round(answered)} ms after "Opened …"`);
    // The text is stitched on the canvas, in its own thread.
    const text = await page.evaluate(() => {
      const { editor } = window.__cvTest;
      const thread = editor.pattern.palette.find((t) => editor.ownerOf(t.key)?.id === 'long');
      return { stitches: thread?.stitch_count ?? 0, chars: [...editor.project.layers[1].content].length };
    });
    assert.equal(text.chars, 1_000_000);
    assert.ok(text.stitches > 100, `${text.stitches} stitches of the text`);
    // Its row shows the first 200 characters of its name; its Content field the text's start.
    await watchTasks(page);
    const row = page.locator('.layer-row[data-layer="long"]');
    assert.equal([...(await row.locator('.name').textContent())].length, 200);
    await row.getByRole('button', { name: 'Select layer' }).click();
    const content = page.getByRole('textbox', { name: 'Content' });
    await content.waitFor();
    assert.equal(await content.getAttribute('readonly'), '');
    assert.ok((await content.inputValue()).startsWith('漢字かな😀e\u0301 Ab'));
    await page.getByText('Too long to edit here (1,000,000 characters)').waitFor();
    // Its size changes: measured and drawn again, in part.
    await page.getByRole('slider', { name: 'Size' }).fill('12');
    await page.waitForFunction(() => window.__cvTest.editor.project.layers[1].size === 12);
    const during = await longestTask(page);
    t.diagnostic(`longest task while editing ${during} ms`);
    assert.ok(during <= LONGEST_TASK_MS, `the longest task while editing took ${during} ms`);
    await page.screenshot({ path: `${SHOTS}/cv-limits-long-text.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
