// The rules the editor store's operations apply, tested without the store.
import { describe, expect, it } from 'vitest';
import type { EditorLayer } from '../../src/lib/ipc/types';
import { patchedProject, underChartBrand } from '../../src/lib/model/brand';
import { chartHolds, keepImageCodes, localVertex, paintLineOn, recolouredLayers } from '../../src/lib/model/edits';
import {
  blankCanvasProject,
  layerDocument,
  outputImageLayer,
  projectWithLayerDoc,
  stagedLayerCopy,
} from '../../src/lib/model/layers';
import { darkestThread, threadKey } from '../../src/lib/model/threads';
import { turnEdits, turnEditsBy } from '../../src/lib/model/turn';
import { blank, chart, doc, image, project, text, thread } from './fixtures';

const dmcChart = chart(['01', '10'], [thread('310'), thread('321')]);
const anchorChart = chart(['00', '00'], [thread('403')], 'anchor');

describe('paint lines on a layer', () => {
  it('writes the thread in the layer brand at the layer own cells, clipped to its extent', () => {
    const layer = blank('paint', { offset_x: 1, offset_y: 1 });
    const painted = paintLineOn(layer, { width: 4, height: 3 }, 'dmc', [0, 1], [3, 1], threadKey('anchor', '403'));
    // Master cells (0..3, 1) are local (-1..2, 0); the local extent is 3 × 2.
    expect(painted.pixel_edits).toEqual({ '0,0': 'Anchor 403', '1,0': 'Anchor 403', '2,0': 'Anchor 403' });
    const erased = paintLineOn(painted, { width: 4, height: 3 }, 'dmc', [1, 1], [1, 2], null);
    expect(erased.pixel_edits).toEqual({ '0,0': null, '1,0': 'Anchor 403', '2,0': 'Anchor 403', '0,1': null });
  });

  it('takes master vertices to whole local vertices', () => {
    expect(localVertex(blank('b', { offset_x: 2, offset_y: -1 }), [3.4, 0.6])).toEqual([1, 2]);
  });
});

describe('recolouring', () => {
  it('tells a thread of an image chart from one the interface holds', () => {
    const pic = image('pic', anchorChart);
    expect(chartHolds(pic, 'anchor', threadKey('anchor', '403'))).toBe(true);
    expect(chartHolds(pic, 'anchor', threadKey('dmc', '403'))).toBe(false);
    expect(chartHolds(text('t', 'A', '403'), 'dmc', threadKey('dmc', '403'))).toBe(false);
  });

  it('replaces a text layer colour, edits and overlays, and a paint layer edits and overlays, hidden or not', () => {
    const from = threadKey('dmc', '310');
    const to = threadKey('dmc', '666');
    const stitch = { a: [0, 0] as [number, number], b: [1, 1] as [number, number], color_code: '310' };
    const t = text('t', 'A', '310', { pixel_edits: { '0,0': '310' }, backstitches: [stitch] });
    const p = blank('p', { visible: false, pixel_edits: { '0,0': '310', '1,0': '321' }, backstitches: [stitch] });
    const [rt, rp] = recolouredLayers(project([t, p]), from, to, new Map()) as [typeof t, typeof p];
    expect([rt.color_code, rt.pixel_edits['0,0'], rt.backstitches[0].color_code]).toEqual(['666', '666', '666']);
    expect([rp.pixel_edits, rp.backstitches[0].color_code]).toEqual([{ '0,0': '666', '1,0': '321' }, '666']);
  });

  it('after the core recoloured a chart, replaces the thread in every layer in its own brand', () => {
    const pic = image('pic', anchorChart, { pixel_edits: { '0,0': '403' } });
    const paint = blank('paint', { pixel_edits: { '0,0': 'Anchor 403', '1,0': '403' } });
    const p = project([pic, paint]);
    const recoloured = anchorChart.palette.map((t) => ({ ...t, code: '401' }));
    const layers = recolouredLayers(
      p,
      threadKey('anchor', '403'),
      threadKey('anchor', '401'),
      new Map([['pic', { ...anchorChart, palette: recoloured }]]),
    );
    const [a, b] = layers as [EditorLayer & { pattern?: unknown }, EditorLayer];
    expect(a.pixel_edits).toEqual({ '0,0': '401' });
    expect(a.kind === 'image' && a.pattern?.palette[0].code).toBe('401');
    // The paint layer holds DMC codes: its plain "403" is DMC's and stays.
    expect(b.pixel_edits).toEqual({ '0,0': 'Anchor 401', '1,0': '403' });
  });

  it('keeps an image layer edits naming their threads when its chart changes brand', () => {
    const before = image('pic', dmcChart, { pixel_edits: { '0,0': '310' } });
    const after = keepImageCodes(before, { ...before, pattern: anchorChart }, 'dmc');
    expect(after.pixel_edits).toEqual({ '0,0': 'DMC 310' });
  });
});

describe('documents and projects', () => {
  const low = image('low', dmcChart);
  const high = image('high', anchorChart);
  it.each([
    { what: 'the active image layer', active: low as EditorLayer, want: 'low' },
    { what: 'else the topmost image layer', active: blank('b') as EditorLayer, want: 'high' },
    { what: 'else the topmost image layer, without an active one', active: null, want: 'high' },
  ])('outputs go under $what', ({ active, want }) => {
    expect(outputImageLayer([low, high, blank('b')], active)?.id).toBe(want);
  });

  it('sees an image layer as a document of the project, and takes a document back', () => {
    const p = project([low], { title: 'Fox', fabric_count: 16 });
    const d = layerDocument(p, low);
    expect([d.id, d.title, d.fabric_count, d.pattern]).toEqual(['doc-low', 'Fox', 16, dmcChart]);
    const next = projectWithLayerDoc(p, low, doc('doc-new', anchorChart, { title: 'Owl', fabric_count: 18 }));
    expect([next.title, next.fabric_count, next.layers[0].kind === 'image' && next.layers[0].backend_doc_id]).toEqual([
      'Owl',
      18,
      'doc-new',
    ]);
  });

  it('builds a blank canvas under its hidden one-colour picture, and a staged copy of a layer', () => {
    const cream = doc('doc-cream', null, { title: '' });
    const p = blankCanvasProject(cream, anchorChart, { width: 30, height: 20, fabric_count: 18, brand: 'anchor' });
    const [picture] = p.layers;
    expect([p.canvas, p.brand, p.fabric_count, picture.visible, picture.name]).toEqual([
      { width: 30, height: 20 },
      'anchor',
      18,
      false,
      'Background',
    ]);
    expect(picture.kind === 'image' && [picture.params.max_colors, picture.params.width, picture.pattern]).toEqual([
      1,
      30,
      anchorChart,
    ]);
    const copy = stagedLayerCopy(
      doc('doc-copy', dmcChart, { author: 'me', on_disk_path: '/p/a.cvstudio', source_width: 2000 }),
      image('Fox', dmcChart),
      16,
    );
    expect([copy.id, copy.title, copy.author, copy.fabric_count, copy.pattern, copy.on_disk_path]).toEqual([
      'doc-copy',
      'Fox',
      null,
      16,
      dmcChart,
      null,
    ]);
    expect(copy.source_width).toBe(2000);
  });

  it('rebrands by the stitches, and a patched brand rewrites the layers held in the project brand', () => {
    const p = project([image('pic', anchorChart), text('t', 'A', '310')]);
    const voted = underChartBrand(p);
    expect([voted.brand, (voted.layers[1] as { color_code: string }).color_code]).toEqual(['anchor', 'DMC 310']);
    const patched = patchedProject(project([text('t', 'A', '310')]), { brand: 'madeira', title: 'New' });
    expect([patched.brand, patched.title, (patched.layers[0] as { color_code: string }).color_code]).toEqual([
      'madeira',
      'New',
      'DMC 310',
    ]);
  });
});

describe('small rules', () => {
  it('turns edits op by op, each from the size the one before left', () => {
    const layer = blank('b', { pixel_edits: { '2,0': '310' } });
    const stepwise = turnEdits(turnEdits(layer, 'rotate_cw', 3, 2), 'flip_h', 2, 3);
    expect(turnEditsBy(layer, ['rotate_cw', 'flip_h'], 3, 2)).toEqual(stepwise);
    expect(turnEditsBy(layer, [], 3, 2)).toBe(layer);
  });

  it('finds the darkest thread, the first of equals', () => {
    const ts = [
      { id: 1, rgb: [90, 90, 90] as const },
      { id: 2, rgb: [10, 10, 10] as const },
      { id: 3, rgb: [10, 10, 10] as const },
    ];
    expect(darkestThread(ts)?.id).toBe(2);
    expect(darkestThread([])).toBeUndefined();
  });
});
