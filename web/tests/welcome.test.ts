// @vitest-environment jsdom
// The welcome screen's ways in: the dialogs, the blank canvas (two layers, nothing stitched), the
// demos and their pictures, and the alerts of each failure.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ImageLayer, PatternDto, QuantizeParams } from '../src/lib/ipc/types';
import { FILTERS } from '../src/lib/ipc';
import { createRouter } from '../src/lib/router.svelte';
import { type EditorStore, createEditorParts } from '../src/lib/stores/editor.svelte';
import { WelcomeActions } from '../src/lib/stores/welcome.svelte';
import { DEMOS, SPRITE_COLOURS, SPRITE_ROWS, creamImage, heartImage, spriteImage } from '../src/lib/model/demos';
import { installBridge, removeBridge } from './fakeBridge';
import { PARAMS, doc } from './model/fixtures';

const stores: EditorStore[] = [];
afterEach(() => {
  for (const s of stores.splice(0)) s.destroy();
  removeBridge();
});

/** A core that imports anything as a document titled after the file's stem and generates flat charts. */
function fakeCore(fail: Record<string, string> = {}) {
  return installBridge((cmd, wrapped) => {
    const args = (wrapped?.args ?? {}) as Record<string, unknown>;
    if (fail[cmd]) throw fail[cmd];
    if (cmd === 'image_import' || cmd === 'image_import_path') {
      const name = String(args.filename ?? args.path)
        .split('/')
        .pop()!
        .replace(/\.[^.]*$/, '');
      return doc(`doc-${name}`, null, { title: name, params: { ...PARAMS }, source_width: 80, source_height: 80 });
    }
    if (cmd === 'pattern_generate') {
      const p = args.params as QuantizeParams;
      const chart: PatternDto = {
        width: p.width,
        height: p.height,
        cells: new Array(p.width * p.height).fill(0),
        palette: [
          {
            code: 'ecru',
            name: 'Ecru',
            rgb: [255, 252, 236],
            symbol: '■',
            stitch_count: p.width * p.height,
            equivalents: [],
          },
        ],
        brand: p.brand,
      };
      return chart;
    }
    if (cmd === 'project_open') throw 'doc: not a project file';
    throw `Command ${cmd} not found`;
  });
}

function welcome(answers: Array<string | null> = []) {
  const { editor, documents, files } = createEditorParts({ root: () => null, storage: () => null });
  stores.push(editor);
  const router = createRouter();
  const alerts: string[] = [];
  const logs: Array<[string, unknown]> = [];
  const openDialog = vi.fn(async () => answers.shift() ?? null);
  const encodePng = vi.fn(async (): Promise<Uint8Array | null> => new Uint8Array([137, 80, 78, 71]));
  const actions = new WelcomeActions({
    documents,
    files,
    router,
    openDialog,
    encodePng,
    alert: (t) => alerts.push(t),
    log: (m, e) => logs.push([m, e]),
  });
  return { editor, router, actions, alerts, logs, openDialog, encodePng };
}

describe('welcome: blank canvas', () => {
  it('makes a 30 × 200 Anchor canvas on 18 ct: a hidden cream picture under an empty paint layer', async () => {
    const core = fakeCore();
    const w = welcome();
    await w.actions.createBlank({ width: 30, height: 200, fabric_count: 18, brand: 'anchor' });
    expect(w.alerts).toEqual([]);
    expect(w.router.current).toBe('editor');
    const p = w.editor.project!;
    expect([p.title, p.canvas, p.fabric_count, p.brand]).toEqual(['blank', { width: 30, height: 200 }, 18, 'anchor']);
    expect(p.layers.map((l) => [l.kind, l.visible])).toEqual([
      ['image', false],
      ['blank', true],
    ]);
    const picture = p.layers[0] as ImageLayer;
    expect(picture.params).toMatchObject({ width: 30, height: 200, max_colors: 1, brand: 'anchor' });
    expect([picture.pattern?.width, picture.pattern?.height, w.editor.isLayerStale(picture.id)]).toEqual([
      30,
      200,
      false,
    ]);
    // The paint layer is active; nothing is stitched, and no document is active for the output screens to guess.
    expect(w.editor.activeLayer?.kind).toBe('blank');
    expect(w.editor.pattern).toMatchObject({ width: 30, height: 200, palette: [] });
    expect(w.editor.pattern!.cells.every((c) => c < 0)).toBe(true);
    expect(w.editor.wireChart?.pattern.palette).toEqual([]);
    const imported = core.calls.find(([cmd]) => cmd === 'image_import')![1] as { args: Record<string, unknown> };
    expect([imported.args.mime_type, imported.args.filename]).toEqual(['image/png', 'blank.png']);
  });

  it('stitches only what is painted', async () => {
    fakeCore();
    const w = welcome();
    await w.actions.createBlank({ width: 30, height: 200, fabric_count: 18, brand: 'anchor' });
    w.editor.rememberThreadMeta('anchor', {
      code: '403',
      name: 'Black',
      rgb: [0, 0, 0],
      symbol: '?',
      stitch_count: 0,
      equivalents: [],
    });
    w.editor.paintMode = 'paint';
    w.editor.paintColorCode = 'anchor:403';
    w.editor.paintLine(0, 0, 4, 0);
    const chart = w.editor.pattern!;
    expect(chart.palette.map((t) => [t.code, t.stitch_count])).toEqual([['403', 5]]);
    expect(chart.cells.filter((c) => c >= 0)).toHaveLength(5);
  });

  it('stops without a message when no picture can be made, and alerts a failure', async () => {
    fakeCore({ image_import: 'image error: broken' });
    const w = welcome();
    w.encodePng.mockResolvedValueOnce(null);
    await w.actions.createBlank({ width: 80, height: 80, fabric_count: 14, brand: 'dmc' });
    expect([w.alerts, w.router.current, w.actions.busy]).toEqual([[], 'welcome', false]);
    await w.actions.createBlank({ width: 80, height: 80, fabric_count: 14, brand: 'dmc' });
    expect(w.alerts).toEqual(['Failed to create blank canvas:\nimage error: broken']);
    expect(w.logs).toEqual([['blank canvas failed:', 'image error: broken']]);
    expect([w.editor.project, w.actions.busy]).toEqual([null, false]);
  });
});

describe('welcome: photos, projects and demos', () => {
  it('imports the photo chosen in the open dialog, offering only formats the core decodes', async () => {
    fakeCore();
    const w = welcome(['/photos/fox.jpg']);
    await w.actions.newFromPhoto();
    expect(w.openDialog).toHaveBeenCalledWith({
      multiple: false,
      filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
    });
    expect(FILTERS.image.extensions).not.toContain('heic');
    expect([w.router.current, w.router.stagingDoc?.title, w.router.stagingIntent]).toEqual([
      'staging',
      'fox',
      'new-project',
    ]);
  });

  it('does nothing when a dialog is cancelled, and clears the spinner after a cancelled open', async () => {
    fakeCore();
    const w = welcome([null, null]);
    await w.actions.newFromPhoto();
    const open = w.actions.openProject();
    expect(w.actions.busy).toBe(true);
    await open;
    expect([w.router.current, w.alerts, w.actions.busy]).toEqual(['welcome', [], false]);
  });

  it('alerts each failure with the action on the first line and the error on the second', async () => {
    fakeCore({ image_import_path: 'image error: unsupported image format', image_import: 'image error: not an image' });
    const w = welcome(['/photos/fox.heic', '/work/old.cvstudio']);
    await w.actions.newFromPhoto();
    await w.actions.importFile({
      name: 'notes.txt',
      type: 'text/plain',
      arrayBuffer: async () => new TextEncoder().encode('hello').buffer as ArrayBuffer,
    });
    await w.actions.openProject();
    await w.actions.loadDemo(DEMOS[0]);
    expect(w.alerts).toEqual([
      'Failed to import image:\nimage error: unsupported image format',
      'Failed to import image:\nimage error: not an image',
      'Failed to open project:\ndoc: not a project file',
      'Failed to load demo:\nimage error: not an image',
    ]);
    expect(w.logs.map(([m]) => m)).toEqual([
      'image_import_path failed:',
      'image_import failed:',
      'project_open failed:',
      'loadDemo failed:',
    ]);
    expect([w.router.current, w.actions.busy]).toEqual(['welcome', false]);
  });

  it('imports a dropped file with its type, "image/png" when it has none', async () => {
    const core = fakeCore();
    const w = welcome();
    await w.actions.importFile({
      name: 'cat.webp',
      type: '',
      arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer as ArrayBuffer,
    });
    const [, wrapped] = core.calls.at(-1) as [string, { args: Record<string, unknown> }];
    expect(wrapped.args).toEqual({ bytes: [1, 2, 3], mime_type: 'image/png', filename: 'cat.webp' });
    expect(w.router.stagingDoc?.title).toBe('cat');
  });

  it('sends each demo to the chart setup as its card says', async () => {
    fakeCore();
    const w = welcome();
    const seen = [];
    for (const demo of DEMOS) {
      await w.actions.loadDemo(demo);
      seen.push([
        w.router.stagingDoc?.title,
        w.router.stagingDoc?.params.width,
        w.router.stagingDoc?.params.max_colors,
        w.router.stagingOptions.keepParams,
      ]);
    }
    expect(seen).toEqual([
      ['demo-heart', 40, 6, false],
      // The raw sprite keeps the photo settings: the setup screen is told to spare its pixel-art preset.
      ['demo-mushroom-raw', 120, 24, true],
      ['demo-mushroom-preserve', 120, 24, false],
    ]);
  });
});

describe('demo pictures', () => {
  const px = (img: { width: number; data: Uint8ClampedArray }, x: number, y: number) => [
    ...img.data.slice((y * img.width + x) * 4, (y * img.width + x) * 4 + 4),
  ];

  it('draws the heart deep red at its centre, fading to cream at its edge', () => {
    const h = heartImage();
    expect([h.width, h.height]).toEqual([320, 256]);
    expect(px(h, 0, 0)).toEqual([255, 252, 236, 255]);
    // d = 0 on the curve v = 0.6·√|u| − 0.15: at u = 0, v = −0.15, i.e. y = 147.2.
    const centre = px(h, 160, 147);
    expect(centre[0]).toBeGreaterThanOrEqual(199);
    expect(centre[0]).toBeLessThan(203);
    expect(centre[1]).toBeLessThan(50);
    expect(px(h, 160, 147 + 1)[3]).toBe(255);
    // Every pixel lies between the red and the cream.
    let minR = 255;
    let minG = 255;
    for (let i = 0; i < h.data.length; i += 4) {
      minR = Math.min(minR, h.data[i]);
      minG = Math.min(minG, h.data[i + 1]);
    }
    expect([minR >= 199, minG >= 43]).toEqual([true, true]);
  });

  it('draws the toadstool from 16 rows of 16 characters in the six colours, and the cream blank', () => {
    expect(SPRITE_ROWS).toHaveLength(16);
    for (const row of SPRITE_ROWS) expect(row).toMatch(/^[.RWBST]{16}$/);
    expect(SPRITE_ROWS[0]).toBe('.'.repeat(16));
    expect(SPRITE_ROWS[15]).toBe('.'.repeat(16));
    const s = spriteImage();
    const colours = new Set<string>();
    for (let i = 0; i < s.data.length; i += 4) colours.add(String([s.data[i], s.data[i + 1], s.data[i + 2]]));
    expect([...colours].sort()).toEqual(Object.values(SPRITE_COLOURS).map(String).sort());
    const c = creamImage();
    expect([c.width, c.height, px(c, 79, 79)]).toEqual([80, 80, [255, 252, 236, 255]]);
  });
});
