// @vitest-environment jsdom
// The chart setup screen's state: entry presets, the preview runs under fake timers, the size and
// mode rules, and what Continue and Cancel hand over for each intent.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentDto, ImageLayer, PatternDto, QuantizeParams, TransformOp } from '../src/lib/ipc/types';
import { ipc } from '../src/lib/ipc';
import { createRouter, type Router, type StagingIntent } from '../src/lib/router.svelte';
import { type EditorStore, createEditorParts } from '../src/lib/stores/editor.svelte';
import { StagingSession } from '../src/lib/stores/staging.svelte';
import { DEFAULT_PARAMS, fabricCm, previewCellPx, proposalThread, sizeChange } from '../src/lib/model/staging';
import { lockedSize } from '../src/lib/model/params';
import { type FakeBridge, installBridge, removeBridge } from './fakeBridge';
import { PARAMS, chart, doc, thread } from './model/fixtures';

/** A chart of the parameters' size, every cell the one thread. */
function chartFor(p: QuantizeParams, code = '310'): PatternDto {
  return {
    width: p.width,
    height: p.height,
    cells: new Array(p.width * p.height).fill(0),
    palette: [thread(code, '■', [20, 20, 20])],
    brand: p.brand,
  };
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

/** A core whose answers the test gives: every call waits until it is settled (or `auto` is on). */
function core() {
  const calls: Call[] = [];
  let auto = false;
  let fail: string | null = null;
  const bridge: FakeBridge = installBridge();
  bridge.invoke = (cmd: string, wrapped?: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      const args = (wrapped?.args ?? {}) as Record<string, unknown>;
      const call = { cmd, args, resolve, reject };
      calls.push(call);
      if (auto && cmd !== 'image_transform') answer(call);
    });
  function answer(call: Call) {
    if (fail) return call.reject(fail);
    if (call.cmd === 'pattern_generate') return call.resolve(chartFor(call.args.params as QuantizeParams));
    if (call.cmd === 'image_import')
      return call.resolve(doc(`doc-copy-${calls.length}`, null, { title: 'copy', params: { ...PARAMS, width: 77 } }));
    const original = call.cmd === 'document_copy' && held.get(call.args.doc_id as string);
    if (original) return call.resolve({ ...original, id: `doc-copy-${calls.length}`, on_disk_path: null });
    call.reject(`Command ${call.cmd} not found`);
  }
  /** The documents the core holds, by id, for `document_copy`. */
  const held = new Map<string, DocumentDto>();
  return {
    calls,
    hold(d: DocumentDto) {
      held.set(d.id, d);
    },
    of: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    answerAll() {
      for (const c of calls.splice(0)) answer(c);
    },
    set auto(on: boolean) {
      auto = on;
    },
    set fail(text: string | null) {
      fail = text;
    },
  };
}

/** A document of a photograph: large enough that the small-source preset does not apply. */
function photo(id: string, pattern: PatternDto | null, more: Partial<DocumentDto> = {}): DocumentDto {
  return doc(id, pattern, { source_width: 640, source_height: 480, ...more });
}

let stores: EditorStore[] = [];
let logged: Array<[string, unknown]> = [];

type Parts = ReturnType<typeof createEditorParts>;
const newParts = (): Parts => createEditorParts({ root: () => null, storage: () => null });

function setup(d: DocumentDto | null, intent: StagingIntent = 'new-project', options = {}, parts: Parts = newParts()) {
  const router: Router = createRouter();
  const store = parts.editor;
  stores.push(store);
  if (d) router.goStaging(d, intent, options);
  const analysis = vi.fn(async (_src: string, w: number, h: number) => ({
    width: w,
    height: h,
    data: new Uint8ClampedArray(w * h * 4).fill(200),
  }));
  const session = new StagingSession({ ...parts, router, analysisImage: analysis, log: (m, e) => logged.push([m, e]) });
  session.open();
  return { router, editor: store, session, analysis };
}

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeAll(async () => {
  // Load the call bridge's module once with real timers; later calls reach the bridge at once.
  installBridge(() => []);
  await ipc.palette.forBrand('dmc');
  removeBridge();
});

beforeEach(() => {
  vi.useFakeTimers();
  logged = [];
});

afterEach(() => {
  vi.useRealTimers();
  for (const s of stores.splice(0)) s.destroy();
  removeBridge();
});

describe('chart setup: entry', () => {
  it('applies the pixel-art preset to a small source only, unless asked to keep the parameters', () => {
    installBridge();
    const cases: Array<[string, Partial<DocumentDto>, object, StagingIntent, Partial<QuantizeParams>]> = [
      [
        '16 × 16',
        { source_width: 16, source_height: 16 },
        {},
        'new-project',
        { width: 20, height: 20, max_colors: 16, resize_filter: 'nearest', dither: 'none', cleanup_level: 0 },
      ],
      [
        '256 × 100',
        { source_width: 256, source_height: 100 },
        {},
        'add-layer',
        { width: 240, height: 94, max_colors: 16, resize_filter: 'nearest' },
      ],
      [
        '10 × 200',
        { source_width: 10, source_height: 200 },
        {},
        'new-project',
        { width: 20, height: 240, max_colors: 16, resize_filter: 'nearest' },
      ],
      ['257 × 100', { source_width: 257, source_height: 100 }, {}, 'new-project', PARAMS],
      ['unknown size', { source_width: 0, source_height: 16 }, {}, 'new-project', PARAMS],
      ['raw sprite', { source_width: 16, source_height: 16 }, { keepParams: true }, 'new-project', PARAMS],
      [
        're-quantised layer',
        { source_width: 16, source_height: 16 },
        {},
        { kind: 'replace-layer', layerId: 'x' },
        PARAMS,
      ],
    ];
    for (const [name, more, options, intent, want] of cases) {
      const { session } = setup(photo('doc-1', null, more), intent, options);
      expect(session.params, name).toMatchObject(want);
      session.close();
    }
  });

  it('uses the default parameters for a document without any, and the document’s brand', () => {
    installBridge();
    const bare = { ...photo('doc-1', null), params: null } as unknown as DocumentDto;
    expect(setup(bare).session.params).toEqual(DEFAULT_PARAMS);
    const anchor = setup(photo('doc-2', null, { params: { ...PARAMS, brand: 'anchor' } })).session;
    expect([anchor.brand, anchor.params.brand, anchor.fabricCount]).toEqual(['anchor', 'anchor', 14]);
  });

  it('previews at once without a chart, after 50 ms when the chart differs, never when it fits', async () => {
    const c = core();
    setup(photo('doc-none', null));
    await tick(0);
    expect(c.of('pattern_generate').map((x) => x.args.doc_id)).toEqual(['doc-none']);

    const fits = chartFor(PARAMS);
    for (const [id, pattern] of [
      ['doc-wide', { ...fits, width: 100 }],
      ['doc-tall', { ...fits, height: 10 }],
      ['doc-anchor', { ...fits, brand: 'anchor' as const }],
    ] as const) {
      setup(photo(id, pattern, { params: { ...PARAMS } }));
      await tick(49);
      expect(
        c.of('pattern_generate').some((x) => x.args.doc_id === id),
        id,
      ).toBe(false);
      await tick(1);
      expect(
        c.of('pattern_generate').some((x) => x.args.doc_id === id),
        id,
      ).toBe(true);
    }
    const { session } = setup(photo('doc-fits', fits));
    await tick(5000);
    expect(c.of('pattern_generate').some((x) => x.args.doc_id === 'doc-fits')).toBe(false);
    expect(session.preview).toBe(fits);
  });

  it('without a staging document goes to the welcome screen', () => {
    const { router, session } = setup(null);
    router.go('staging');
    session.open();
    expect(router.current).toBe('welcome');
  });
});

describe('chart setup: preview runs', () => {
  it('makes one call for five slider movements within 250 ms, with the last values', async () => {
    const c = core();
    c.auto = true;
    const { session } = setup(photo('doc-1', chartFor(PARAMS)));
    for (const v of [30, 35, 41, 50, 64]) {
      session.setColours(v);
      await tick(40);
    }
    expect(c.of('pattern_generate')).toHaveLength(0);
    await tick(250);
    expect(c.of('pattern_generate').map((x) => (x.args.params as QuantizeParams).max_colors)).toEqual([64]);
    expect(session.preview).toMatchObject({ width: 120, height: 96 });
  });

  it('keeps one call in flight and answers every change made meanwhile with one more call', async () => {
    const c = core();
    const { session } = setup(photo('doc-1', null));
    await tick(0);
    expect(c.of('pattern_generate')).toHaveLength(1);
    expect(session.busy).toBe(true);
    session.setColours(10);
    await tick(300);
    session.setColours(12);
    session.setAdjustment('brightness', 0.2);
    await tick(300);
    expect(c.calls).toHaveLength(1);
    c.answerAll();
    await tick(0);
    expect(c.calls).toHaveLength(1);
    expect(c.calls[0].args.params).toMatchObject({ max_colors: 12, brightness: 0.2 });
    c.answerAll();
    await tick(1000);
    expect(c.calls).toHaveLength(0);
    expect(session.busy).toBe(false);
  });

  it('logs a failed generation and keeps the previous preview', async () => {
    const c = core();
    c.auto = true;
    const first = chartFor(PARAMS);
    const { session } = setup(photo('doc-1', first));
    c.fail = 'invalid request: boom';
    session.setColours(3);
    await tick(250);
    expect(session.preview).toBe(first);
    expect(logged).toEqual([['pattern_generate failed:', 'invalid request: boom']]);
    expect(session.busy).toBe(false);
  });
});

describe('chart setup: controls', () => {
  it('follows the source’s aspect with the lock on, and never squashes it at 20 or 240', () => {
    installBridge();
    const { session } = setup(photo('doc-1', null, { source_width: 300, source_height: 200 }));
    session.setSize('width', 180);
    expect([session.params.width, session.params.height]).toEqual([180, 120]);
    session.setSize('height', 200);
    expect([session.params.width, session.params.height]).toEqual([240, 160]);
    session.setSize('width', 10.4);
    expect([session.params.width, session.params.height]).toEqual([30, 20]);
    session.aspectLocked = false;
    session.setSize('height', 99.5);
    expect([session.params.width, session.params.height]).toEqual([30, 100]);
  });

  it.each([
    { what: 'a portrait at width 240', axis: 'width', value: 240, ratio: 512 / 768, want: [160, 240] },
    { what: 'a portrait at height 240', axis: 'height', value: 240, ratio: 512 / 768, want: [160, 240] },
    { what: '3 : 2 at width 180, within the range', axis: 'width', value: 180, ratio: 1.5, want: [180, 120] },
    { what: '3 : 2 at height 200', axis: 'height', value: 200, ratio: 1.5, want: [240, 160] },
    { what: '3 : 2 at width 10.4', axis: 'width', value: 10.4, ratio: 1.5, want: [30, 20] },
    { what: '3 : 2 at height 5', axis: 'height', value: 5, ratio: 1.5, want: [30, 20] },
    { what: 'exactly 12 : 1 at width 100', axis: 'width', value: 100, ratio: 12, want: [240, 20] },
    { what: 'past 12 : 1 at width 100', axis: 'width', value: 100, ratio: 30, want: [240, 20] },
    { what: 'past 1 : 12 at width 240', axis: 'width', value: 240, ratio: 1 / 30, want: [20, 240] },
    { what: 'past 12 : 1 at height 200', axis: 'height', value: 200, ratio: 13, want: [240, 20] },
  ] as const)('keeps a locked aspect within 20–240: $what', ({ axis, value, ratio, want }) => {
    const size = lockedSize(axis, value, ratio);
    expect([size.width, size.height]).toEqual(want);
    expect(sizeChange(axis, value, true, ratio)).toEqual(size);
  });

  it('uses the parameters’ ratio without a source size', () => {
    installBridge();
    const { session } = setup(
      photo('doc-1', null, { source_width: 0, source_height: 0, params: { ...PARAMS, width: 100, height: 50 } }),
    );
    session.setSize('width', 60);
    expect([session.params.width, session.params.height]).toEqual([60, 30]);
  });

  it('“Pixel art” keeps the colour count, “Photo” restores the photo settings', () => {
    installBridge();
    const { session } = setup(
      photo('doc-1', null, { source_width: 300, source_height: 16, params: { ...PARAMS, max_colors: 40 } }),
    );
    session.pixelArt();
    expect(session.params).toMatchObject({
      width: 240,
      height: 20,
      max_colors: 40,
      dither: 'none',
      cleanup_level: 0,
      resize_filter: 'nearest',
    });
    session.doc = { ...session.doc!, source_width: 300, source_height: 450 };
    session.pixelArt();
    expect([session.params.width, session.params.height]).toEqual([160, 240]);
    session.doc = { ...session.doc!, source_width: 300, source_height: 16 };
    session.pixelArt();
    session.photo();
    expect(session.params).toMatchObject({
      width: 240,
      height: 20,
      max_colors: 40,
      dither: 'floyd_steinberg',
      cleanup_level: 1,
      resize_filter: 'lanczos3',
    });
    session.setBrand('madeira');
    session.setCleanup(2.5);
    session.setDither('ordered');
    expect(session.params).toMatchObject({ brand: 'madeira', cleanup_level: 3, dither: 'ordered' });
    expect(session.brand).toBe('madeira');
  });

  it('sizes the preview cells to the stage', () => {
    const cases: Array<[{ width: number; height: number } | null, { width: number; height: number }, number]> = [
      [null, { width: 800, height: 600 }, 12],
      [{ width: 40, height: 32 }, { width: 800, height: 600 }, 16],
      [{ width: 240, height: 240 }, { width: 800, height: 600 }, 2],
      [{ width: 20, height: 20 }, { width: 2000, height: 2000 }, 40],
      [{ width: 100, height: 50 }, { width: 100, height: 100 }, 2],
      [{ width: 30, height: 200 }, { width: 1000, height: 700 }, 3],
    ];
    for (const [c, stage, want] of cases) expect(previewCellPx(c, stage), JSON.stringify([c, stage])).toBe(want);
    expect(fabricCm(40, 14)).toBe('7.3');
    expect(fabricCm(200, 18)).toBe('28.2');
  });

  it('proposes in the darkest thread, "310" without threads', () => {
    expect(proposalThread([])).toEqual({ code: '310', rgb: [40, 24, 16] });
    const palette = [
      thread('white', '', [250, 250, 250]),
      thread('a', '', [10, 10, 10]),
      thread('b', '', [10, 10, 10]),
    ];
    expect(proposalThread(palette)).toEqual({ code: 'a', rgb: [10, 10, 10] });
  });
});

describe('chart setup: turning the picture', () => {
  it('swaps the sides of the screen’s own parameters on a quarter turn, not the core’s last ones', async () => {
    const c = core();
    const { session } = setup(photo('doc-1', chartFor(PARAMS), { source_width: 300, source_height: 200 }));
    session.aspectLocked = false;
    session.setSize('width', 150);
    session.setColours(9);
    const turn = session.transform('rotate_cw');
    expect(session.busy).toBe(true);
    await tick(0);
    // The core answers with the parameters it last generated with (120 × 96, 24 colours).
    const call = c.of('image_transform')[0];
    expect(call.args).toEqual({ doc_id: 'doc-1', op: 'rotate_cw' });
    call.resolve(photo('doc-1', null, { source_width: 200, source_height: 300, params: { ...PARAMS } }));
    await turn;
    expect(session.params).toMatchObject({ width: 96, height: 150, max_colors: 9 });
    expect(session.doc?.source_width).toBe(200);
    expect(session.turns).toEqual(['rotate_cw']);
    expect(session.preview).toBeNull();
    c.calls.splice(0);
    c.auto = true;
    await tick(50);
    expect(c.of('pattern_generate').map((x) => x.args.params)).toMatchObject([{ width: 96, height: 150 }]);
  });

  it('keeps the sides on a flip, and changes nothing on a failed transform', async () => {
    const c = core();
    const { session } = setup(photo('doc-1', chartFor(PARAMS)));
    const flip = session.transform('flip_h');
    await tick(0);
    c.of('image_transform')[0].resolve(photo('doc-1', null, { params: { ...PARAMS, width: 11 } }));
    await flip;
    expect([session.params.width, session.params.height]).toEqual([120, 96]);
    c.fail = 'image error: nope';
    const before = session.doc;
    const bad = session.transform('rotate_ccw');
    await tick(0);
    c.answerAll();
    await bad;
    expect(session.doc).toBe(before);
    expect(session.turns).toEqual(['flip_h']);
    expect(logged).toEqual([['image_transform failed:', 'image error: nope']]);
  });
});

describe('chart setup: Continue and Cancel', () => {
  it('new project: loads the hand-over document with the screen’s parameters, chart and fabric count', async () => {
    const c = core();
    c.auto = true;
    const { session, editor, router } = setup(
      photo('doc-1', null, {
        title: 'demo-heart',
        source_width: 320,
        source_height: 256,
        params: { ...PARAMS, width: 40, height: 32, max_colors: 6 },
      }),
    );
    await tick(0);
    session.setFabricCount(18);
    expect(await session.continue()).toBe(true);
    expect([router.current, router.stagingDoc]).toEqual(['editor', null]);
    const p = editor.project!;
    expect([p.title, p.fabric_count, p.canvas, p.layers.length]).toEqual([
      'demo-heart',
      18,
      { width: 40, height: 32 },
      1,
    ]);
    const layer = p.layers[0] as ImageLayer;
    expect([layer.backend_doc_id, layer.params.max_colors, layer.pattern]).toEqual(['doc-1', 6, session.preview]);
    expect([layer.backstitches, layer.french_knots]).toEqual([[], []]);
  });

  it('waits for a pending or running preview, so that the layer’s parameters and chart agree', async () => {
    const c = core();
    const { session, editor } = setup(photo('doc-1', null));
    await tick(0);
    c.answerAll();
    await tick(0);
    // One change still waiting for its timer, then Continue at once.
    session.setColours(5);
    const done = session.continue();
    await tick(0);
    expect(session.continuing).toBe(true);
    expect(editor.project).toBeNull();
    const run = c.of('pattern_generate');
    expect(run.map((x) => (x.args.params as QuantizeParams).max_colors)).toEqual([5]);
    const reply = chartFor({ ...PARAMS, max_colors: 5 }, '321');
    run[0].resolve(reply);
    expect(await done).toBe(true);
    const layer = editor.project!.layers[0] as ImageLayer;
    expect([layer.params.max_colors, layer.pattern]).toEqual([5, reply]);
  });

  it('asks the core again when the shown chart is not its answer for the parameters, and stays when that fails', async () => {
    const c = core();
    c.auto = true;
    const { session, router, editor } = setup(photo('doc-1', chartFor(PARAMS)));
    // The document came with a chart that fits: no preview on entry, but Continue needs the core's own.
    await tick(1000);
    expect(c.of('pattern_generate')).toHaveLength(0);
    c.fail = 'invalid request: no';
    expect(await session.continue()).toBe(false);
    expect([router.current, editor.project]).toEqual(['staging', null]);
    c.fail = null;
    expect(await session.continue()).toBe(true);
    expect(c.of('pattern_generate')).toHaveLength(2);
  });

  it('adds a layer for "add-layer", with the proposals after its own', async () => {
    const c = core();
    c.auto = true;
    const parts = newParts();
    const { editor } = parts;
    editor.loadDocument(photo('doc-base', chart(['00', '00'], [thread('310')])));
    const { session, router, analysis } = setup(photo('doc-new', null, { title: 'owl' }), 'add-layer', {}, parts);
    await tick(0);
    session.setKnots(true);
    session.setKnotSensitivity(1);
    expect(await session.continue()).toBe(true);
    expect(analysis).toHaveBeenLastCalledWith('data:image/png;base64,AA==', 240, 192);
    expect(router.current).toBe('editor');
    const layers = editor.project!.layers;
    expect(layers.map((l) => l.name)).toEqual(['fox', 'owl']);
    expect(editor.activeLayerId).toBe(layers[1].id);
    // A flat analysis image has no dark spots.
    expect(layers[1].french_knots).toEqual([]);
  });

  it('re-quantises a layer on a copy of its document: Cancel leaves the layer as it was', async () => {
    const c = core();
    c.auto = true;
    const parts = newParts();
    const { editor } = parts;
    const base = chart(['0011', '0011', '2222'], [thread('310'), thread('321'), thread('666')]);
    const opened = photo('doc-base', base, {
      params: { ...PARAMS, width: 4, height: 3, max_colors: 3 },
      source_width: 2000,
      source_height: 1600,
      on_disk_path: '/p/fox.cvstudio',
    });
    c.hold(opened);
    editor.loadDocument(opened);
    const id = editor.activeLayerId!;
    editor.paintMode = 'paint';
    editor.paintColorCode = 'dmc:666';
    editor.paintCell(0, 0);
    const before = editor.project!.layers[0];
    const copy = (await editor.stageLayerCopy(id))!;
    expect(c.calls.map((x) => [x.cmd, x.args])).toEqual([['document_copy', { doc_id: 'doc-base' }]]);
    expect(copy).toMatchObject({
      title: 'fox',
      fabric_count: 14,
      pattern: base,
      params: { width: 4, height: 3, max_colors: 3 },
      source_width: 2000,
      source_height: 1600,
      on_disk_path: null,
    });
    expect(copy.id).not.toBe('doc-base');

    const { session, router } = setup(copy, { kind: 'replace-layer', layerId: id }, {}, parts);
    await tick(500);
    // The layer's chart is up to date with its settings: nothing to generate on entry.
    expect(c.of('pattern_generate')).toEqual([]);
    expect(session.preview).toBe(base);
    session.setColours(2);
    await tick(250);
    expect(c.of('pattern_generate').map((x) => x.args.doc_id)).toEqual([copy.id]);
    session.cancel();
    expect(router.current).toBe('editor');
    expect(editor.project!.layers[0]).toBe(before);
  });

  it('re-quantising a layer: Continue without a change hands over its own chart, not a new one', async () => {
    const c = core();
    c.auto = true;
    const parts = newParts();
    const { editor } = parts;
    // A thread changed on the chart: a new generation would not give this chart back.
    const base = chart(['0011', '0011', '2222'], [thread('310'), thread('B5200'), thread('666')]);
    const opened = photo('doc-base', base, { params: { ...PARAMS, width: 4, height: 3, max_colors: 3 } });
    c.hold(opened);
    editor.loadDocument(opened);
    const id = editor.activeLayerId!;
    const copy = (await editor.stageLayerCopy(id))!;
    const { session } = setup(copy, { kind: 'replace-layer', layerId: id }, {}, parts);
    await tick(500);
    expect(await session.continue()).toBe(true);
    expect(c.of('pattern_generate')).toEqual([]);
    const layer = editor.project!.layers[0] as ImageLayer;
    expect([layer.backend_doc_id, layer.pattern, layer.params.max_colors]).toEqual([copy.id, base, 3]);

    // Settings changed on the layer and not yet applied: its chart is not their answer, and
    // Continue asks the core for it.
    editor.patchLayerParams(id, { max_colors: 2 });
    c.hold({ ...copy, pattern: base });
    const again = (await editor.stageLayerCopy(id))!;
    const next = setup(again, { kind: 'replace-layer', layerId: id }, {}, parts);
    await tick(500);
    expect(c.of('pattern_generate')).toEqual([]);
    expect(await next.session.continue()).toBe(true);
    expect(c.of('pattern_generate').map((x) => [x.args.doc_id, (x.args.params as QuantizeParams).max_colors])).toEqual([
      [again.id, 2],
    ]);
  });

  it('re-quantises a layer on a copy: Continue gives it the copy and its chart and turns its edits with the picture', async () => {
    const c = core();
    c.auto = true;
    const parts = newParts();
    const { editor } = parts;
    const base = chart(['0011', '0011', '2222'], [thread('310'), thread('321'), thread('666')]);
    const opened = photo('doc-base', base, { params: { ...PARAMS, width: 4, height: 3 } });
    c.hold(opened);
    editor.loadDocument(opened);
    const id = editor.activeLayerId!;
    editor.updateLayer(id, (l) => ({
      ...l,
      pixel_edits: { '3,0': '666' },
      backstitches: [{ a: [0, 0], b: [1, 0], color_code: '310' }],
      french_knots: [{ x: 4, y: 3, color_code: '310' }],
    }));
    const copy = (await editor.stageLayerCopy(id))!;
    const { session } = setup(copy, { kind: 'replace-layer', layerId: id }, {}, parts);
    await tick(0);
    for (const op of ['rotate_cw', 'flip_h'] as TransformOp[]) {
      const turning = session.transform(op);
      await tick(0);
      const call = c.calls.find((x) => x.cmd === 'image_transform')!;
      c.calls.splice(c.calls.indexOf(call), 1);
      call.resolve({ ...copy, params: { ...PARAMS } });
      await turning;
    }
    await tick(50);
    expect(await session.continue()).toBe(true);
    const layer = editor.project!.layers[0] as ImageLayer;
    expect(layer.backend_doc_id).toBe(copy.id);
    expect([layer.params.width, layer.params.height, layer.pattern?.width, layer.pattern?.height]).toEqual([
      3, 4, 3, 4,
    ]);
    // rotate_cw then flip_h of a 4 × 3 grid: cell (3, 0) → (2, 3) → (0, 3); vertex (4, 3) → (0, 4) → (3, 4).
    expect(layer.pixel_edits).toEqual({ '0,3': '666' });
    expect(layer.backstitches).toEqual([{ a: [0, 0], b: [0, 1], color_code: '310' }]);
    expect(layer.french_knots).toEqual([{ x: 3, y: 4, color_code: '310' }]);
    expect(editor.isLayerStale(id)).toBe(false);
  });

  it('Cancel goes back to the welcome screen only for a new project', () => {
    installBridge();
    for (const [intent, screen] of [
      ['new-project', 'welcome'],
      ['add-layer', 'editor'],
      [{ kind: 'replace-layer', layerId: 'l' }, 'editor'],
    ] as const) {
      const parts = newParts();
      const { editor } = parts;
      editor.loadDocument(photo('doc-base', null));
      const project = editor.project;
      const { session, router } = setup(photo('doc-1', null), intent, {}, parts);
      session.cancel();
      expect([router.current, router.stagingDoc, session.preview], JSON.stringify(intent)).toEqual([
        screen,
        null,
        null,
      ]);
      expect(editor.project).toBe(project);
    }
  });

  it('drops a preview still pending when the screen closes', async () => {
    const c = core();
    c.auto = true;
    const { session } = setup(photo('doc-1', chartFor(PARAMS)));
    session.setColours(7);
    session.cancel();
    await tick(1000);
    expect(c.calls).toHaveLength(0);
  });
});
