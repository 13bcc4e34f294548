// @vitest-environment jsdom
// Speed of opening and recomposing projects at the edges of a file (Node, the store as the editor
// uses it): 100 and 1,000 large text layers, the 10,000 layers a project may hold (a photo under
// 9,999 short texts), a text of a million characters, a million overlays, a palette of 32,767
// threads. Target: open and each recomposition within a second or two (100 text layers well under
// one); the page's own figures for the 10,000 layers and the long text are its browser tests'. For
// the million stitches, the reply of the file opened read and the save's text written, both in
// slices of about 40 ms between the page's turns (the whole time over all slices is measured here;
// the longest task of each is the browser test's figure).
import { bench, describe } from 'vitest';
import type { EditorLayer, EditorProject } from '../src/lib/ipc/types';
import { compositionSteps } from '../src/lib/model/compose';
import { setSurfaceFactory } from '../src/lib/model/textCells';
import { createEditorStore } from '../src/lib/stores/editor.svelte';
import { blank, image, inkSurfaces, project, text, thread } from '../tests/model/fixtures';
import { cellView, overlayDrawing } from '../src/lib/render/overlays';
import { parseInSlices, stringifyInSlices } from '../src/lib/jsonSlices';
import { projectSaveArgs } from '../src/lib/ipc/argsAndReplies';
import { projectSaveRecord } from '../src/lib/model/layers';

// Node has no canvas: text is drawn as block letters of half the type size per character.
const blockLetters = inkSurfaces(
  (t, px) => ({ width: t.length * px * 0.5, actualBoundingBoxAscent: px * 0.72, actualBoundingBoxDescent: px * 0.2 }),
  (mark, t, x, y, px, w, h) => {
    const adv = px * 0.5;
    for (let py = Math.max(0, Math.floor(y - px * 0.7)); py < Math.min(h, y); py++) {
      for (let qx = Math.max(0, Math.floor(x)); qx < Math.min(w, x + t.length * adv); qx++)
        if ((qx - x) % adv < adv * 0.7) mark(qx, py);
    }
  },
);
setSurfaceFactory(blockLetters);

const quick = process.env.CV_BENCH_QUICK === '1';
const options = quick ? { time: 300, iterations: 3, warmupIterations: 1 } : { time: 3000, warmupIterations: 2 };

// The layers and projects are the model tests' records, at the sizes of a file at the bounds.
const canvas = { width: 240, height: 240 };

function texts(n: number): EditorProject {
  const layers = Array.from({ length: n }, (_, i) =>
    text(`text-${i}`, `Hello ${i} `.repeat(5), '310', {
      offset_x: (i % 10) * 20,
      offset_y: (Math.floor(i / 10) % 10) * 20,
      size: 256,
    }),
  );
  return project(layers, { title: 't', canvas });
}

function chart(threads: number, overlays: number): EditorProject {
  const palette = Array.from({ length: threads }, (_, i) => thread(String(i + 1), '', [i % 256, (i >> 8) % 256, 90]));
  const cells = Array.from({ length: 240 * 240 }, (_, i) => i % threads);
  const backstitches = Array.from({ length: overlays * 0.8 }, (_, i) => ({
    a: [i % 240, (i >> 8) % 240] as [number, number],
    b: [(i % 240) + 1, ((i >> 8) % 240) + 1] as [number, number],
    color_code: String((i % threads) + 1),
  }));
  const french_knots = Array.from({ length: overlays * 0.2 }, (_, i) => ({
    x: i % 241,
    y: (i >> 4) % 241,
    color_code: '1',
  }));
  const layer = image(
    'chart',
    { width: 240, height: 240, cells, palette, brand: 'dmc' },
    {
      backstitches,
      french_knots,
      backend_doc_id: 'doc-1',
      params: {
        width: 240,
        height: 240,
        max_colors: 64,
        dither: 'none',
        cleanup_level: 0,
        resize_filter: 'nearest',
        brightness: 0,
        contrast: 0,
        saturation: 0,
        seed: 0,
        brand: 'dmc',
      },
      source_width: 240,
      source_height: 240,
    },
  );
  return project([layer], { title: 't', canvas });
}

// A photo's chart of 80 × 60 stitches in 12 threads, under the texts of the next two projects.
function photo() {
  const palette = Array.from({ length: 12 }, (_, i) => thread(String(300 + i), '', [i * 20, 90, 200 - i * 15]));
  const cells = Array.from({ length: 80 * 60 }, (_, i) => (i * 7 + Math.floor(i / 80)) % 12);
  return image('photo', { width: 80, height: 60, cells, palette, brand: 'dmc' });
}

function layers(n: number): EditorProject {
  const texts = Array.from({ length: n - 1 }, (_, i) =>
    text(`text-${i}`, `T${i}`, '310', { size: 2, offset_x: i % 70, offset_y: Math.floor(i / 70) % 55 }),
  );
  return project([photo(), ...texts], { title: 't', canvas: { width: 80, height: 60 } });
}

/** One line of `n` characters: CJK, an emoji, a letter with a combining accent, Latin. */
function longLine(n: number): string {
  const unit = ['漢', '字', 'か', 'な', '😀', 'e', '\u0301', ' ', 'A', 'b'];
  let s = '';
  for (let i = 0; i < n; i++) s += unit[i % unit.length];
  return s;
}

function longText(n: number): EditorProject {
  const content = longLine(n);
  const layer = text('long', content, '310', { name: content, offset_x: 2, offset_y: 2 });
  return project([photo(), layer], { title: 't', canvas: { width: 80, height: 60 } });
}

/** A million paint edits, backstitches or knots on a blank layer of a 1000 × 1000 canvas. */
function million(kind: 'edits' | 'backstitches' | 'knots'): EditorProject {
  const side = 1000;
  const codes = ['310', '321', '699', '797'];
  const at = (i: number) => [i % side, Math.floor(i / side)] as [number, number];
  const more: Parameters<typeof blank>[1] = {};
  if (kind === 'edits') {
    more.pixel_edits = {};
    for (let i = 0; i < side * side; i++) more.pixel_edits[at(i).join(',')] = codes[i % 4];
  } else if (kind === 'backstitches') {
    more.backstitches = Array.from({ length: side * side }, (_, i) => {
      const [x, y] = at(i);
      return { a: [x, y] as [number, number], b: [x + 1, y + 1] as [number, number], color_code: codes[i % 4] };
    });
  } else {
    more.french_knots = Array.from({ length: side * side }, (_, i) => ({
      x: at(i)[0],
      y: at(i)[1],
      color_code: codes[i % 4],
    }));
  }
  return project([blank('stitched', more), blank('top')], { title: 't', canvas: { width: side, height: side } });
}

const MILLION = new Set([
  'a million paint edits on 1000 × 1000',
  'a million backstitches on 1000 × 1000',
  'a million French knots on 1000 × 1000',
]);

// The projects opened with no text drawn before as well (the page draws a file's texts first).
const FIRST_OPEN = new Set([
  ...MILLION,
  '10,000 layers (a photo under 9,999 short texts)',
  'a text of a million characters (CJK, emoji, a combining accent)',
]);

const cases: Array<[string, () => EditorProject]> = [
  ['10,000 layers (a photo under 9,999 short texts)', () => layers(10_000)],
  ['a text of a million characters (CJK, emoji, a combining accent)', () => longText(1_000_000)],
  ['100 text layers of 45 characters at size 256', () => texts(100)],
  ['1,000 text layers of 45 characters at size 256', () => texts(1000)],
  ['a million overlays (800,000 backstitches, 200,000 knots)', () => chart(2, 1_000_000)],
  ['a palette of 32,767 threads', () => chart(32_767, 0)],
  ['a million paint edits on 1000 × 1000', () => million('edits')],
  ['a million backstitches on 1000 × 1000', () => million('backstitches')],
  ['a million French knots on 1000 × 1000', () => million('knots')],
];

const freshRecords = (l: EditorLayer): EditorLayer => ({
  ...l,
  pixel_edits: Object.keys(l.pixel_edits).length ? { ...l.pixel_edits } : l.pixel_edits,
  backstitches: l.backstitches.slice(),
  french_knots: l.french_knots.slice(),
});

for (const [name, make] of cases) {
  describe(name, () => {
    const file = make();
    const store = createEditorStore({ root: () => null, storage: () => null });
    // A fresh copy each time: opening a file gives new layer records.
    bench(
      'open (load and compose)',
      () => {
        store.loadProject({ ...file, layers: file.layers.map((l) => ({ ...l })) });
        void store.pattern;
        void store.composedBackstitches;
      },
      options,
    );
    if (FIRST_OPEN.has(name)) {
      bench(
        'first open (texts drawn, edits read, overlays placed, then load and compose)',
        () => {
          setSurfaceFactory(blockLetters); // forgets every text drawn
          // New records, as a file opened gives: nothing of them read or placed before.
          const copy = { ...file, layers: file.layers.map(freshRecords) };
          const steps = compositionSteps(copy.canvas, copy.layers, copy.brand);
          while (!steps.next().done);
          store.loadProject(copy);
          void store.pattern;
        },
        options,
      );
    }
    if (MILLION.has(name)) {
      // The reply as the core sends it (the layers as the file holds them), in the bridge's pieces.
      const { layers, ...fields } = file;
      const reply = JSON.stringify({ ok: { ...fields, canvas: [1000, 1000], layers, notices: [] } });
      const pieces = Array.from({ length: Math.ceil(reply.length / 2 ** 19) }, (_, i) =>
        reply.slice(i * 2 ** 19, (i + 1) * 2 ** 19),
      );
      bench('the reply of the file opened, read in slices', () => parseInSlices(pieces).then(() => {}), options);
      const save = { args: projectSaveArgs(projectSaveRecord(file, '/tmp/p.cvstudio')) };
      bench("the save's text, written in slices", () => stringifyInSlices(save).then(() => {}), options);
      // The canvas view at 100 % (cells of 2 px: 400 × 300 cells in an 800 × 600 view) and at 800 %.
      for (const [zoom, cellPx] of [
        ['100 %', 2],
        ['800 %', 16],
      ] as const) {
        bench(
          `overlays drawn in an 800 × 600 view at ${zoom}`,
          () => {
            const view = cellView({ left: 600, top: 600, width: 800, height: 600 }, cellPx);
            void overlayDrawing(store.composedBackstitches, store.composedKnots, view);
          },
          options,
        );
      }
    }
    if (name === 'a million paint edits on 1000 × 1000') {
      // A stroke of a few cells on the layer of a million edits, and the chart composed after it.
      let stroke = 0;
      bench(
        'a stroke of 4 cells on the layer of a million edits (painted and composed)',
        () => {
          store.selectLayer('stitched');
          store.paintMode = 'paint';
          // Each row takes the other thread at each pass over the rows: every stroke changes cells.
          store.paintColorCode = (stroke + Math.floor(stroke / 800)) % 2 ? 'dmc:310' : 'dmc:699';
          const y = 100 + (stroke++ % 800);
          store.paintLine(10, y, 13, y);
          void store.pattern;
        },
        options,
      );
    }
    let shown = true;
    bench(
      'recomposition (top layer hidden or shown)',
      () => {
        const top = store.project!.layers.at(-1)!;
        shown = !shown;
        store.setLayerVisible(top.id, shown);
        void store.pattern;
      },
      options,
    );
  });
}
