// @vitest-environment jsdom
// What the editor adds to the store: unsaved-change tracking and turning an image layer with its edits.
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { DocumentDto, EditorProject } from '../../src/lib/ipc/types';
import { type EditorStore, createEditorStore } from '../../src/lib/stores/editor.svelte';
import { installBridge, removeBridge } from '../fakeBridge';
import { blank, chart, doc, image, project, thread } from '../model/fixtures';

const stores: EditorStore[] = [];
function loaded(p: EditorProject, reports: boolean[] = []) {
  const s = createEditorStore({ root: () => null, storage: () => null, onUnsavedChange: (u) => reports.push(u) });
  stores.push(s);
  s.loadProject(p);
  return s;
}

afterEach(async () => {
  for (const s of stores.splice(0)) s.destroy();
  await new Promise((r) => setTimeout(r, 10));
  removeBridge();
});

const three = chart(
  ['012', '000'],
  [thread('310', '■', [0, 0, 0]), thread('321', '●', [200, 0, 0]), thread('666', '▲', [220, 0, 0])],
);

describe('unsaved changes', () => {
  it('counts edits, layer and parameter changes and recolours, not opening, regenerating or view settings', async () => {
    const bridge = installBridge((cmd) => {
      if (cmd === 'pattern_generate') return three;
      if (cmd === 'pattern_recolor')
        return chart(
          ['012', '000'],
          [thread('310', '■', [0, 0, 0]), thread('817', '●', [190, 0, 0]), thread('666', '▲', [220, 0, 0])],
        );
      if (cmd === 'project_save') return '/tmp/x.cvstudio';
      return null;
    });
    const reports: boolean[] = [];
    const s = loaded(project([image('photo', null), blank('paint')], { canvas: { width: 3, height: 2 } }), reports);
    flushSync();
    expect(s.unsaved).toBe(false);
    // The chart that opening lacked, generated for its own parameters: no change.
    await s.generateLayer('photo');
    s.zoom = 300;
    s.mode = 'grid';
    s.selectLayer('paint');
    s.highlightThread = 'dmc:310';
    flushSync();
    expect(s.unsaved).toBe(false);
    // A paint edit is.
    s.paintMode = 'paint';
    s.paintColorCode = 'dmc:310';
    s.paintCell(0, 0);
    flushSync();
    expect(s.unsaved).toBe(true);
    await s.saveProject('/tmp/x.cvstudio');
    flushSync();
    expect(s.unsaved).toBe(false);
    // Painting what is already there changes nothing.
    s.paintCell(0, 0);
    expect(s.unsaved).toBe(false);
    const changes: Array<() => unknown> = [
      () => s.setLayerVisible('paint', false),
      () => s.setLayerName('paint', 'Sky'),
      () => s.reorderLayer('paint', 0),
      () => s.patchProject({ fabric_count: 16 }),
      () => s.patchLayerParams('photo', { max_colors: 12 }),
      () => s.recolorMasterCode('dmc:321', '817'),
    ];
    for (const change of changes) {
      await s.saveProject('/tmp/x.cvstudio');
      expect(s.unsaved).toBe(false);
      await change();
      expect(s.unsaved, String(change)).toBe(true);
    }
    flushSync();
    // The page told the window each time its state changed, and only then.
    expect(reports[0]).toBe(false);
    expect(reports.every((r, i) => i === 0 || r !== reports[i - 1])).toBe(true);
    expect(reports.at(-1)).toBe(true);
    expect(bridge.calls.filter(([c]) => c === 'project_save')).toHaveLength(7);
    s.clearDoc();
    expect(s.unsaved).toBe(false);
  });

  it('keeps a change made while a save was on its way unsaved', async () => {
    let finish!: (path: string) => void;
    installBridge((cmd) => (cmd === 'project_save' ? new Promise<string>((r) => (finish = r)) : null));
    const s = loaded(project([blank('paint')], { canvas: { width: 3, height: 2 } }));
    s.setLayerName('paint', 'One');
    const saving = s.saveProject('/tmp/x.cvstudio');
    await Promise.resolve();
    s.setLayerName('paint', 'Two');
    finish('/tmp/x.cvstudio');
    await saving;
    expect(s.unsaved).toBe(true);
  });
});

describe('turning an image layer', () => {
  const turned = (d: DocumentDto) => d;

  it("turns the layer's own edits, backstitches and knots with its chart", async () => {
    // A 3 × 2 chart turned a quarter clockwise becomes 2 × 3.
    const after = chart(['00', '10', '20'], three.palette);
    const bridge = installBridge((cmd) => (cmd === 'image_transform' ? turned(doc('doc-turned', after)) : null));
    const photo = image('photo', three, {
      offset_x: 1,
      pixel_edits: { '2,0': '321', '0,1': null, 'x,y': '310' },
      backstitches: [{ a: [0, 0], b: [3, 1], color_code: '310' }],
      french_knots: [{ x: 3, y: 2, color_code: '666' }],
    });
    const s = loaded(
      project([photo, blank('paint')], { canvas: { width: 6, height: 6 }, title: 'Fox', fabric_count: 16 }),
    );
    s.selectLayer('paint');
    expect(await s.transformLayer('photo', 'rotate_cw')).toBe(true);
    expect(bridge.calls[0]).toEqual(['image_transform', { args: { doc_id: 'doc-photo', op: 'rotate_cw' } }]);
    const l = s.project!.layers[0];
    expect(l.kind === 'image' && [l.backend_doc_id, l.pattern?.width, l.pattern?.height]).toEqual(['doc-turned', 2, 3]);
    // Cell (x, y) goes to (h − 1 − y, x); vertex (x, y) to (h − y, x); a key that names no cell stays.
    expect(l.pixel_edits).toEqual({ '1,2': '321', '0,0': null, 'x,y': '310' });
    expect(l.backstitches).toEqual([{ a: [2, 0], b: [1, 3], color_code: '310' }]);
    expect(l.french_knots).toEqual([{ x: 0, y: 3, color_code: '666' }]);
    expect([l.offset_x, s.project!.title, s.project!.fabric_count, s.activeLayerId]).toEqual([1, 'Fox', 16, 'paint']);
    expect(s.unsaved).toBe(true);
  });

  it('drops the reply when the layer went meanwhile, and does nothing without a chart', async () => {
    let answer!: (d: DocumentDto) => void;
    installBridge((cmd) => (cmd === 'image_transform' ? new Promise<DocumentDto>((r) => (answer = r)) : null));
    const s = loaded(project([image('photo', three), image('bare', null)], { canvas: { width: 3, height: 2 } }));
    expect(await s.transformLayer('bare', 'flip_h')).toBe(false);
    const running = s.transformLayer('photo', 'flip_h');
    await Promise.resolve();
    s.removeLayer('photo');
    answer(doc('doc-x', three));
    expect(await running).toBe(false);
    expect(s.project!.layers.map((l) => l.id)).toEqual(['bare']);
  });
});

describe('the canvas follows a chart that covered it', () => {
  // A 4 × 2 chart covering a 4 × 2 canvas; the turned and the resized charts are of another size.
  const wide = chart(['0120', '0000'], three.palette);
  const tall = chart(['00', '10', '20', '00'], three.palette);
  const small = chart(['01'], three.palette);
  const canvas = { width: 4, height: 2 };

  it('after a quarter turn, a regeneration at another size and a re-quantised layer; other layers keep their offsets', async () => {
    installBridge((cmd) =>
      cmd === 'image_transform' ? doc('doc-turned', tall) : cmd === 'pattern_generate' ? small : null,
    );
    const s = loaded(project([image('photo', wide), blank('paint', { offset_x: 1 })], { canvas }));
    expect(await s.transformLayer('photo', 'rotate_cw')).toBe(true);
    expect(s.project!.canvas).toEqual({ width: 2, height: 4 });
    expect([s.pattern?.width, s.pattern?.height, s.pattern?.palette.reduce((n, t) => n + t.stitch_count, 0)]).toEqual([
      2, 4, 8,
    ]);
    expect(s.project!.layers[1].offset_x).toBe(1);
    s.patchLayerParams('photo', { width: 2, height: 1 });
    await s.generateLayer('photo');
    expect(s.project!.canvas).toEqual({ width: 2, height: 1 });
    s.replaceLayerDoc('photo', doc('doc-again', wide));
    expect(s.project!.canvas).toEqual(canvas);
  });

  it('stays for a layer that did not cover it: moved, smaller than the canvas, or without a chart', async () => {
    installBridge((cmd) => (cmd === 'image_transform' ? doc('doc-turned', tall) : null));
    const moved = loaded(project([image('photo', wide, { offset_y: 1 })], { canvas }));
    await moved.transformLayer('photo', 'rotate_cw');
    const inside = loaded(project([image('photo', wide)], { canvas: { width: 6, height: 6 } }));
    await inside.transformLayer('photo', 'rotate_cw');
    const bare = loaded(project([image('photo', null)], { canvas }));
    bare.setLayerPattern('photo', tall);
    expect([moved.project!.canvas, inside.project!.canvas, bare.project!.canvas]).toEqual([
      canvas,
      { width: 6, height: 6 },
      canvas,
    ]);
  });
});

describe('painting on a layer of many edits', () => {
  const rows = 40;
  const many = () => {
    const out: Record<string, string | null> = {};
    for (let i = 0; i < rows * 50; i++) out[`${i % 50},${Math.floor(i / 50)}`] = ['310', '321'][i % 2];
    return out;
  };
  const painted = (s: EditorStore) => s.project!.layers.find((l) => l.id === 'paint')!;
  /** The saved text of the layer's edits in the last save the bridge was given. */
  const savedEdits = (bridge: { calls: unknown[][] }) => {
    const [, args] = bridge.calls.filter(([c]) => c === 'project_save').at(-1)!;
    const { layers } = (args as { args: { layers: Array<{ id: string; pixel_edits: unknown }> } }).args;
    return JSON.stringify(layers.find((l) => l.id === 'paint')!.pixel_edits);
  };
  const start = (reply: (cmd: string, args?: Record<string, unknown>) => unknown) => {
    const bridge = installBridge(reply);
    const s = loaded(project([blank('paint', { pixel_edits: many() })], { canvas: { width: 50, height: rows } }));
    s.selectLayer('paint');
    s.paintMode = 'paint';
    s.paintColorCode = 'dmc:310';
    return { bridge, s };
  };

  it('changes the layer record rather than copying its edits, and composes and saves what they hold', async () => {
    const { bridge, s } = start((cmd) => (cmd === 'project_save' ? '/tmp/x.cvstudio' : null));
    void s.pattern;
    const before = painted(s);
    const edits = before.pixel_edits;
    const want: Record<string, string | null> = { ...edits, '1,0': '310', '2,0': '310', '3,0': '310' };
    s.paintLine(1, 0, 3, 0);
    s.paintMode = 'erase';
    s.paintCell(5, 5);
    want['5,5'] = null;
    const after = painted(s);
    expect(after).not.toBe(before);
    expect(after.pixel_edits).toBe(edits);
    const plain = loaded(
      project([blank('paint', { pixel_edits: { ...want } })], { canvas: { width: 50, height: rows } }),
    );
    expect(s.pattern).toEqual(plain.pattern);
    await s.saveProject('/tmp/x.cvstudio');
    expect(savedEdits(bridge)).toBe(JSON.stringify(want));
  });

  it('leaves the edits a save is writing as they were, and paints the stroke made meanwhile', async () => {
    let finish!: (path: string) => void;
    let text = '';
    const { bridge, s } = start((cmd, args) => {
      if (cmd !== 'project_save') return null;
      return new Promise<string>((r) => {
        finish = (path) => {
          // Read as the sliced writer would: after the page has had its turns.
          text = savedEdits({ calls: [[cmd, args]] });
          r(path);
        };
      });
    });
    void s.pattern;
    const edits = painted(s).pixel_edits;
    const saved = JSON.stringify(edits);
    const saving = s.saveProject('/tmp/x.cvstudio');
    await Promise.resolve();
    s.paintLine(0, 1, 4, 1);
    // Painted on in place, not copied, while the save still reads the edits as they were.
    const during = painted(s).pixel_edits;
    expect(during).toBe(edits);
    finish('/tmp/x.cvstudio');
    await saving;
    expect(text).toBe(saved);
    // The stroke is kept, and after the save the layer is painted on in place again.
    s.paintColorCode = 'dmc:321';
    s.paintCell(9, 9);
    expect(painted(s).pixel_edits).toBe(during);
    const want = { ...JSON.parse(saved), '0,1': '310', '1,1': '310', '2,1': '310', '3,1': '310', '4,1': '310' };
    want['9,9'] = '321';
    const again = s.saveProject('/tmp/x.cvstudio');
    await Promise.resolve();
    finish('/tmp/x.cvstudio');
    await again;
    expect(text).toBe(JSON.stringify(want));
    expect(bridge.calls.filter(([c]) => c === 'project_save')).toHaveLength(2);
    const plain = loaded(project([blank('paint', { pixel_edits: want })], { canvas: { width: 50, height: rows } }));
    expect(s.pattern).toEqual(plain.pattern);
  });

  it('paints one of two layers that share a record of edits without changing the other', () => {
    const shared = many();
    installBridge(() => null);
    const s = loaded(
      project([blank('other', { pixel_edits: shared }), blank('paint', { pixel_edits: shared })], {
        canvas: { width: 50, height: rows },
      }),
    );
    s.selectLayer('paint');
    s.paintMode = 'erase';
    s.paintCell(0, 0);
    const [other, paint] = s.project!.layers;
    expect(paint.pixel_edits['0,0']).toBeNull();
    expect(other.pixel_edits['0,0']).toBe('310');
  });
});
