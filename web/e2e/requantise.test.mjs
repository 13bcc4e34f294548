// "Re-quantise this layer…" on a layer whose photo a project file brought at 2000 × 1600 pixels,
// through the harness and the real core: the chart setup works on the layer's picture at that size
// and on its chart, so it generates nothing on entry; Continue without a change leaves the layer's
// picture and chart as they were, Cancel leaves the layer untouched, and a new colour count changes
// the chart only: the next save still holds the photo's own bytes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { deflateSync } from 'node:zlib';
import { SHOTS, benchForTests, imageLayer, writeProject } from './support.mjs';

const bench = benchForTests();
const WIDTH = 2000;
const HEIGHT = 1600;

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** An RGB PNG of w × h pixels: colour ramps across and down, with diagonal bands. */
function photoPng(w, h) {
  const raw = Buffer.alloc((3 * w + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (3 * w + 1);
    for (let x = 0; x < w; x++) {
      const at = row + 1 + 3 * x;
      raw[at] = Math.round((255 * x) / (w - 1));
      raw[at + 1] = Math.round((255 * y) / (h - 1));
      raw[at + 2] = ((x + y) >> 4) % 2 ? 220 : 40;
    }
  }
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', head),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The width and height a PNG's header gives. */
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

const generations = (page) =>
  page.evaluate(() => window.__CV_TEST_CALLS__.filter(([cmd]) => cmd === 'pattern_generate').length);

const imageLayerNow = (page) =>
  page.evaluate(() => {
    const { backend_doc_id, ...layer } = window.__cvTest.editor.project.layers[0];
    return layer;
  });

async function openRequantise(page) {
  await page.getByRole('button', { name: 'Re-quantise this layer…' }).click();
  await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 30_000 });
  assert.equal((await page.getByText(/^Source \S+ px$/).textContent()).trim(), `Source ${WIDTH}×${HEIGHT} px`);
}

describe('re-quantising a layer from a project file', () => {
  it('keeps the photo at its stored size and generates only for what the user changed', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const photo = photoPng(WIDTH, HEIGHT);
    const path = await writeProject(
      bench,
      'big photo.cvstudio',
      (doc) => ({
        title: 'big photo',
        author: null,
        fabric_count: 14,
        brand: 'dmc',
        canvas: { width: 40, height: 32 },
        layers: [imageLayer(doc, 'photo')],
      }),
      (project) => {
        const { source } = project.layers[0];
        Object.assign(source, { data: photo.toString('base64'), mime_type: 'image/png', width: WIDTH, height: HEIGHT });
      },
      { width: 40, height: 32, max_colors: 8 },
    );

    const { page, problems } = await bench.newPage('', { hook: true });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await bench.scriptDialogs(page, { open: [path] });
    await page.getByRole('button', { name: /Open project/ }).click();
    await page.locator('[data-screen="editor"] canvas.stitch-canvas').waitFor({ timeout: 60_000 });
    const opened = await imageLayerNow(page);
    assert.deepEqual([opened.source_width, opened.source_height], [WIDTH, HEIGHT]);
    assert.equal(await generations(page), 0);

    // Entry: the layer's chart fits its settings, so nothing is generated; Continue hands it back.
    await openRequantise(page);
    await page.waitForTimeout(800);
    assert.equal(await generations(page), 0);
    assert.match(await page.getByTestId('preview-info').textContent(), /^40 × 32 st/);
    await page.screenshot({ path: `${SHOTS}/cv-requantise-staging-1440.png` });
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"]').waitFor({ timeout: 30_000 });
    const kept = await imageLayerNow(page);
    assert.equal(await generations(page), 0);
    assert.deepEqual(kept, opened);

    // Cancel after a change leaves the layer as it was.
    await openRequantise(page);
    await page.getByRole('slider', { name: 'Colours' }).fill('3');
    await page.waitForFunction(() =>
      /\b3 colours\b/.test(document.querySelector('[data-testid="preview-info"]').textContent),
    );
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('[data-screen="editor"]').waitFor();
    assert.deepEqual(await imageLayerNow(page), opened);

    // A new colour count: a new chart, the same photo, saved as it came.
    await openRequantise(page);
    const before = await generations(page);
    await page.getByRole('slider', { name: 'Colours' }).fill('4');
    await page.getByRole('button', { name: 'Continue →' }).click();
    await page.locator('[data-screen="editor"]').waitFor({ timeout: 30_000 });
    const changed = await imageLayerNow(page);
    assert.ok((await generations(page)) > before);
    assert.equal(changed.params.max_colors, 4);
    assert.ok(changed.pattern.palette.length <= 4);
    assert.notDeepEqual(changed.pattern, opened.pattern);
    assert.deepEqual(
      [changed.source_width, changed.source_height, changed.source_preview],
      [WIDTH, HEIGHT, opened.source_preview],
    );

    const saved = bench.file('saved.cvstudio');
    await bench.scriptDialogs(page, { save: [saved] });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const toast = await page.locator('.toast', { hasText: 'Saved → ' }).first().textContent({ timeout: 60_000 });
    const written = toast.slice(toast.indexOf('Saved → ') + 'Saved → '.length).trim();
    const { source, params, pattern } = JSON.parse(readFileSync(written, 'utf8')).project.layers[0];
    const bytes = Buffer.from(source.data, 'base64');
    assert.deepEqual(pngSize(bytes), [WIDTH, HEIGHT]);
    assert.deepEqual([source.width, source.height], [WIDTH, HEIGHT]);
    assert.ok(bytes.equals(photo), 'the saved picture is the photo the file brought');
    assert.equal(params.max_colors, 4);
    assert.deepEqual(pattern.cells, changed.pattern.cells);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
