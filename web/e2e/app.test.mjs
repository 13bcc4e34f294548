import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { DIST, FOX, benchForTests } from './support.mjs';

const bench = benchForTests();

/** Custom property values and computed colours of the document root, per attribute set. */
async function tokens(page, attributes, names, expected = {}) {
  return page.evaluate(
    ({ attributes, names, expected }) => {
      const root = document.documentElement;
      for (const a of ['data-theme', 'data-wood', 'data-accent']) root.removeAttribute(a);
      for (const [k, v] of Object.entries(attributes)) root.setAttribute(k, v);
      const style = getComputedStyle(root);
      const probe = document.body.appendChild(document.createElement('i'));
      const colour = (v) => {
        probe.style.color = '';
        probe.style.color = v;
        return getComputedStyle(probe).color;
      };
      const out = {};
      for (const n of names) out[n] = colour(style.getPropertyValue(n).trim());
      for (const [n, v] of Object.entries(expected)) if (n.startsWith('--')) out[`want${n}`] = colour(v);
      probe.remove();
      out.bodyBackground = getComputedStyle(document.body).backgroundColor;
      return out;
    },
    { attributes, names, expected },
  );
}

describe('entry page and app root', () => {
  it('mounts the welcome screen with the theme attributes, offline fonts and no errors', async () => {
    const { page, problems } = await bench.newPage();
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.equal(await page.title(), 'Corvane Studio');
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    const attrs = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    assert.deepEqual(attrs, { theme: 'light', wood: 'walnut', accent: 'red' });
    assert.equal(await page.locator('#app > *').count(), 1);
    assert.equal(await page.locator('[data-screen]').count(), 1);
    // The font sheet was switched on; the page shows in the fallback fonts meanwhile.
    assert.equal(await page.locator('link[data-webfonts]').getAttribute('media'), 'all');
    const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(font, /^Inter, /);
    assert.deepEqual(problems, []);
    await page.screenshot({ path: '/tmp/cv-web-welcome.png' });
    await page.close();
  });

  it('gives the design tokens of each theme, wood and accent', async () => {
    const { page } = await bench.newPage();
    await page.locator('[data-screen="welcome"]').waitFor();
    const names = [
      '--bg-canvas',
      '--bg-panel',
      '--bg-panel-light',
      '--bg-panel-deep',
      '--bg-paper',
      '--ink-primary',
      '--accent-thread',
      '--accent-thread-tint',
    ];
    const cases = [
      {
        attributes: {},
        want: {
          '--bg-canvas': '#e8dfc8',
          '--bg-panel': '#6e4626',
          '--bg-panel-light': '#8b5e3a',
          '--bg-panel-deep': '#4e3018',
          '--bg-paper': '#fbf6e9',
          '--ink-primary': '#2a1f14',
          '--accent-thread': '#9b2c3f',
          bodyBackground: 'rgb(232, 223, 200)',
        },
      },
      {
        attributes: { 'data-theme': 'light', 'data-wood': 'walnut', 'data-accent': 'red' },
        want: { '--bg-canvas': '#e8dfc8', '--bg-panel': '#6e4626', '--accent-thread': '#9b2c3f' },
      },
      {
        attributes: { 'data-theme': 'dark', 'data-wood': 'walnut', 'data-accent': 'red' },
        want: {
          '--bg-canvas': '#2a2620',
          '--bg-panel': '#3d2817',
          '--bg-paper': '#3a332a',
          '--ink-primary': '#e8dfc8',
          '--accent-thread': '#d14a5f',
          '--accent-thread-tint': 'rgba(209, 74, 95, 0.18)',
          bodyBackground: 'rgb(42, 38, 32)',
        },
      },
      {
        attributes: { 'data-theme': 'dark', 'data-wood': 'oak' },
        want: { '--bg-panel': '#5a4222', '--bg-panel-light': '#715228', '--bg-panel-deep': '#3a2914' },
      },
      {
        attributes: { 'data-theme': 'dark' },
        want: { '--bg-panel': '#3d2817', '--accent-thread': '#d14a5f' },
      },
      {
        attributes: { 'data-wood': 'mahogany', 'data-accent': 'indigo' },
        want: {
          '--bg-panel': '#6b2f22',
          '--bg-panel-deep': '#491a12',
          '--accent-thread': '#2e437a',
          '--accent-thread-tint': 'rgba(46, 67, 122, 0.12)',
        },
      },
      {
        attributes: { 'data-theme': 'dark', 'data-accent': 'moss' },
        want: { '--accent-thread': '#8ab47a', '--bg-canvas': '#2a2620' },
      },
    ];
    for (const { attributes, want } of cases) {
      const got = await tokens(page, attributes, names, want);
      for (const [k, v] of Object.entries(want)) {
        const expected = k.startsWith('--') ? got[`want${k}`] : v;
        assert.equal(got[k], expected, `${k} with ${JSON.stringify(attributes)}`);
      }
    }
    await tokens(page, { 'data-theme': 'dark', 'data-wood': 'walnut', 'data-accent': 'red' }, []);
    await page.screenshot({ path: '/tmp/cv-web-welcome-dark.png' });
    await page.close();
  });

  it('draws the logo and the icons', async () => {
    const { page } = await bench.newPage();
    await page.locator('[data-screen="welcome"] .cv-logo').waitFor();
    const logo = await page.evaluate(() => {
      const svg = document.querySelector('.cv-logo');
      const box = svg.getBoundingClientRect();
      const plate = svg.querySelector('[id$="-plate"]');
      return {
        size: [box.width, box.height],
        label: svg.getAttribute('aria-label'),
        plateId: plate?.id,
        crosses: svg.querySelectorAll('[id$="-heart"] path').length,
        pointer: getComputedStyle(svg).pointerEvents,
      };
    });
    assert.deepEqual(logo.size, [88, 88]);
    assert.equal(logo.label, 'Corvane Studio');
    assert.match(logo.plateId, /^lg-[0-9a-z]{6}-plate$/);
    assert.equal(logo.crosses, 27);
    assert.equal(logo.pointer, 'none');

    // The logo's pixels: cream plate in a corner, thread red in the heart.
    const shot = await page.locator('.cv-logo').screenshot();
    const { plate, heart } = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = (fx, fy) => [
        ...g.getImageData(Math.round(img.width * fx), Math.round(img.height * fy), 1, 1).data.slice(0, 3),
      ];
      return { plate: px(0.12, 0.5), heart: px(0.5, 0.55) };
    }, shot.toString('base64'));
    assert.ok(plate[0] > 220 && plate[1] > 210 && plate[2] > 180, `plate ${plate}`);
    assert.ok(heart[0] > 110 && heart[1] < 80 && heart[2] < 100, `heart ${heart}`);

    const icon = await page.evaluate(() => {
      const svg = document.querySelector('svg[data-icon="camera"]');
      const box = svg.getBoundingClientRect();
      return {
        size: [box.width, box.height],
        stroke: getComputedStyle(svg).strokeWidth,
        hidden: svg.getAttribute('aria-hidden'),
        parts: svg.children.length,
      };
    });
    assert.deepEqual(icon.size, [48, 48]);
    assert.equal(icon.stroke, '1.6px');
    assert.equal(icon.hidden, 'true');
    assert.ok(icon.parts >= 2);
    await page.close();
  });

  it('keeps still under reduced motion and prints the materials sheet alone', async () => {
    const { page } = await bench.newPage();
    await page.locator('[data-screen="welcome"]').waitFor();
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        'beforeend',
        '<div id="probe"><header class="mat-titlebar">t</header><nav class="mat-rail">r</nav>' +
          '<article class="mat-sheet tex-paper" style="box-shadow: var(--shadow-warm-3); border-radius: 14px">s</article>' +
          '<button class="btn-metal">b</button><svg class="cv-needle"></svg></div>',
      );
    });
    const look = () =>
      page.evaluate(() => {
        const css = (sel) => getComputedStyle(document.querySelector(`#probe ${sel}`));
        return {
          titlebar: css('.mat-titlebar').display,
          rail: css('.mat-rail').display,
          sheetPadding: css('.mat-sheet').padding,
          sheetShadow: css('.mat-sheet').boxShadow,
          sheetImage: css('.mat-sheet').backgroundImage,
          transition: parseFloat(css('.btn-metal').transitionDuration),
          needle: css('.cv-needle').animationName,
        };
      });
    const screen = await look();
    assert.equal(screen.titlebar, 'block');
    assert.notEqual(screen.sheetShadow, 'none');
    assert.ok(screen.transition >= 0.05);

    await page.emulateMedia({ reducedMotion: 'reduce' });
    const still = await look();
    assert.ok(still.transition < 0.001, `transition ${still.transition}`);
    assert.equal(still.needle, 'none');

    await page.emulateMedia({ media: 'print', reducedMotion: 'no-preference' });
    const printed = await look();
    assert.deepEqual([printed.titlebar, printed.rail], ['none', 'none']);
    assert.equal(printed.sheetPadding, '20px');
    assert.equal(printed.sheetShadow, 'none');
    assert.equal(printed.sheetImage, 'none');
    await page.close();
  });

  it('names the built scripts and the style sheet by content tags', () => {
    const names = readdirSync(join(DIST, 'assets')).sort();
    for (const n of names) assert.match(n, /^[a-z]+-[0-9a-z]{8}\.(js|css)$/, n);
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    const main = html.match(/<script type="module" crossorigin src="\/assets\/(index-[0-9a-z]{8}\.js)">/)?.[1];
    const css = html.match(/<link rel="stylesheet" crossorigin href="\/assets\/(index-[0-9a-z]{8}\.css)">/)?.[1];
    assert.ok(main && names.includes(main), 'main script');
    assert.ok(css && names.includes(css), 'style sheet');
    // The bridge modules are chunks of their own, loaded on demand by the main script.
    const script = readFileSync(join(DIST, 'assets', main), 'utf8');
    const lazy = names.filter((n) => n !== main && n.endsWith('.js'));
    assert.ok(
      lazy.some((n) => n.startsWith('core-')),
      'call bridge chunk',
    );
    const chunkSending = (cmd) => lazy.some((n) => readFileSync(join(DIST, 'assets', n), 'utf8').includes(cmd));
    assert.ok(chunkSending('plugin:dialog|open'), 'dialog chunk');
    assert.ok(chunkSending('plugin:shell|open'), 'link-opening chunk');
    for (const n of lazy) assert.ok(script.includes(n), `${n} is loaded by the main script`);
    assert.ok(!html.includes('<script>'), 'no inline script');
  });

  it('serves the page icons rendered from the logo', async () => {
    const { page } = await bench.newPage();
    for (const [path, size] of [
      ['favicon-32.png', 32],
      ['favicon-128.png', 128],
      ['apple-touch-icon.png', 180],
      ['favicon.png', 512],
    ]) {
      const dims = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      }, `/${path}`);
      assert.deepEqual(dims, [size, size], path);
    }
    const svg = await (await page.request.get(new URL('favicon.svg', bench.url).href)).text();
    assert.match(svg, /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 1024 1024"/);
    await page.close();
  });
});

describe('core facade in the page', () => {
  it('reaches the core: the three catalogues come with their sizes', async () => {
    const { page, problems } = await bench.newPage('', { hook: true });
    await page.waitForFunction(() => window.__cvTest !== undefined);
    const counts = await page.evaluate(async () => {
      const { ipc } = window.__cvTest;
      return Promise.all(['dmc', 'anchor', 'madeira'].map(async (b) => [b, (await ipc.palette.forBrand(b)).length]));
    });
    assert.deepEqual(counts, [
      ['dmc', 489],
      ['anchor', 444],
      ['madeira', 369],
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('rejects with the shell error text', async () => {
    const { page } = await bench.newPage();
    const error = await page.evaluate(() =>
      window.__CV_BRIDGE__.invoke('nope').then(
        () => null,
        (e) => e,
      ),
    );
    assert.equal(error, 'Command nope not found');
    await page.close();
  });

  it('in browser mode picks the photo with the page’s own file input and shows why it cannot be opened', async () => {
    const { page, problems } = await bench.newPage('?nobridge');
    await page.locator('[data-screen="welcome"]').waitFor();
    assert.equal(await page.evaluate(() => '__CV_BRIDGE__' in window), false);
    const alerted = new Promise((resolve) =>
      page.once('dialog', async (d) => (await d.dismiss(), resolve(d.message()))),
    );
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', { name: /New from photo/ }).click(),
    ]);
    await chooser.setFiles(FOX);
    assert.equal(
      await alerted,
      'Failed to import image:\nimage.import needs the Corvane Studio desktop program: the core is not available in a web browser.',
    );
    assert.equal(await page.locator('[data-screen="welcome"]').count(), 1);
    assert.deepEqual(
      problems.filter((p) => !p.includes('image_import failed:')),
      [],
    );
    await page.close();
  });

  it('imports a photo chosen in the open dialog and shows its preview in the chart setup', async (t) => {
    if (!bench.harness) return t.skip('needs the harness and the real core');
    const { page, problems } = await bench.newPage();
    await page.locator('[data-screen="welcome"]').waitFor();
    await bench.scriptDialogs(page, { open: [FOX] });
    await page.getByRole('button', { name: /New from photo/ }).click();
    await page.locator('[data-screen="staging"] .stitch-canvas').waitFor({ timeout: 20_000 });
    assert.equal(await page.getByText('Source 64×48 px').count(), 1);
    const open = (await bench.serviceCalls(page)).at(-1);
    assert.deepEqual(open, [
      'plugin:dialog|open',
      { options: { multiple: false, filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] } },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('stops without a message when the open dialog is cancelled', async () => {
    const { page, problems } = await bench.newPage();
    await page.locator('[data-screen="welcome"]').waitFor();
    await bench.scriptDialogs(page, { open: [null] });
    let alerted = null;
    page.on('dialog', async (d) => {
      alerted = d.message();
      await d.dismiss();
    });
    const before = (await bench.serviceCalls(page)).length;
    await page.getByRole('button', { name: /New from photo/ }).click();
    while ((await bench.serviceCalls(page)).length === before) await page.waitForTimeout(50);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    assert.equal(await page.locator('[data-screen="welcome"]').count(), 1);
    assert.equal(await page.getByRole('button', { name: /New from photo/ }).count(), 1);
    assert.equal(alerted, null);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
