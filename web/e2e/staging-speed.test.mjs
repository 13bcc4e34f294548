// Speed figure of the chart setup (a benchmark; it prints and asserts nothing about time): a slider
// change on the setup screen, from the input event to the new preview drawn, in Chromium through
// the harness with the real core, for the heart demo and for a 768 × 512 photograph at 120 × 96
// with 24 colours. The preview waits 250 ms after the last change; the target is at most 100 ms
// beyond that. CV_BENCH_QUICK=1 measures two changes instead of seven.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PHOTO, benchForTests } from './support.mjs';

const DELAY = 250;
const RUNS = process.env.CV_BENCH_QUICK ? 2 : 7;

const bench = benchForTests();

/**
 * Moves a slider through the given values, one at a time, and answers for each the
 * time from its input event to the first frame after the preview call answered and the screen
 * took the reply (whole), and the core call's own time.
 */
function measure(page, slider, values) {
  return page.evaluate(
    async ({ slider, values }) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
      const macrotask = () => new Promise((r) => setTimeout(r, 0));
      let answered = null;
      let sent = null;
      const fetch0 = window.fetch;
      window.fetch = (url, init) => {
        if (typeof init?.body === 'string' && init.body.includes('"cmd":"pattern_generate"')) sent = performance.now();
        return fetch0(url, init);
      };
      const input = document.querySelector(`input[aria-label="${slider}"]`);
      const out = [];
      try {
        for (const v of values) {
          await frame();
          answered = null;
          sent = null;
          const t0 = performance.now();
          input.value = String(v);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          // The reply is handed to the screen once the bridge has read it: wait for the response,
          // then for the screen's update (a macrotask later) and the frame that shows it.
          const until = performance.now() + 20000;
          while (performance.now() < until) {
            await macrotask();
            if (sent !== null && answered === null && document.querySelector('.dim') === null)
              answered = performance.now();
            if (answered !== null) break;
          }
          const drawn = await frame();
          out.push({ whole: drawn - t0, core: answered - sent });
        }
      } finally {
        window.fetch = fetch0;
      }
      return out;
    },
    { slider, values },
  );
}

function report(name, runs) {
  const wholes = runs.map((r) => r.whole).sort((a, b) => a - b);
  const median = wholes[Math.floor(wholes.length / 2)];
  const worst = wholes.at(-1);
  const core = runs.map((r) => r.core).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
  console.log(
    `chart setup figure: ${name}: slider change to new preview drawn: median ${median.toFixed(0)} ms, worst ${worst.toFixed(0)} ms ` +
      `(preview delay ${DELAY} ms, so ${(median - DELAY).toFixed(0)} ms beyond it, target ≤ 100; the core call and the screen's update ${core.toFixed(0)} ms)`,
  );
  assert.ok(median >= DELAY, `a preview came before its delay: ${median}`);
}

describe('chart setup speed', () => {
  it('prints the slider-to-preview figure for the heart demo and for a 768 × 512 photo at 120 × 96 / 24 colours', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    await page.getByRole('button', { name: /Heart photograph/ }).click();
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    await page.waitForFunction(() => document.querySelector('.dim') === null);
    const heartValues = Array.from({ length: RUNS }, (_, i) => (i % 2 ? 6 : 5));
    report('heart demo (40 × 32, 6 colours), Colours', await measure(page, 'Colours', heartValues));

    await page.evaluate(async (photo) => {
      const { editor, router } = window.__cvTest;
      router.stagingDoc = null;
      router.go('welcome');
      await new Promise((r) => setTimeout(r, 50));
      const doc = await editor.importImagePath(photo);
      router.goStaging({ ...doc, params: { ...doc.params, width: 120, height: 96, max_colors: 24 } });
    }, PHOTO);
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    await page.waitForFunction(() => document.querySelector('.dim') === null);
    assert.match(await page.getByTestId('preview-info').textContent(), /^120 × 96 st/);
    const photoValues = Array.from({ length: RUNS }, (_, i) => (i % 2 ? 24 : 23));
    report('768 × 512 photo (120 × 96, 24 colours), Colours', await measure(page, 'Colours', photoValues));
    // A new width makes the core resample the photo again (its colour buffer is kept per size).
    const widths = Array.from({ length: RUNS }, (_, i) => (i % 2 ? 120 : 121));
    report('768 × 512 photo (120 × 96, 24 colours), Width', await measure(page, 'Width', widths));
    await page.close();
  });
});
