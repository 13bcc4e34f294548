// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EditorProject, ImageLayer, PatternDto, SymbolLayer, TextLayer } from '../src/lib/ipc/types';
import { CHART_SYMBOLS } from '../src/lib/chartSymbols';
import { COACHMARK_KEY, EXHAUSTED_MESSAGE, type EditorStore, createEditorStore } from '../src/lib/stores/editor.svelte';
import { installBridge, removeBridge } from './fakeBridge';
import { blank, chart, doc, image, project, rowsOf, symbol, text, thread } from './model/fixtures';

const stores: EditorStore[] = [];
/** The calls a test made, less the store's own lookups of catalogues and equivalents. */
const edits = (calls: unknown[][]) =>
  calls.filter(([cmd]) => cmd !== 'palette_for_brand' && cmd !== 'thread_equivalents');
function makeStore(storage: Record<string, string> | null = {}) {
  const s = createEditorStore({
    root: () => null,
    storage: () =>
      storage && {
        getItem: (k) => storage[k] ?? null,
        setItem: (k, v) => {
          storage[k] = v;
        },
      },
  });
  stores.push(s);
  return s;
}

afterEach(async () => {
  for (const s of stores.splice(0)) s.destroy();
  // Calls still on their way (a catalogue asked for by a store) reach this test's bridge, not the next.
  await new Promise((r) => setTimeout(r, 10));
  removeBridge();
  vi.restoreAllMocks();
});

const two = chart(
  ['0011', '0011', '2222'],
  [thread('310', '■', [0, 0, 0]), thread('321', '●', [200, 0, 0]), thread('666', '▲', [220, 0, 0])],
);

function loaded(p: EditorProject) {
  const s = makeStore();
  s.loadProject(p);
  return s;
}

/** A reply that the test settles itself. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('editor store: projects and naming', () => {
  it('loads a document without a chart at the size of its parameters, out of date', () => {
    const s = makeStore();
    s.loadDocument(doc('doc-1', null, { title: '' }));
    expect(s.project?.canvas).toEqual({ width: 120, height: 96 });
    expect(s.project?.layers.map((l) => [l.kind, l.name])).toEqual([['image', 'Background']]);
    expect([s.stale, s.staleLayerIds.length, s.activeLayerId]).toEqual([true, 1, s.project?.layers[0].id]);
    expect(s.doc).toMatchObject({ id: 'doc-1', params: { width: 120 }, on_disk_path: null });
  });

  it('names new layers by the rules', () => {
    const s = makeStore();
    s.loadDocument(doc('doc-1', two));
    s.addBlankLayer();
    s.addBlankLayer();
    s.addTextLayer({ content: 'Happy\nBirthday' });
    s.addSymbolLayer({ symbol_id: 'heart_small' });
    s.addLayerFromDoc(doc('doc-2', null, { title: '' }));
    expect(s.project?.layers.map((l) => l.name)).toEqual([
      'fox',
      'Paint 1',
      'Paint 2',
      'Happy',
      'heart_small',
      'Image 6',
    ]);
    const t = s.project!.layers[3] as TextLayer;
    expect([t.offset_x, t.offset_y, t.font, t.size, t.weight, 'align' in t]).toEqual([
      1,
      0,
      'sans-serif',
      8,
      '700',
      false,
    ]);
    expect(s.activeLayerId).toBe(s.project!.layers[5].id);
    expect(new Set(s.project!.layers.map((l) => l.id)).size).toBe(6);
    expect(s.addLayerByKind('image')).toBeNull();
  });

  it('colours a new text or motif layer with the darkest thread (the first of equals), "310" without a chart', () => {
    // The cream ground is the most stitched thread: a layer in it would not show.
    const ground = thread('ecru', '', [240, 234, 218]);
    const s = loaded(
      project([
        image(
          'a',
          chart(['0122', '2222'], [thread('815', '', [120, 20, 30]), thread('3371', '', [30, 20, 10]), ground]),
        ),
      ]),
    );
    expect((s.addTextLayer() as TextLayer).color_code).toBe('3371');
    expect((s.addSymbolLayer({ symbol_id: 'plus' }) as SymbolLayer).color_code).toBe('3371');
    const tie = loaded(
      project([image('a', chart(['01'], [thread('310', '', [0, 0, 0]), thread('939', '', [0, 0, 0])]))]),
    );
    expect((tie.addTextLayer() as TextLayer).color_code).toBe('310');
    const empty = loaded(project([blank('b')]));
    expect((empty.addTextLayer() as TextLayer).color_code).toBe('310');
  });

  it('reorders with clamping, removes with the top layer becoming active, ignores unknown ids', () => {
    const s = loaded(project([blank('a'), blank('b'), blank('c')]));
    s.reorderLayer('c', -5);
    expect(s.project!.layers.map((l) => l.id)).toEqual(['c', 'a', 'b']);
    s.reorderLayer('c', 99);
    expect(s.project!.layers.map((l) => l.id)).toEqual(['a', 'b', 'c']);
    s.selectLayer('b');
    s.removeLayer('a');
    expect(s.activeLayerId).toBe('b');
    s.removeLayer('b');
    expect(s.activeLayerId).toBe('c');
    const before = s.project;
    s.selectLayer('nope');
    s.removeLayer('nope');
    s.setLayerName('nope', 'x');
    expect([s.project, s.activeLayerId]).toEqual([before, 'c']);
  });

  it('replaces the project and the changed layer records, keeping the others', () => {
    const s = loaded(project([image('a', two), blank('b')]));
    const [a, b] = s.project!.layers;
    const before = s.project;
    s.setLayerOffset('b', 2, -1);
    expect(s.project).not.toBe(before);
    expect(s.project!.layers[0]).toBe(a);
    expect(s.project!.layers[1]).not.toBe(b);
    expect(b.offset_x).toBe(0);
  });

  it('clamps the zoom, and loading resets zoom, tools and selection', () => {
    const s = loaded(project([image('a', two)]));
    s.zoom = 1000;
    expect(s.zoom).toBe(800);
    s.zoom = 10;
    expect(s.zoom).toBe(25);
    s.paintMode = 'paint';
    s.selectedThread = 'dmc:310';
    s.loadProject(project([blank('b')]));
    expect([s.zoom, s.paintMode, s.selectedThread, s.activeLayerId]).toEqual([100, null, null, 'b']);
  });

  it('raises the two-layer hint once, unless dismissed or without storage', () => {
    const storage: Record<string, string> = {};
    const s = makeStore(storage);
    s.loadDocument(doc('doc-1', two));
    s.addLayerFromDoc(doc('doc-2', two));
    expect(s.multiLayerCoachmark).toBe(true);
    s.dismissMultilayerCoachmark();
    expect([s.multiLayerCoachmark, storage[COACHMARK_KEY]]).toEqual([false, '1']);
    const again = makeStore(storage);
    again.loadDocument(doc('doc-1', two));
    again.addLayerFromDoc(doc('doc-2', two));
    expect(again.multiLayerCoachmark).toBe(false);
    const none = makeStore(null);
    none.loadDocument(doc('doc-1', two));
    none.addLayerFromDoc(doc('doc-2', two));
    expect(none.multiLayerCoachmark).toBe(false);
  });
});

describe('editor store: paint, backstitch and knots', () => {
  it('erases to a hole once, and paints only where the edit differs', () => {
    const s = loaded(project([image('a', two)]));
    s.paintMode = 'erase';
    s.paintCell(1, 0);
    expect(s.project!.layers[0].pixel_edits).toEqual({ '1,0': null });
    const after = s.project;
    s.paintCell(1, 0);
    expect(s.project).toBe(after);
    s.paintMode = 'paint';
    s.paintCell(0, 0);
    expect(s.project).toBe(after);
    s.paintColorCode = 'dmc:321';
    s.paintCell(1, 0);
    s.paintCell(9, 0);
    expect(s.project!.layers[0].pixel_edits).toEqual({ '1,0': '321' });
    expect(rowsOf(s.pattern!)[0]).toBe('310 321 321 321');
  });

  it('paints a line of cells in layer coordinates, inside the layer only', () => {
    const s = loaded(project([blank('b', { offset_x: 1, offset_y: 1 })], { canvas: { width: 8, height: 8 } }));
    s.paintMode = 'paint';
    s.paintColorCode = 'dmc:310';
    s.paintLine(1, 1, 6, 3);
    expect(Object.keys(s.project!.layers[0].pixel_edits)).toEqual(['0,0', '1,0', '2,1', '3,1', '4,2', '5,2']);
    s.paintLine(0, 0, 0, 5);
    s.paintLine(Number.NaN, 0, 3, 3);
    expect(Object.keys(s.project!.layers[0].pixel_edits)).toHaveLength(6);
    s.paintLine(3.5, 5.2, 3.9, 5.9);
    expect(Object.keys(s.project!.layers[0].pixel_edits)).toHaveLength(7);
  });

  it('writes another brand thread prefixed in a layer and reads it back as that thread', () => {
    const anchor = chart(['0'], [thread('403', '■', [5, 5, 5])], 'anchor');
    const s = loaded(project([image('dmc', two), image('anchor', anchor, { offset_x: 3 }), blank('b')]));
    s.selectLayer('b');
    s.paintMode = 'paint';
    s.paintColorCode = 'anchor:403';
    s.paintCell(0, 2);
    expect(s.project!.layers[2].pixel_edits).toEqual({ '0,2': 'Anchor 403' });
    expect(s.threadOf('anchor:403')?.stitch_count).toBe(2);
    expect(s.threadOf('dmc:403')).toBeUndefined();
  });

  it('adds backstitches and toggles knots on local vertices', () => {
    const s = loaded(project([blank('b', { offset_x: 2, offset_y: 1 })]));
    s.addBackstitchSegment([2, 1], [2, 1], 'dmc:310');
    s.addBackstitchSegment([2, 1], [4, 3], 'dmc:310');
    s.toggleKnotAtVertex(3, 1, 'dmc:310');
    s.toggleKnotAtVertex(3, 1, 'dmc:321');
    s.toggleKnotAtVertex(3, 2, 'dmc:321');
    const l = s.project!.layers[0];
    expect(l.backstitches).toEqual([{ a: [0, 0], b: [2, 2], color_code: '310' }]);
    expect(l.french_knots).toEqual([{ x: 1, y: 1, color_code: '321' }]);
    expect(s.composedBackstitches[0]).toMatchObject({ layer_id: 'b', a: [2, 1], b: [4, 3] });
    expect(s.masterVertexToLocal(5, 5)).toEqual({ lx: 3, ly: 4 });
    s.removeBackstitchAt('b', 3);
    s.removeKnotAt('b', 0);
    expect([s.project!.layers[0].backstitches.length, s.project!.layers[0].french_knots.length]).toEqual([1, 0]);
  });

  it('refuses a stroke, backstitch or knot past the project limit in the core words, and keeps what adds nothing', () => {
    // 999,998 backstitches in one layer, a paint edit and a knot in another: a million in all.
    const segment = { a: [0, 0] as [number, number], b: [1, 1] as [number, number], color_code: '310' };
    const full = blank('full', { backstitches: Array.from({ length: 999_998 }, () => segment) });
    const b = blank('b', { pixel_edits: { '0,0': '310' }, french_knots: [{ x: 2, y: 2, color_code: '310' }] });
    const s = loaded(project([full, b], { canvas: { width: 8, height: 8 } }));
    const before = s.project!.layers[1];
    const refused = 'a project holds at most 1000000 paint edits, backstitches and French knots; this one has 1000001';
    s.paintMode = 'paint';
    s.paintColorCode = 'dmc:321';
    const attempts: [string, () => void][] = [
      ['a stroke onto a new cell', () => s.paintLine(0, 0, 1, 0)],
      ['a backstitch', () => s.addBackstitchSegment([3, 3], [4, 4], 'dmc:310')],
      ['a knot on a vertex without one', () => s.toggleKnotAtVertex(5, 5, 'dmc:310')],
      [
        'an erase of a cell without an edit',
        () => {
          s.paintMode = 'erase';
          s.paintCell(6, 6);
          s.paintMode = 'paint';
        },
      ],
    ];
    for (const [what, attempt] of attempts) {
      s.statusToast = '';
      attempt();
      expect([what, s.statusToast]).toEqual([what, refused]);
      expect(s.project!.layers[1]).toBe(before);
    }
    // What adds nothing is still done, and says nothing.
    s.statusToast = '';
    s.addBackstitchSegment([3, 3], [3, 3], 'dmc:310');
    s.paintCell(0, 0);
    expect(s.project!.layers[1].pixel_edits).toEqual({ '0,0': '321' });
    s.toggleKnotAtVertex(2, 2, 'dmc:310');
    expect(s.project!.layers[1].french_knots).toEqual([]);
    expect(s.statusToast).toBe('');
    // The knot taken off made room for one more.
    s.toggleKnotAtVertex(5, 5, 'dmc:310');
    expect(s.project!.layers[1].french_knots).toEqual([{ x: 5, y: 5, color_code: '310' }]);
    s.addBackstitchSegment([3, 3], [4, 4], 'dmc:310');
    expect(s.statusToast).toBe(refused);
  });
});

describe('editor store: chart brand and symbols', () => {
  const cells = (n: number) => chart([Array(n).fill('0').join('')], [thread('1')]);
  it.each([
    [300, 300, 'dmc'],
    [300, 301, 'anchor'],
  ])('DMC %i against Anchor %i stitches gives %s, and the project follows', (d, a, brand) => {
    const s = loaded(
      project([image('d', cells(d)), image('a', { ...cells(a), brand: 'anchor' })], {
        canvas: { width: 400, height: 1 },
      }),
    );
    expect([s.pattern?.brand, s.project?.brand]).toEqual([brand, brand]);
  });

  it('keeps a text layer on its thread when the chart brand changes', () => {
    const anchor = { ...chart(['0000'], [thread('1')]), brand: 'anchor' as const };
    const s = loaded(project([image('d', two), image('a', anchor, { visible: false }), text('t', 'A', '310')]));
    s.setLayerVisible('a', true);
    s.setLayerVisible('d', false);
    expect(s.project?.brand).toBe('anchor');
    expect((s.project!.layers[2] as TextLayer).color_code).toBe('DMC 310');
    s.setLayerVisible('d', true);
    expect([s.project?.brand, (s.project!.layers[2] as TextLayer).color_code]).toEqual(['dmc', '310']);
  });

  it('keeps an image layer edits on their threads when its chart is made in another brand', () => {
    const s = loaded(project([image('a', two, { pixel_edits: { '0,0': '321', '1,0': 'Anchor 403' } })]));
    s.setLayerPattern('a', chart(['0000', '0000', '0000'], [thread('403')], 'anchor'));
    expect(s.project!.layers[0].pixel_edits).toEqual({ '0,0': 'DMC 321', '1,0': '403' });
    expect(s.threadOf('dmc:321')?.stitch_count).toBe(1);
  });

  it('warns that the symbols ran out once per page, whatever happens later', () => {
    const many = CHART_SYMBOLS.map((_, i) => thread(`c${i}`, ''));
    const full = chart(
      [
        many
          .map((_, i) => String(i % 10))
          .join('')
          .slice(0, 10),
      ],
      many.concat([thread('x', '')]),
    );
    const s = loaded(project([image('a', full)], { canvas: { width: 10, height: 1 } }));
    flushSync();
    expect(s.statusToast).toBe(EXHAUSTED_MESSAGE);
    s.statusToast = 'Saved';
    s.loadProject(project([image('b', full)], { canvas: { width: 10, height: 1 } }));
    flushSync();
    expect(s.statusToast).toBe('Saved');
  });

  it('keeps the highlight and selection on their thread when the palette moves', () => {
    const s = loaded(project([image('a', two), blank('b')]));
    s.highlightThread = 'dmc:666';
    expect(s.highlightIdx).toBe(2);
    s.reorderLayer('b', 0);
    s.updateLayer('a', (l) => ({ ...l, pattern: chart(['2211'], [thread('321'), thread('310'), thread('666')]) }));
    expect(s.highlightIdx).toBe(2);
    s.updateLayer('a', (l) => ({ ...l, pattern: chart(['0'], [thread('666')]) }));
    expect(s.highlightIdx).toBe(0);
  });
});

describe('editor store: thread edits from the legend', () => {
  it('recolours an image owner in the core; edits made meanwhile survive and every layer follows', async () => {
    const reply = deferred<PatternDto>();
    const bridge = installBridge((cmd) => (cmd === 'pattern_recolor' ? reply.promise : null));
    // The blank layer lies below the image, so the image owns "321".
    const s = loaded(project([blank('b', { pixel_edits: { '0,0': '321' } }), image('a', two)]));
    s.selectLayer('b');
    const done = s.recolorMasterCode('dmc:321', '498');
    expect(s.activeLayerId).toBe('a');
    await vi.waitFor(() =>
      expect(bridge.calls).toEqual([
        ['pattern_recolor', { args: { doc_id: 'doc-a', from_code: '321', to_code: '498' } }],
      ]),
    );
    s.selectLayer('b');
    s.paintMode = 'paint';
    s.paintColorCode = 'dmc:666';
    s.paintCell(1, 1);
    reply.resolve(chart(['0011', '0011', '2222'], [thread('310'), thread('498'), thread('666')]));
    expect(await done).toBe(true);
    expect(s.project!.layers[0].pixel_edits).toEqual({ '0,0': '498', '1,1': '666' });
    expect(s.pattern!.palette.map((t) => t.code)).toEqual(['498', '666', '310']);
  });

  it('recolours text and blank owners and the image chart below that holds the thread, and reports a thread nobody owns', async () => {
    const bridge = installBridge((cmd, a) => {
      const { from_code, to_code } = (a as { args: { from_code: string; to_code: string } }).args;
      return { ...two, palette: two.palette.map((t) => (t.code === from_code ? { ...t, code: to_code } : t)) };
    });
    const s = loaded(
      project([
        image('a', two),
        text('t', 'A', '321', {
          pixel_edits: { '0,0': '321' },
          backstitches: [{ a: [0, 0], b: [1, 0], color_code: '321' }],
        }),
        blank('b', { pixel_edits: { '0,0': '666' }, french_knots: [{ x: 0, y: 0, color_code: '666' }] }),
      ]),
    );
    expect(await s.recolorMasterCode('dmc:321', '498')).toBe(true);
    const t = s.project!.layers[1] as TextLayer;
    expect([t.color_code, t.pixel_edits['0,0'], t.backstitches[0].color_code]).toEqual(['498', '498', '498']);
    expect(s.threadOf('dmc:321')).toBeUndefined();
    expect(await s.recolorMasterCode('dmc:666', '699')).toBe(true);
    expect([s.project!.layers[2].pixel_edits['0,0'], s.project!.layers[2].french_knots[0].color_code]).toEqual([
      '699',
      '699',
    ]);
    expect(s.activeLayerId).toBe('b');
    expect(await s.recolorMasterCode('dmc:9999', '1')).toBe(false);
    expect(edits(bridge.calls).map(([, a]) => (a as { args: object }).args)).toEqual([
      { doc_id: 'doc-a', from_code: '321', to_code: '498' },
      { doc_id: 'doc-a', from_code: '666', to_code: '699' },
    ]);
  });

  const blancChart = (code: string) =>
    chart(['0011', '0011', '1111'], [thread('815', '■', [120, 20, 30]), thread(code, '●', [252, 251, 248])]);

  it('recolours a thread in every layer that holds it, hidden ones too, as one change', async () => {
    const replies = [deferred<PatternDto>(), deferred<PatternDto>()];
    const bridge = installBridge((cmd) =>
      cmd === 'pattern_recolor'
        ? replies[bridge.calls.filter(([c]) => c === 'pattern_recolor').length - 1].promise
        : null,
    );
    // A hidden picture below, the heart, a blanc text on top and a paint layer in blanc.
    const s = loaded(
      project([
        image('hidden', blancChart('blanc'), { visible: false }),
        image('heart', blancChart('blanc')),
        text('t', 'Hi', 'blanc'),
        blank('p', { pixel_edits: { '3,2': 'blanc' }, backstitches: [{ a: [0, 0], b: [1, 1], color_code: 'blanc' }] }),
      ]),
    );
    const before = s.project;
    const done = s.recolorMasterCode('dmc:blanc', 'ecru');
    await vi.waitFor(() => expect(bridge.calls.length).toBe(1));
    replies[0].resolve(blancChart('ecru'));
    await vi.waitFor(() => expect(bridge.calls.length).toBe(2));
    // Nothing shows until every chart has answered.
    expect(s.project).toBe(before);
    replies[1].resolve(blancChart('ecru'));
    expect(await done).toBe(true);
    expect(bridge.calls.map(([, a]) => (a as { args: object }).args)).toEqual([
      { doc_id: 'doc-hidden', from_code: 'blanc', to_code: 'ecru' },
      { doc_id: 'doc-heart', from_code: 'blanc', to_code: 'ecru' },
    ]);
    const [hidden, heart, t, p] = s.project!.layers as [
      ImageLayer,
      ImageLayer,
      TextLayer,
      EditorProject['layers'][number],
    ];
    expect([
      hidden.pattern?.palette[1].code,
      heart.pattern?.palette[1].code,
      t.color_code,
      p.pixel_edits['3,2'],
      p.backstitches[0].color_code,
    ]).toEqual(['ecru', 'ecru', 'ecru', 'ecru', 'ecru']);
    expect(s.threadOf('dmc:blanc')).toBeUndefined();
    expect(s.threadOf('dmc:ecru')?.stitch_count).toBe(8);
  });

  it('keeps the charts already recoloured when a later call fails, changes nothing else and says so', async () => {
    let n = 0;
    installBridge((cmd) => {
      if (cmd !== 'pattern_recolor') return null;
      n += 1;
      if (n === 2) throw 'document not found: doc-heart';
      return blancChart('ecru');
    });
    const s = loaded(
      project([image('low', blancChart('blanc')), image('heart', blancChart('blanc')), text('t', 'Hi', 'blanc')]),
    );
    await expect(s.recolorMasterCode('dmc:blanc', 'ecru')).rejects.toBe('document not found: doc-heart');
    const [low, heart, t] = s.project!.layers as [ImageLayer, ImageLayer, TextLayer];
    expect([low.pattern?.palette[1].code, heart.pattern?.palette[1].code, t.color_code]).toEqual([
      'ecru',
      'blanc',
      'blanc',
    ]);
    expect(s.statusToast).toBe('Recolour failed: document not found: doc-heart');
  });

  it('recolours a thread that an image owner holds only in its edits in the interface', async () => {
    const bridge = installBridge();
    const s = loaded(project([image('a', two, { pixel_edits: { '0,0': '898' } })]));
    expect(await s.recolorMasterCode('dmc:898', '801')).toBe(true);
    expect(s.project!.layers[0].pixel_edits).toEqual({ '0,0': '801' });
    expect(await s.setSymbolMasterCode('dmc:801', '★')).toBe(false);
    expect(edits(bridge.calls)).toEqual([]);
  });

  it('changes a symbol only for an image owner', async () => {
    const bridge = installBridge(() =>
      chart(['0011', '0011', '2222'], [thread('310', '★'), thread('321', '●'), thread('666', '▲')]),
    );
    const s = loaded(
      project([image('a', two), blank('b', { backstitches: [{ a: [0, 0], b: [1, 0], color_code: '321' }] })]),
    );
    expect(await s.setSymbolMasterCode('dmc:321', '★')).toBe(false);
    expect(await s.setSymbolMasterCode('dmc:310', '★')).toBe(true);
    expect(bridge.calls).toEqual([['pattern_set_symbol', { args: { doc_id: 'doc-a', code: '310', symbol: '★' } }]]);
    expect(s.threadOf('dmc:310')?.symbol).toBe('★');
  });
});

describe('editor store: out-of-date charts, one flag per image layer', () => {
  it('marks the layer whose parameters changed, active or not, and regenerates that one', async () => {
    const reply = deferred<PatternDto>();
    const bridge = installBridge(() => reply.promise);
    const s = loaded(project([image('a', two), image('b', two)]));
    s.patchLayerParams('a', { max_colors: 8 });
    expect([s.stale, s.staleLayerIds]).toEqual([false, ['a']]);
    const done = s.generateLayer('a');
    s.selectLayer('b');
    reply.resolve(chart(['0'], [thread('blanc')]));
    expect(await done).toBe(true);
    expect(bridge.calls[0]).toEqual([
      'pattern_generate',
      { args: { doc_id: 'doc-a', params: { ...(s.project!.layers[0] as ImageLayer).params } } },
    ]);
    expect((s.project!.layers[0] as ImageLayer).pattern?.palette[0].code).toBe('blanc');
    expect((s.project!.layers[1] as ImageLayer).pattern).toBe(two);
    expect(s.staleLayerIds).toEqual([]);
  });

  it('stays out of date when the parameters changed during the generation', async () => {
    const reply = deferred<PatternDto>();
    installBridge(() => reply.promise);
    const s = loaded(project([image('a', two)]));
    s.patchParams({ max_colors: 8 });
    const done = s.generateLayer('a');
    s.patchParams({ max_colors: 9 });
    reply.resolve(two);
    await done;
    expect(s.stale).toBe(true);
  });

  it('regenerates the visible out-of-date layers, the active one first, and a failed one only after it changes or is shown again', async () => {
    let refuse = true;
    const bridge = installBridge((cmd, args) => {
      if (cmd !== 'pattern_generate') return null;
      if (refuse) throw 'image: the picture cannot be read';
      return (args as { args: { doc_id: string } }).args.doc_id === 'doc-low' ? chart(['0'], [thread('blanc')]) : two;
    });
    const s = loaded(
      project([
        image('low', null, { name: 'Heart' }),
        image('hidden', null, { visible: false }),
        image('top', two),
        blank('paint'),
      ]),
    );
    // The paint layer is active: the lower layer is still out of date, and the output waits for it.
    expect([s.stale, s.outOfDate, s.staleVisibleLayerIds, s.nextStaleLayerId]).toEqual([false, true, ['low'], 'low']);
    expect(s.awaitedChart).toEqual({ name: 'Heart', error: null });
    s.patchLayerParams('top', { max_colors: 4 });
    s.selectLayer('top');
    expect([s.staleVisibleLayerIds, s.nextStaleLayerId]).toEqual([['low', 'top'], 'top']);
    s.selectLayer('paint');
    await expect(s.generateLayer('low')).rejects.toBe('image: the picture cannot be read');
    expect(s.awaitedChart).toEqual({ name: 'Heart', error: 'image: the picture cannot be read' });
    expect([s.outOfDate, s.nextStaleLayerId]).toEqual([true, 'top']);
    // Hidden and shown again: tried again, and waited for again.
    s.setLayerVisible('low', false);
    expect([s.staleVisibleLayerIds, s.awaitedChart]).toEqual([['top'], null]);
    s.setLayerVisible('low', true);
    expect([s.nextStaleLayerId, s.awaitedChart]).toEqual(['low', { name: 'Heart', error: null }]);
    await expect(s.generateLayer('low')).rejects.toBeDefined();
    expect(s.nextStaleLayerId).toBe('top');
    // Its next change: due again; this time the chart comes, and nothing is awaited any more.
    s.patchLayerParams('low', { max_colors: 6 });
    expect(s.nextStaleLayerId).toBe('low');
    refuse = false;
    expect(await s.generateLayer('low')).toBe(true);
    expect([s.awaitedChart, s.staleVisibleLayerIds]).toEqual([null, ['top']]);
    expect([...s.codeToLayerOwner.values()]).toContain('low');
    expect(bridge.calls.filter(([c]) => c === 'pattern_generate')).toHaveLength(3);
  });

  it('remembers the file a project was opened from or saved to, and forgets it with another project', async () => {
    installBridge((cmd, args) => {
      if (cmd === 'project_open')
        return { title: 'Rose', author: null, fabric_count: 14, brand: 'dmc', canvas: [4, 3], layers: [] };
      if (cmd === 'project_save') return (args as { args: { path: string } }).args.path;
      return null;
    });
    const s = makeStore();
    await s.openProject('/home/me/rose.cvstudio');
    expect(s.filePath).toBe('/home/me/rose.cvstudio');
    await s.saveProject('/home/me/copy.cvstudio');
    expect(s.filePath).toBe('/home/me/copy.cvstudio');
    s.loadProject(project([image('a', two)]));
    expect(s.filePath).toBeNull();
    await s.saveProject('/tmp/a.cvstudio');
    s.clearDoc();
    expect(s.filePath).toBeNull();
  });

  it('keeps what the core told of an opened file until dismissed, and not past another project', async () => {
    const told = [
      'The chart of the layer “Sky” was damaged in the file and is being made again from its picture and settings; check the threads and symbols you had changed on it.',
    ];
    let notices: string[] | undefined = told;
    installBridge((cmd) =>
      cmd === 'project_open'
        ? { title: 'Rose', author: null, fabric_count: 14, brand: 'dmc', canvas: [4, 3], layers: [], notices }
        : null,
    );
    const s = makeStore();
    await s.openProject('/home/me/rose.cvstudio');
    expect(s.fileNotices).toEqual(told);
    // A status message after it does not take it away; "Got it" does.
    s.statusToast = 'Saved → /home/me/rose.cvstudio';
    expect(s.fileNotices).toEqual(told);
    s.dismissFileNotices();
    expect(s.fileNotices).toEqual([]);
    // Another project, opened from a file without notices or made otherwise, or none: nothing stays.
    const cases: Array<() => Promise<void> | void> = [
      async () => {
        notices = undefined;
        await s.openProject('/home/me/plain.cvstudio');
      },
      () => s.loadProject(project([image('a', two)])),
      () => s.clearDoc(),
    ];
    for (const replace of cases) {
      notices = told;
      await s.openProject('/home/me/rose.cvstudio');
      expect(s.fileNotices).toEqual(told);
      await replace();
      expect(s.fileNotices).toEqual([]);
    }
  });

  it('lists every chartless image layer of an opened project, not only the active one', () => {
    const s = loaded(project([image('a', null), image('b', two), blank('c')]));
    expect([s.stale, s.staleLayerIds]).toEqual([false, ['a']]);
    s.setLayerPattern('a', two);
    expect(s.staleLayerIds).toEqual([]);
  });
});

describe('editor store: colours survive reopening', () => {
  // The core's answers for the threads of these tests: a brand's catalogue, and equivalents.
  const EQUIVALENTS: Record<string, Array<{ brand: string; code: string }>> = {
    'dmc:3865': [
      { brand: 'Anchor', code: '2' },
      { brand: 'Madeira', code: '2504' },
    ],
    'dmc:310': [
      { brand: 'Anchor', code: '403' },
      { brand: 'Madeira', code: '2400' },
    ],
    'anchor:403': [
      { brand: 'DMC', code: '310' },
      { brand: 'Madeira', code: '2400' },
    ],
  };
  const core = (cmd: string, args?: Record<string, unknown>) => {
    const { brand, codes } = (args as { args: { brand: string; codes?: string[] } }).args;
    if (cmd === 'thread_equivalents')
      return codes!.map((code) => ({ code, equivalents: EQUIVALENTS[`${brand}:${code}`] ?? [] }));
    return brand === 'anchor'
      ? [{ code: '403', name: 'Black', rgb: [30, 30, 30] }]
      : [
          { code: '3865', name: 'Winter White', rgb: [250, 246, 240] },
          { code: '310', name: 'Black', rgb: [0, 0, 0] },
        ];
  };
  const asked = (calls: unknown[][]) =>
    calls
      .filter(([cmd]) => cmd === 'thread_equivalents')
      .flatMap(([, a]) => {
        const { brand, codes } = (a as { args: { brand: string; codes: string[] } }).args;
        return codes.map((c) => `${brand}:${c}`);
      })
      .sort();

  it('names threads that no chart holds from the project brand catalogue, once per brand, and asks the core for their equivalents once', async () => {
    const bridge = installBridge(core);
    const s = loaded(
      project([symbol('s', 'plus', '3865'), blank('b', { pixel_edits: { '0,0': 'Anchor 403', '1,0': '9999' } })], {
        canvas: { width: 5, height: 5 },
      }),
    );
    expect(s.threadOf('dmc:3865')?.name).toBe('Unresolved colour');
    flushSync();
    await vi.waitFor(() => expect(s.threadOf('dmc:3865')?.name).toBe('Winter White'));
    flushSync();
    await vi.waitFor(() => expect(s.threadOf('anchor:403')?.rgb).toEqual([30, 30, 30]));
    expect(s.threadOf('dmc:9999')?.name).toBe('Unresolved colour');
    flushSync();
    await vi.waitFor(() => expect(s.threadOf('dmc:3865')?.equivalents).toEqual(EQUIVALENTS['dmc:3865']));
    await vi.waitFor(() => expect(s.threadOf('anchor:403')?.equivalents).toEqual(EQUIVALENTS['anchor:403']));
    s.addBlankLayer();
    flushSync();
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.calls.filter(([cmd]) => cmd === 'palette_for_brand')).toEqual([
      ['palette_for_brand', { args: { brand: 'dmc' } }],
      ['palette_for_brand', { args: { brand: 'anchor' } }],
    ]);
    // The unresolved code is never asked; the known ones once each.
    expect(asked(bridge.calls)).toEqual(['anchor:403', 'dmc:3865']);
  });

  it('sends a painted thread with its equivalents to export and materials, waiting for them when asked before they came', async () => {
    let answer!: () => void;
    const held = new Promise<void>((r) => (answer = r));
    const bridge = installBridge((cmd, args) => {
      if (cmd === 'thread_equivalents') return held.then(() => core(cmd, args));
      if (cmd === 'export_pdf' || cmd === 'materials_calculate') return 'done';
      return core(cmd, args);
    });
    const s = loaded(
      project([image('a', two), blank('b', { pixel_edits: { '4,0': '3865' } })], { canvas: { width: 5, height: 3 } }),
    );
    flushSync();
    await vi.waitFor(() => expect(s.threadOf('dmc:3865')?.name).toBe('Winter White'));
    flushSync();
    await vi.waitFor(() => expect(asked(bridge.calls)).toEqual(['dmc:3865']));
    const exported = s.exportPdf({ doc_id: 'doc-a', path: '/tmp/x.pdf' } as never);
    const calculated = s.calculateMaterials({ doc_id: 'doc-a' } as never);
    answer();
    await Promise.all([exported, calculated]);
    for (const cmd of ['export_pdf', 'materials_calculate']) {
      const sent = bridge.calls.find(([c]) => c === cmd)![1] as {
        args: { master_pattern: { palette: Array<{ code: string; equivalents: unknown }> } };
      };
      const palette = sent.args.master_pattern.palette;
      expect(palette.find((t) => t.code === '3865')?.equivalents, cmd).toEqual(EQUIVALENTS['dmc:3865']);
      // The image layer's threads keep the equivalents of their chart.
      expect(palette.find((t) => t.code === '310')?.equivalents, cmd).toEqual(two.palette[0].equivalents);
    }
    expect(s.pattern?.palette.find((t) => t.code === '3865')?.equivalents).toEqual(EQUIVALENTS['dmc:3865']);
  });
});

describe('editor store: parameters and hints', () => {
  const small = (more: Partial<ImageLayer> = {}) =>
    loaded(project([image('a', two, { source_width: 16, source_height: 16, ...more })]));
  it('offers the pixel-art hint for a small source until dismissed or applied', () => {
    const s = small();
    expect(s.pixelArtHint).toBe(true);
    s.applyPixelArtPreset();
    expect([s.pixelArtHint, s.stale]).toEqual([false, true]);
    expect(s.params).toMatchObject({
      width: 20,
      height: 20,
      max_colors: 32,
      dither: 'none',
      cleanup_level: 0,
      resize_filter: 'nearest',
    });
    expect(small({ source_width: 300 }).pixelArtHint).toBe(false);
    // A sprite of another aspect keeps it: 16 × 8 is not squashed into 20 × 20.
    const wide = small({ source_width: 16, source_height: 8 });
    wide.applyPixelArtPreset();
    expect([wide.params?.width, wide.params?.height]).toEqual([40, 20]);
    const d = small();
    d.dismissPixelArtHint();
    expect(d.pixelArtHint).toBe(false);
  });

  it('keeps the source aspect when sizing with the lock, also at 20 and 240', () => {
    const s = loaded(project([image('a', two, { source_width: 300, source_height: 200 })]));
    s.patchSize('width', 180.4);
    expect([s.params?.width, s.params?.height]).toEqual([180, 120]);
    s.patchSize('height', 200);
    expect([s.params?.width, s.params?.height]).toEqual([240, 160]);
    s.patchSize('width', 10.4);
    expect([s.params?.width, s.params?.height]).toEqual([30, 20]);
    const portrait = loaded(project([image('a', two, { source_width: 512, source_height: 768 })]));
    portrait.patchSize('width', 240);
    expect([portrait.params?.width, portrait.params?.height]).toEqual([160, 240]);
    s.aspectLocked = false;
    s.patchSize('width', 50.5);
    expect([s.params?.width, s.params?.height]).toEqual([51, 20]);
  });

  it('takes a document into the active image layer with the doc setter', () => {
    const s = loaded(project([image('a', two), blank('b')]));
    s.selectLayer('a');
    s.doc = doc('doc-9', null, { title: 'Owl', fabric_count: 18 });
    expect(s.project).toMatchObject({ title: 'Owl', fabric_count: 18 });
    expect(s.project!.layers[0]).toMatchObject({ id: 'a', backend_doc_id: 'doc-9', pattern: null });
    s.selectLayer('b');
    expect(s.doc).toBeNull();
  });
});

describe('editor store: core records', () => {
  it('saves every layer with its kind fields', async () => {
    const bridge = installBridge((_cmd, args) => (args as { args: { path: string } }).args.path);
    const s = loaded(
      project([image('a', two), text('t', 'Hi', '310'), symbol('s', 'plus', '321', { size: 2 }), blank('b')]),
    );
    await expect(s.saveProject('/p/x.cvstudio')).resolves.toBe('/p/x.cvstudio');
    const args = (bridge.calls[0][1] as { args: { layers: Record<string, unknown>[]; canvas: number[] } }).args;
    expect(args.canvas).toEqual([4, 3]);
    expect(args.layers.map((l) => l.kind)).toEqual(['image', 'text', 'symbol', 'blank']);
    expect(args.layers[1]).toMatchObject({ content: 'Hi', align: null, color_code: '310' });
    expect(Object.keys(args.layers[3])).toEqual([
      'id',
      'name',
      'visible',
      'offset_x',
      'offset_y',
      'pixel_edits',
      'backstitches',
      'french_knots',
      'kind',
    ]);
  });

  it('exports the composed chart with prefixed foreign threads and overlays without layer ids', async () => {
    const bridge = installBridge(() => '/out.pdf');
    const anchor = chart(['0'], [thread('403', '■')], 'anchor');
    const s = loaded(
      project([image('a', two), image('b', anchor, { french_knots: [{ x: 0, y: 0, color_code: '403' }] })]),
    );
    await s.exportPdf({
      doc_id: 'doc-a',
      path: '/out.pdf',
      paper: 'a4',
      fabric_count: 14,
      overlap_stitches: 2,
      cells_per_page_x: 50,
      cells_per_page_y: 70,
    });
    const args = (bridge.calls[0][1] as { args: Record<string, unknown> }).args;
    expect((args.master_pattern as PatternDto).palette.map((t) => t.code)).toEqual(['310', '321', '666', 'Anchor 403']);
    expect(args.french_knots).toEqual([{ x: 0, y: 0, color_code: 'Anchor 403' }]);
    expect('backstitches' in args).toBe(false);
  });
});
