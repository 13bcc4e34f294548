// Test bench for the browser tests: Debian's Chromium driven by playwright-core, the page served
// either by the shell's loopback harness (CV_HARNESS = path of its binary: the real embedded
// files and the real core) or, without it, by a small static server of web/dist with a scripted
// bridge object standing in for the shell.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
export const DIST = join(web, 'dist');
export const CHROMIUM = process.env.CV_CHROMIUM || '/usr/bin/chromium';
export const HARNESS = (() => {
  const path = process.env.CV_HARNESS || '';
  if (path && !existsSync(path)) {
    console.warn(`CV_HARNESS names no file (${path}): serving web/dist with a scripted bridge instead`);
    return '';
  }
  return path;
})();
/** Path on the harness that takes {"cmd", "args"} as a POST body. */
const HARNESS_INVOKE_PATH = process.env.CV_HARNESS_INVOKE_PATH || '/invoke';

export const FONT_HOSTS = ['fonts.googleapis.com', 'fonts.gstatic.com'];

/** The test photos: a small pixel-art fox, and the benchmarks' photograph (bench/data/SOURCES.md),
 *  with colour enough for 64 threads. */
export const FOX = join(web, 'e2e', 'fixtures', 'fox.png');
export const PHOTO = join(web, '..', 'bench', 'data', 'kodim23.png');
/** Where the tests put their screenshots (the build folder's web/shots under ctest). */
export const SHOTS = process.env.CV_SHOTS || join(tmpdir(), 'cv-shots');
mkdirSync(SHOTS, { recursive: true });

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
};

/** Serves dist/ with the asset server's fallbacks: path, path.html, path/index.html, index.html. */
function startStaticServer() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('web/dist is missing: run the interface build first');
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const tries = [path, `${path}.html`, `${path}/index.html`, '/index.html'];
    for (const p of tries) {
      const file = normalize(join(DIST, p));
      if (!file.startsWith(DIST)) continue;
      if (existsSync(file) && statSync(file).isFile()) {
        res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
        res.end(readFileSync(file));
        return;
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/** Starts the harness and reads the address it prints on its first line. */
function startHarness() {
  // The harness ends when its standard input closes: keep a pipe open until close().
  const child = spawn(HARNESS, ['--timeout', '600'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the harness printed no address')), 30_000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the harness ended early (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const url = line.trim().match(/https?:\/\/\S+/)?.[0];
      if (!url) return reject(new Error(`no address in the harness's first line: ${line}`));
      resolve({
        url: url.endsWith('/') ? url : `${url}/`,
        close: () =>
          new Promise((r) => {
            if (child.exitCode !== null) return r();
            child.once('exit', () => r());
            child.stdin.end();
            setTimeout(() => child.exitCode === null && child.kill('SIGTERM'), 2000).unref();
          }),
      });
    });
  });
}

// The page side of the bridge: the program's own script, with the marks the window replaces.
const PIECE_LENGTH = 1 << 20;
const BRIDGE_KEY = randomUUID();
const PAGE_BRIDGE = readFileSync(join(web, 'src', 'bridge', 'pageBridge.js'), 'utf8')
  .replace('@CV_BRIDGE_KEY@', BRIDGE_KEY)
  .replace('@CV_BRIDGE_PIECE@', String(PIECE_LENGTH));

// The window's side of the bridge in the tests, injected before the page side (which then finds
// its message channels) and any page script. With the harness it forwards every message to it;
// otherwise it answers from a script: the three catalogues (as many entries as the real ones), one
// open dialog and one imported photo. ?nobridge leaves the page in browser mode.
function windowScript({ harness, invokePath, key, pieceLength }) {
  if (new URLSearchParams(location.search).has('nobridge')) return;
  const calls = [];
  // A message comes whole or in pieces; each piece is also made ready as the request's body.
  let incoming = [];
  let body = [];
  // The answers that go back in pieces, by number: the pieces not yet asked for.
  const outgoing = new Map();
  let answers = 0;
  // The window answers each message in a task of its own, as the real one does.
  const later = () => new Promise((resolve) => setTimeout(resolve, 0));
  const refusal = (message) => JSON.stringify({ err: message });

  // The command and the arguments of a message (the arguments read only when asked for).
  function read(texts) {
    if (texts[0].startsWith('{"args":')) {
      // The arguments come first, the key, the address and the command in the tail.
      const end = texts.slice(-2).join('');
      const tail = JSON.parse(`{${end.slice(end.lastIndexOf(',"key":') + 1)}`);
      let args;
      return { ...tail, args: () => (args ??= JSON.parse(texts.join('')).args) };
    }
    const message = JSON.parse(texts.join(''));
    return { ...message, args: () => message.args };
  }

  // The answer's text as pieces, each at most a piece long.
  async function route(texts, parts) {
    const message = read(texts);
    if (message.key !== key) return [refusal('a message without the bridge key')];
    const call = [message.cmd];
    Object.defineProperty(call, 1, { enumerable: true, get: message.args });
    calls.push(call);
    if (!harness) {
      try {
        return [JSON.stringify({ ok: (await scripted(message.cmd, message.args())) ?? null })];
      } catch (e) {
        return [refusal(e)];
      }
    }
    // The body's text goes as it is (the harness reads the same message as the window).
    const res = await fetch(invokePath, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: new Blob(parts),
    });
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const answer = [];
    let piece = '';
    for (;;) {
      const { done, value } = await reader.read();
      piece += decoder.decode(value, { stream: !done });
      if (piece.length >= pieceLength / 2 || (done && piece !== '')) {
        answer.push(piece);
        piece = '';
      }
      if (done) break;
    }
    if (!res.ok) return [refusal(answer.join(''))];
    return answer.length > 0 ? answer : [''];
  }

  function answerWith(pieces) {
    if (pieces.length === 1) return pieces[0];
    answers += 1;
    outgoing.set(answers, pieces.slice(1));
    return `cv-piece ${answers} more\n${pieces[0]}`;
  }

  async function receive(text) {
    await later();
    const line = text.indexOf('\n');
    if (text.startsWith('cv-next ')) {
      const [, from, number] = text.split(' ');
      const rest = from === key && outgoing.get(Number(number));
      if (!rest) return refusal('no answer waits under that number');
      const piece = rest.shift();
      if (rest.length === 0) outgoing.delete(Number(number));
      return `cv-piece ${number} ${rest.length === 0 ? 'last' : 'more'}\n${piece}`;
    }
    if (text.startsWith('cv-piece ')) {
      const [, from, kind] = text.slice(0, line).split(' ');
      if (from !== key) return refusal('a piece without the bridge key');
      if (kind === 'first') {
        incoming = [];
        body = [];
      }
      const piece = text.slice(line + 1);
      incoming.push(piece);
      body.push(new Blob([piece]));
      if (kind !== 'last') return '{"ok":null}';
      const texts = incoming;
      const parts = body;
      incoming = [];
      body = [];
      return answerWith(await route(texts, parts));
    }
    return answerWith(await route([text], [new Blob([text])]));
  }

  const sizes = { dmc: 489, anchor: 444, madeira: 369 };
  const entries = (n) =>
    Array.from({ length: n }, (_, i) => ({ code: String(i + 1), name: `Thread ${i + 1}`, rgb: [i % 256, 0, 0] }));
  async function scripted(cmd, args) {
    switch (cmd) {
      case 'dmc_palette':
        return entries(489);
      case 'palette_for_brand':
        if (!(args?.args?.brand in sizes)) throw `invalid args \`brand\` for command \`palette_for_brand\``;
        return entries(sizes[args.args.brand]);
      case 'plugin:dialog|open':
      case 'plugin:dialog|save':
        return window.__CV_TEST_DIALOGS__?.[cmd.slice('plugin:dialog|'.length)]?.shift() ?? null;
      case 'image_import_path':
        return {
          id: 'doc-1',
          title: args.args.path
            .split('/')
            .pop()
            .replace(/\.[^.]*$/, ''),
          author: null,
          fabric_count: 14,
          params: {},
          pattern: null,
          source_preview: '',
          source_width: 64,
          source_height: 48,
          on_disk_path: null,
        };
      default:
        throw `Command ${cmd} not found`;
    }
  }

  // What the page told the window about unsaved changes, oldest first.
  const unsaved = [];
  const channel = (postMessage) => Object.freeze({ postMessage });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({
      messageHandlers: Object.freeze({
        cv: channel(receive),
        cvwindow: channel(async (text) => {
          const message = JSON.parse(text);
          if (message.key === key) unsaved.push(message.unsaved);
          return '{"ok":null}';
        }),
      }),
    }),
  });
  Object.defineProperty(window, '__CV_TEST_CALLS__', { value: calls });
  Object.defineProperty(window, '__CV_TEST_UNSAVED__', { value: unsaved });
}

/**
 * Starts the page server and Chromium (fresh profile, no background networking, the web-font
 * hosts failing). Returns { url, context, harness, newPage(path), file(name), close() }; `file`
 * names a path in a scratch folder that close() removes.
 */
export async function startBench() {
  const server = HARNESS ? await startHarness() : await startStaticServer();
  const profile = mkdtempSync(join(tmpdir(), 'cv-chromium-'));
  const files = mkdtempSync(join(tmpdir(), 'cv-files-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1200, height: 820 },
  });
  for (const host of FONT_HOSTS)
    await context.route(`https://${host}/**`, (route) => route.abort('internetdisconnected'));
  await context.addInitScript(windowScript, {
    harness: Boolean(HARNESS),
    invokePath: HARNESS_INVOKE_PATH,
    key: BRIDGE_KEY,
    pieceLength: PIECE_LENGTH,
  });
  await context.addInitScript({ content: PAGE_BRIDGE });

  /** A page at `path`; with `{ hook: true }` the page exposes the test hook (window.__cvTest). */
  async function newPage(path = '', { hook = false } = {}) {
    const page = await context.newPage();
    if (hook) await page.addInitScript(() => Object.defineProperty(window, '__CV_TEST_HOOK__', { value: true }));
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    page.on('console', (m) => {
      // Failed web-font requests are expected here (the hosts are routed to fail).
      if (
        m.type() === 'error' &&
        !FONT_HOSTS.some((h) => m.location().url?.includes(h)) &&
        !/net::ERR_INTERNET_DISCONNECTED|Failed to load resource/.test(m.text())
      ) {
        problems.push(`console: ${m.text()}`);
      }
    });
    await page.goto(new URL(path, server.url).href);
    return { page, problems };
  }

  /** Scripts the answers of the next open and save dialogs ({open: [path…], save: [path…]}). */
  async function scriptDialogs(page, answers) {
    if (HARNESS) {
      const res = await page.request.post(new URL('dialogs', server.url).href, { data: answers });
      if (!res.ok()) throw new Error(`the harness refused the dialog answers: ${await res.text()}`);
    } else {
      await page.evaluate((a) => {
        window.__CV_TEST_DIALOGS__ = structuredClone(a);
      }, answers);
    }
  }

  /** The dialog and link calls the page made ([cmd, args] pairs), oldest first. */
  async function serviceCalls(page) {
    if (HARNESS) {
      const res = await page.request.get(new URL('calls', server.url).href);
      return (await res.json()).map((c) => [c.cmd, c.args]);
    }
    return page.evaluate(() => window.__CV_TEST_CALLS__.filter(([cmd]) => cmd.startsWith('plugin:')));
  }

  return {
    url: server.url,
    harness: Boolean(HARNESS),
    scriptDialogs,
    serviceCalls,
    context,
    newPage,
    file: (...names) => join(files, ...names),
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
      rmSync(files, { recursive: true, force: true });
    },
  };
}

/**
 * One bench for all the tests of a file: started (then `setUp(bench)`, when given) before the
 * first, closed after the last.
 */
export function benchForTests(setUp) {
  const bench = {};
  before(async () => {
    Object.assign(bench, await startBench());
    await setUp?.(bench);
  });
  after(async () => bench.close?.());
  return bench;
}

/**
 * A page on the editor with a photo as a chart generated by the real core at the size and colours
 * given; `blank` adds a paint layer on top, `hint` keeps the pixel-art hint of a small photo.
 */
export async function openEditor(bench, { photo, width = 48, height = 36, colours = 12, blank = false, hint = false }) {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await page.evaluate(
    async ({ photo, width, height, colours, blank, hint }) => {
      const { editor, ipc, router } = window.__cvTest;
      const doc = await ipc.image.importPath(photo);
      const params = { ...doc.params, width, height, max_colors: colours };
      editor.loadDocument({ ...doc, params, pattern: await ipc.pattern.generate(doc.id, params) });
      if (!hint) editor.dismissPixelArtHint();
      if (blank) editor.addBlankLayer();
      router.go('editor');
    },
    { photo, width, height, colours, blank, hint },
  );
  await page.locator('[data-screen="editor"] canvas.stitch-canvas').waitFor();
  return { page, problems };
}

/** An image layer of the document `doc` (the core saves it with the chart the document holds). */
export const imageLayer = (doc, id) => ({
  kind: 'image',
  id,
  name: id,
  visible: true,
  offset_x: 0,
  offset_y: 0,
  pixel_edits: {},
  backstitches: [],
  french_knots: [],
  backend_doc_id: doc.id,
  params: doc.params,
  pattern: null,
  source_preview: doc.source_preview,
  source_width: doc.source_width,
  source_height: doc.source_height,
});

/**
 * Writes a project made in the page (`make` runs there with the imported fox, and may call
 * `imageLayer`) through the real core; then `edit`, when given, changes the file's JSON here. The
 * core saves an image layer with the chart its document holds: the fox is charted at `chart`
 * first (4 × 3 stitches of 2 colours unless given), and a chart at the limits is put into the
 * file by `edit`.
 */
export async function writeProject(bench, name, make, edit, chart = { width: 4, height: 3, max_colors: 2 }) {
  const { page } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  const path = bench.file(name);
  await page.evaluate(
    async ({ fox, path, make, helper, chart }) => {
      const { ipc, layers } = window.__cvTest;
      const doc = await ipc.image.importPath(fox);
      await ipc.pattern.generate(doc.id, { ...doc.params, ...chart });
      const project = new Function('doc', `const imageLayer = ${helper}; return (${make})(doc)`)(doc);
      await ipc.project.save(layers.projectSaveRecord(project, path));
    },
    { fox: FOX, path, make: make.toString(), helper: imageLayer.toString(), chart },
  );
  await page.close();
  if (edit) {
    const file = JSON.parse(readFileSync(path, 'utf8'));
    edit(file.project);
    writeFileSync(path, JSON.stringify(file));
  }
  return path;
}

/**
 * An editor page with a small project, which then opens the file at `path` with the toolbar's
 * Open; answers the page once "Opened {title}" shows, with the longest main-thread task since the
 * click and how long after "Opened …" the page answered (drew a frame and ran a task).
 */
export async function openFromEditor(bench, path, title) {
  const { page, problems } = await bench.newPage('', { hook: true });
  await page.waitForFunction(() => window.__cvTest !== undefined);
  await page.evaluate(() => {
    const { editor, router } = window.__cvTest;
    editor.loadProject({
      title: 'Small',
      author: null,
      fabric_count: 14,
      brand: 'dmc',
      canvas: { width: 20, height: 20 },
      layers: [],
    });
    editor.addBlankLayer();
    router.go('editor');
  });
  await page.locator('[data-screen="editor"] .layer-row').waitFor();
  await bench.scriptDialogs(page, { open: [path] });
  await watchTasks(page);
  await page.evaluate((title) => {
    window.__cvOpened = new Promise((resolve) => {
      const seen = () => document.querySelector('.toast[role="status"]')?.textContent?.includes(`Opened ${title}`);
      const watch = new MutationObserver(() => {
        if (!seen()) return;
        watch.disconnect();
        const at = performance.now();
        // The page answers: a frame drawn, then a task of its own.
        requestAnimationFrame(() => setTimeout(() => resolve({ at, answered: performance.now() - at })));
      });
      watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  }, title);
  page.once('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  const opened = await page.evaluate(() => window.__cvOpened);
  return { page, problems, answered: opened.answered, longest: await longestTask(page) };
}

/** Starts watching the page's long tasks (from now on). */
export async function watchTasks(page) {
  await page.evaluate(() => {
    window.__cvLongest = 0;
    window.__cvTasks?.disconnect();
    window.__cvTasks = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__cvLongest = Math.max(window.__cvLongest, e.duration);
    });
    window.__cvTasks.observe({ type: 'longtask' });
  });
}

/** The longest main-thread task seen since `watchTasks` (ms), once the page has drawn a frame. */
export async function longestTask(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(Math.round(window.__cvLongest))))),
  );
}
