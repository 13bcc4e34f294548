// @vitest-environment jsdom
// Speed of the interface model (Node): composing the benchmark project, and one paint stroke.
// Targets: at most 5 ms per composition, at most 2 ms per 200-cell stroke.
import { bench, describe } from 'vitest';
import { composeLayers } from '../src/lib/model/compose';
import { setSurfaceFactory, type TextSurface } from '../src/lib/model/textCells';
import { createEditorStore } from '../src/lib/stores/editor.svelte';
import { benchProject } from '../src/lib/testing/benchProject';
import type { ThreadKey } from '../src/lib/model/threads';
import type { PatternThreadDto } from '../src/lib/ipc/types';

// Node has no canvas: text is drawn as block letters, enough to give the text layer its cells.
setSurfaceFactory((w, h) => {
  const data = new Uint8ClampedArray(w * h * 4);
  const s: TextSurface = {
    font: '',
    fillStyle: '',
    textBaseline: 'alphabetic',
    measureText: (t) => ({ width: t.length * 16 }),
    clearRect: () => data.fill(0),
    fillText: (t, x, y) => {
      for (let py = Math.max(0, y - 24); py < y; py++)
        for (let px = Math.max(0, x); px < Math.min(w, x + t.length * 16); px++)
          if ((px >> 3) % 2 === 0) data[(py * w + px) * 4 + 3] = 255;
    },
    getImageData: () => ({ data }),
  };
  return s;
});

const quick = process.env.CV_BENCH_QUICK === '1';
const options = quick
  ? { time: 400, iterations: 20, warmupTime: 300, warmupIterations: 30 }
  : { time: 2000, warmupTime: 500 };

const project = benchProject();
// The threads the store would know: those of the image layers' charts.
const known = new Map<string, PatternThreadDto>();
for (const l of project.layers)
  if (l.kind === 'image' && l.pattern) for (const t of l.pattern.palette) known.set(`${l.pattern.brand}:${t.code}`, t);
const lookup = (key: string) => known.get(key);

describe('interface model, 240 × 240 project of five layers', () => {
  bench(
    'composeLayers (target ≤ 5 ms)',
    () => {
      composeLayers(project.canvas, project.layers, 'dmc', lookup);
    },
    options,
  );

  const store = createEditorStore({ root: () => null, storage: () => null });
  store.loadProject(benchProject());
  store.selectLayer('paint');
  store.paintMode = 'paint';
  const colours: ThreadKey[] = ['dmc:1', 'dmc:2'];
  let turn = 0;
  bench(
    'paintLine, one stroke of 200 cells (target ≤ 2 ms)',
    () => {
      store.paintColorCode = colours[turn++ % 2];
      store.paintLine(20, 10, 219, 60);
    },
    options,
  );

  bench(
    'paintLine stroke and the recomposed chart',
    () => {
      store.paintColorCode = colours[turn++ % 2];
      store.paintLine(20, 10, 219, 60);
      void store.pattern;
    },
    options,
  );
});
