// @vitest-environment jsdom
// The export and materials screens on the interface's own store, with a stand-in bridge.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EditorProject, PatternThreadDto } from '../../src/lib/ipc/types';
import type { Router } from '../../src/lib/router.svelte';
import type { EditorStore } from '../../src/lib/stores/editor.svelte';
import { type AppStores, createAppStores, storeContext } from '../../src/lib/stores/context';
import ExportScreen from '../../src/screens/ExportScreen.svelte';
import MaterialsScreen from '../../src/screens/MaterialsScreen.svelte';
import { type FakeBridge, installBridge, removeBridge } from '../fakeBridge';
import { blank, chart, image, project, symbol, thread } from '../model/fixtures';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

// The shell's script modules load on first use; have them ready so that a click settles in a few ticks.
beforeAll(async () => {
  await import('../../src/bridge/core');
  await import('../../src/bridge/dialog/index');
});

// Each test builds the stores the screens take from their context.
let stores: AppStores;
let editor: EditorStore;
let router: Router;
beforeEach(() => {
  stores = createAppStores();
  ({ editor, router } = stores);
});

let app: Record<string, unknown> | null = null;
function show(screen: typeof ExportScreen | typeof MaterialsScreen): HTMLElement {
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(screen, { target, context: storeContext(stores) });
  flushSync();
  return target;
}

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  await settle();
  editor.destroy();
  removeBridge();
  vi.restoreAllMocks();
});

const withEq = (t: PatternThreadDto, anchor: string | null): PatternThreadDto => ({
  ...t,
  equivalents: anchor
    ? [
        { brand: 'Anchor', code: anchor },
        { brand: 'Madeira', code: `m${anchor}` },
      ]
    : [],
});

// A 4 × 3 chart of three DMC threads (310 has no Anchor match) under a symbol layer and a blank
// layer; the blank layer is active.
function seed(more: Partial<EditorProject> = {}, palette?: PatternThreadDto[]): EditorProject {
  const threads = palette ?? [
    withEq(thread('310', '■', [0, 0, 0], 'Black'), null),
    withEq(thread('321', '●', [200, 0, 0], 'Red'), '9046'),
    withEq(thread('666', '▲', [220, 0, 0], 'Bright Red'), '46'),
  ];
  const bg = image('bg', chart(['0011', '0011', '2222'], threads));
  const p = project([bg, symbol('sym', 'no_such_motif', '310'), blank('paint')], { title: 'Rose', ...more });
  editor.loadProject(p);
  editor.selectLayer('paint');
  return p;
}

type Reply = (cmd: string, args?: Record<string, unknown>) => unknown;
function bridge(reply: Reply): FakeBridge {
  return installBridge(reply);
}
const calls = (b: FakeBridge, cmd: string) =>
  b.calls.filter(([c]) => c === cmd).map(([, a]) => (a as { args: Record<string, unknown> }).args);

const buttonNamed = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll('button')].find(
    (b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text,
  ) as HTMLButtonElement;

describe('export screen', () => {
  beforeEach(() => router.go('export'));

  it('exports under the topmost image layer while another layer is active, and goes back to the editor', async () => {
    seed();
    expect(editor.doc).toBeNull();
    const b = bridge((cmd) =>
      cmd === 'plugin:dialog|save' ? '/tmp/Rose.pdf' : cmd === 'export_pdf' ? '/tmp/Rose.pdf' : null,
    );
    const root = show(ExportScreen);
    expect(root.querySelector('h1')?.textContent).toBe('Export — Rose');
    const save = buttonNamed(root, 'Save PDF');
    expect(save.disabled).toBe(false);
    save.click();
    await settle();
    const [dialogArgs] = b.calls.filter(([c]) => c === 'plugin:dialog|save').map(([, a]) => a);
    expect(dialogArgs).toEqual({
      options: { title: 'Export PDF', defaultPath: 'Rose.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    });
    const [args] = calls(b, 'export_pdf');
    expect(args).toMatchObject({
      doc_id: 'doc-bg',
      path: '/tmp/Rose.pdf',
      paper: 'a4',
      fabric_count: 14,
      overlap_stitches: 2,
      cells_per_page_x: 50,
      cells_per_page_y: 70,
      title: 'Rose',
    });
    expect(Object.keys(args).slice(-1)).toEqual(['master_pattern']);
    expect(args).not.toHaveProperty('backstitches');
    expect(args).not.toHaveProperty('french_knots');
    expect(router.current).toBe('editor');
  });

  it('shows a refused export on the screen, logs it, and stays with its options', async () => {
    seed();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge((cmd) => {
      if (cmd === 'plugin:dialog|save') return '/nope/Rose.pdf';
      if (cmd === 'export_pdf') throw 'io: No such file or directory (os error 2)';
      return null;
    });
    const root = show(ExportScreen);
    const paper = root.querySelector('select') as HTMLSelectElement;
    paper.value = 'letter';
    paper.dispatchEvent(new Event('change'));
    buttonNamed(root, 'Save PDF').click();
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toContain(
      'Export failed: io: No such file or directory (os error 2)',
    );
    expect(log).toHaveBeenCalledWith('export_pdf failed:', 'io: No such file or directory (os error 2)');
    expect(router.current).toBe('export');
    expect(buttonNamed(root, 'Save PDF').disabled).toBe(false);
    expect((root.querySelector('select') as HTMLSelectElement).value).toBe('letter');
  });

  it('does nothing more when the save dialog is cancelled', async () => {
    seed();
    const b = bridge(() => null);
    const root = show(ExportScreen);
    buttonNamed(root, 'Save PDF').click();
    await settle();
    expect(calls(b, 'export_pdf')).toEqual([]);
    expect(router.current).toBe('export');
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it.each([
    ['25', 10],
    ['', 2],
    ['-4', 0],
  ])('sends a typed overlap of %j as %i', async (typed, sent) => {
    seed();
    const b = bridge((cmd) => (cmd === 'plugin:dialog|save' ? '/tmp/x.pdf' : '/tmp/x.pdf'));
    const root = show(ExportScreen);
    const field = root.querySelector('input[type="number"]') as HTMLInputElement;
    field.value = typed;
    field.dispatchEvent(new Event('input'));
    flushSync();
    buttonNamed(root, 'Save PDF').click();
    await settle();
    expect(calls(b, 'export_pdf')[0].overlap_stitches).toBe(sent);
  });

  it('previews the legend of the first 14 threads and the stitch check of 12, by brand', async () => {
    const many = Array.from({ length: 20 }, (_, i) => thread(String(100 + i), '', [i * 10, 0, 0], `Colour ${i}`));
    const cells = Array.from({ length: 20 }, (_, i) => String.fromCharCode(48 + (i % 10)));
    editor.loadProject(
      project(
        // Every thread stitched once: a thread without a stitch has no row.
        [
          image('bg', {
            ...chart([cells.join('')], many.slice(0, 10), 'anchor'),
            cells: many.map((_, i) => i),
            palette: many,
            brand: 'anchor',
          }),
        ],
        { title: 'Many', canvas: { width: 20, height: 1 } },
      ),
    );
    const root = show(ExportScreen);
    const checkbox = [...root.querySelectorAll('label')]
      .find((l) => l.textContent?.includes('Stitch check sheet'))!
      .querySelector('input')!;
    checkbox.click();
    flushSync();
    expect(root.querySelector('.pager-text')?.textContent).toBe('Pages 1–2 of 4');
    buttonNamed(root, 'Next spread').click();
    flushSync();
    const legend = root.querySelector('[data-page="legend"]')!;
    const check = root.querySelector('[data-page="check"]')!;
    expect(legend.querySelectorAll('li')).toHaveLength(14);
    expect(legend.querySelector('li .name')?.textContent).toBe('Anchor 100 · Colour 0');
    expect(legend.querySelector('.more')?.textContent).toBe('…and 6 more');
    expect(check.querySelectorAll('li')).toHaveLength(12);
    expect(check.querySelector('.list-line')?.textContent).toBe('Tick each row when the thread is finished.');
    expect(buttonNamed(root, 'Next spread').disabled).toBe(true);
    expect(root.querySelector('.pager-text')?.textContent).toBe('Pages 3–4 of 4');
  });

  it('keeps the spread within the pages when they shrink, so it does not jump back when they grow', () => {
    // A small chart: cover, one tile and the legend, on two spreads.
    seed();
    const root = show(ExportScreen);
    const pager = () => root.querySelector('.pager-text')?.textContent;
    const legend = [...root.querySelectorAll('label')]
      .find((l) => l.textContent?.includes('Thread legend'))!
      .querySelector('input')!;
    buttonNamed(root, 'Next spread').click();
    flushSync();
    expect(pager()).toBe('Page 3 of 3');
    legend.click();
    flushSync();
    expect(pager()).toBe('Pages 1–2 of 2');
    legend.click();
    flushSync();
    expect(pager()).toBe('Pages 1–2 of 3');
    expect(buttonNamed(root, 'Previous spread').disabled).toBe(true);
  });

  it("keeps a failed export's message when the next save dialog is cancelled", async () => {
    seed();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const chosen = ['/nope/Rose.pdf', null];
    bridge((cmd) => {
      if (cmd === 'plugin:dialog|save') return chosen.shift();
      if (cmd === 'export_pdf') throw 'io: No such file or directory (os error 2)';
      return null;
    });
    const root = show(ExportScreen);
    buttonNamed(root, 'Save PDF').click();
    await settle();
    buttonNamed(root, 'Save PDF').click();
    await settle();
    expect(chosen).toEqual([]);
    expect(root.querySelector('[role="alert"]')?.textContent).toContain(
      'Export failed: io: No such file or directory (os error 2)',
    );
  });

  it('waits for the chart of a visible image layer that has none, and says why it could not be made', async () => {
    editor.loadProject(
      project([image('heart', null, { name: 'Heart' }), blank('paint', { pixel_edits: { '0,0': '310' } })], {
        title: 'Rose',
      }),
    );
    const b = bridge((cmd) => {
      if (cmd === 'pattern_generate') throw 'image: the picture cannot be read';
      return cmd === 'plugin:dialog|save' ? '/tmp/Rose.pdf' : null;
    });
    const root = show(ExportScreen);
    const status = () => root.querySelector('[role="status"]')?.textContent?.trim();
    expect(status()).toBe('i Waiting for the chart of Heart…');
    expect(buttonNamed(root, 'Save PDF').disabled).toBe(true);
    await editor.generateLayer('heart').catch(() => {});
    flushSync();
    expect(status()).toBe('! Could not make the chart of Heart: image: the picture cannot be read');
    expect(buttonNamed(root, 'Save PDF').disabled).toBe(true);
    editor.setLayerPattern('heart', chart(['0011', '0011', '2222'], [thread('310'), thread('321'), thread('666')]));
    flushSync();
    expect(status()).toBeUndefined();
    buttonNamed(root, 'Save PDF').click();
    await settle();
    expect(calls(b, 'export_pdf')).toHaveLength(1);
  });

  it('disables saving without a chart and shows the single cover page', () => {
    const root = show(ExportScreen);
    const legend = [...root.querySelectorAll('label')]
      .find((l) => l.textContent?.includes('Thread legend'))!
      .querySelector('input')!;
    legend.click();
    flushSync();
    expect(buttonNamed(root, 'Save PDF').disabled).toBe(true);
    expect(root.querySelector('.pager-text')?.textContent).toBe('Page 1 of 1');
    expect(root.querySelector('h1')?.textContent).toBe('Export — Untitled');
  });
});

describe('materials screen', () => {
  beforeEach(() => router.go('materials'));

  const report = (codes: Array<[string, string, number, number]>, title: string | null = 'Rose') => ({
    pattern_info: {
      title,
      total_stitches: 12,
      total_colors: codes.length,
      width_cells: 4,
      height_cells: 3,
      width_mm: 7.3,
      height_mm: 5.4,
    },
    fabric_required: {
      kind: 'aida',
      count: 14,
      width_mm: 107.3,
      height_mm: 105.4,
      width_inches: 4.2,
      height_inches: 4.1,
      recommended_margin_mm: 50,
    },
    thread_list: codes.map(([color_code, color_name, skeins_to_buy, skeins_exact]) => ({
      color_code,
      color_name,
      color_hex: '#000000',
      stitches: {
        full: 4,
        half: 0,
        quarter: 0,
        three_quarter: 0,
        backstitch_segments: 0,
        backstitch_total_length_mm: 0,
        french_knots: 0,
      },
      consumption_mm: 100,
      skeins_exact,
      skeins_to_buy,
      estimated_cost: null,
    })),
    needles: [{ kind: 'tapestry', size: 24, purpose: 'full and partial stitches', optional: false }],
    totals: { total_skeins: 5, total_estimated_cost: null, total_consumption_meters: 1.2 },
    warnings: [],
  });
  const ROSE = report([
    ['310', 'Black', 3, 2.5],
    ['321', 'Red', 1, 0.4],
    ['666', 'Bright Red', 1, 0.3],
  ]);
  const ANCHOR = [
    { code: '9046', name: 'Christmas Red', rgb: [200, 16, 46] },
    { code: '46', name: 'Crimson', rgb: [210, 20, 40] },
  ];

  function materialsBridge(more: Reply = () => undefined) {
    return bridge((cmd, args) => {
      const r = more(cmd, args);
      if (r !== undefined) return r;
      if (cmd === 'materials_calculate') return ROSE;
      if (cmd === 'palette_for_brand') return ANCHOR;
      return null;
    });
  }

  it('calculates for the topmost image layer while another layer is active', async () => {
    seed();
    const b = materialsBridge();
    const root = show(MaterialsScreen);
    await settle();
    const [args] = calls(b, 'materials_calculate');
    expect(Object.keys(args)).toEqual([
      'doc_id',
      'fabric_kind',
      'fabric_count',
      'stitching_mode',
      'strands_full',
      'strands_backstitch',
      'strands_french_knot',
      'loss_factor',
      'custom_loss_value',
      'brand',
      'master_pattern',
    ]);
    expect(args).toMatchObject({
      doc_id: 'doc-bg',
      fabric_kind: 'aida',
      fabric_count: 14,
      stitching_mode: 'over_2',
      strands_full: 2,
      strands_backstitch: 1,
      strands_french_knot: 2,
      loss_factor: 'recommended',
      custom_loss_value: null,
      brand: 'dmc',
    });
    expect(root.querySelector('h1')?.textContent).toBe('Materials — Rose');
    expect(root.querySelector('[data-sheet]')).not.toBeNull();
    expect(root.textContent).not.toContain('Open a pattern first.');
  });

  it('calculates nothing while a visible image layer waits for its chart, and at once when it comes', async () => {
    editor.loadProject(
      project([image('heart', null, { name: 'Heart' }), blank('paint', { pixel_edits: { '0,0': '310' } })], {
        title: 'Rose',
      }),
    );
    let refuse = true;
    const b = materialsBridge((cmd) => {
      if (cmd === 'pattern_generate' && refuse) throw 'image: the picture cannot be read';
      if (cmd === 'pattern_generate')
        return chart(['0011', '0011', '2222'], [thread('310'), thread('321'), thread('666')]);
      return undefined;
    });
    const root = show(MaterialsScreen);
    await settle();
    const status = () => root.querySelector('[role="status"]')?.textContent?.trim();
    expect(status()).toBe('i Waiting for the chart of Heart…');
    expect([calls(b, 'materials_calculate'), root.querySelector('[data-sheet]')]).toEqual([[], null]);
    await editor.generateLayer('heart').catch(() => {});
    await settle();
    expect(status()).toBe('! Could not make the chart of Heart: image: the picture cannot be read');
    refuse = false;
    await editor.generateLayer('heart');
    await settle();
    const sent = calls(b, 'materials_calculate');
    expect(sent).toHaveLength(1);
    expect((sent[0].master_pattern as { palette: unknown[] }).palette).toHaveLength(3);
    expect(root.querySelector('[data-sheet]')).not.toBeNull();
    expect(status()).toBeUndefined();
  });

  it('says "Open a pattern first." without a project', async () => {
    const b = materialsBridge();
    const root = show(MaterialsScreen);
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toContain('Open a pattern first.');
    expect(calls(b, 'materials_calculate')).toEqual([]);
  });

  it('switches cloth, count and strands by the rules and sends each change', async () => {
    seed();
    const b = materialsBridge();
    const root = show(MaterialsScreen);
    await settle();
    const last = () => calls(b, 'materials_calculate').at(-1)!;
    const strandsSent = () => [last().strands_full, last().strands_backstitch, last().strands_french_knot];
    buttonNamed(root, 'Evenweave').click();
    await settle();
    expect([last().fabric_kind, last().fabric_count, ...strandsSent()]).toEqual(['evenweave', 32, 2, 1, 2]);
    expect(root.querySelector('.badge')?.textContent).toBe('evenweave · 32 ct · over 2');
    buttonNamed(root, 'Crosses: more strands').click();
    buttonNamed(root, 'Crosses: more strands').click();
    await settle();
    expect(strandsSent()).toEqual([4, 1, 2]);
    expect(buttonNamed(root, 'Reset to recommended')).toBeDefined();
    buttonNamed(root, 'Over 1thread').click();
    await settle();
    expect([last().stitching_mode, ...strandsSent()]).toEqual(['over_1', 4, 1, 2]);
    const count = root.querySelector('#mat-count') as HTMLSelectElement;
    count.value = '36';
    count.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect([last().fabric_count, ...strandsSent()]).toEqual([36, 1, 1, 1]);
    buttonNamed(root, 'Aida').click();
    await settle();
    expect([last().fabric_kind, last().fabric_count, ...strandsSent()]).toEqual(['aida', 16, 2, 1, 2]);
  });

  it('replaces the sheet with a core error and brings it back with the next calculation', async () => {
    seed();
    let fail = true;
    materialsBridge((cmd) => {
      if (cmd === 'materials_calculate' && fail) throw 'invalid request: pattern is empty (no stitches)';
      return undefined;
    });
    const root = show(MaterialsScreen);
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toContain(
      'invalid request: pattern is empty (no stitches)',
    );
    expect(root.querySelector('[data-sheet]')).toBeNull();
    fail = false;
    buttonNamed(root, "+35%Conservativewon't run out").click();
    await settle();
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(root.querySelector('[data-sheet]')).not.toBeNull();
  });

  it('lists Anchor equivalents with the catalogue names, "no match data" for a thread without one', async () => {
    seed();
    materialsBridge();
    const root = show(MaterialsScreen);
    await settle();
    buttonNamed(root, 'Anchor Stranded8 m').click();
    await settle();
    const head = [...root.querySelectorAll('.mat-table thead th')].map((th) => th.textContent);
    expect(head).toEqual(['Anchor', 'Symbol', 'Swatch', 'Name', 'Stitches', 'Skeins ▼']);
    const rows = [...root.querySelectorAll('.mat-table tbody tr')].map((tr) => [
      tr.querySelector('.code')?.textContent,
      tr.querySelector('.name')?.textContent?.replace(/\s+/g, ' ').trim(),
    ]);
    expect(rows).toEqual([
      ['—', 'no match data DMC 310 · Black'],
      ['9046', 'Christmas Red for DMC 321'],
      ['46', 'Crimson for DMC 666'],
    ]);
    buttonNamed(root, 'Cosmo (Lecien)8 m').click();
    await settle();
    expect(root.querySelector('[data-note]')?.textContent).toBe(
      "There is no match data for Cosmo: the codes below are the chart's DMC codes.",
    );
    expect([...root.querySelectorAll('.mat-table tbody .code')].map((c) => c.textContent)).toEqual([
      '310',
      '321',
      '666',
    ]);
  });

  it('confirms a Markdown copy on the screen and says so when the copy fails', async () => {
    seed();
    materialsBridge();
    const writes: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: async (t: string) =>
          refuse
            ? Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'))
            : void writes.push(t),
      },
    });
    const root = show(MaterialsScreen);
    await settle();
    buttonNamed(root, '📋 Copy as Markdown').click();
    await settle();
    expect(writes).toEqual([
      '# Materials — Rose\n- 310 — 3 skeins (Black)\n- 321 — 1 skein (Red)\n- 666 — 1 skein (Bright Red)',
    ]);
    expect(root.querySelector('.copy-note')?.textContent).toBe('Shopping list copied');
    expect(editor.statusToast).toBe('Shopping list copied');
    editor.statusToast = '';
    refuse = true;
    // jsdom has no copy command: the fallback refuses too.
    document.execCommand = () => false;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    buttonNamed(root, '📋 Copy as Markdown').click();
    await settle();
    expect(root.querySelector('.copy-note')?.textContent).toBe(
      'Could not copy the shopping list: Write permission denied.',
    );
    expect(editor.statusToast).toBe('');
  });

  it('writes the notes of the report, the large-pattern one as information', async () => {
    seed();
    materialsBridge((cmd) =>
      cmd === 'materials_calculate'
        ? {
            ...ROSE,
            warnings: [
              { code: 'LARGE_PATTERN', message: 'A big one.' },
              { code: 'LOW_LOSS_FACTOR', message: 'Tight.' },
            ],
          }
        : undefined,
    );
    const root = show(MaterialsScreen);
    await settle();
    const notes = [...root.querySelectorAll('.mat-warning')].map((n) => [
      n.className
        .split(' ')
        .filter((c) => ['warn', 'info', 'mat-warning'].includes(c))
        .join(' '),
      n.textContent?.trim(),
    ]);
    expect(notes).toEqual([
      ['warn info mat-warning', 'i A big one.'],
      ['warn mat-warning', '! Tight.'],
    ]);
    expect(root.textContent).toContain('06 Notes');
  });

  it('opens the print dialog for the shopping list', async () => {
    seed();
    materialsBridge();
    const print = vi.fn();
    vi.stubGlobal('print', print);
    const root = show(MaterialsScreen);
    await settle();
    buttonNamed(root, 'Save shopping list (PDF)').click();
    expect(print).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
  });
});

describe('strands from the materials screen to the export', () => {
  async function exported(b: FakeBridge): Promise<Record<string, unknown>> {
    router.go('export');
    const root = show(ExportScreen);
    buttonNamed(root, 'Save PDF').click();
    await settle();
    if (app) unmount(app);
    app = null;
    return calls(b, 'export_pdf').at(-1)!;
  }

  it('sends the steppers the materials screen last showed for this project, and none for another', async () => {
    seed();
    const b = bridge((cmd) => {
      if (cmd === 'plugin:dialog|save') return '/tmp/Rose.pdf';
      if (cmd === 'export_pdf') return '/tmp/Rose.pdf';
      if (cmd === 'materials_calculate') throw 'invalid request: pattern is empty (no stitches)';
      return null;
    });
    // Never on the materials screen: the core names the strands that suit the fabric.
    expect(await exported(b)).not.toHaveProperty('strands');

    router.go('materials');
    let root = show(MaterialsScreen);
    await settle();
    buttonNamed(root, 'Crosses: more strands').click();
    buttonNamed(root, 'French knots: more strands').click();
    buttonNamed(root, 'French knots: more strands').click();
    await settle();
    unmount(app!);
    app = null;
    const sent = await exported(b);
    expect(sent.strands).toEqual({ cross: 3, backstitch: 1, knot: 4 });
    expect(Object.keys(sent).slice(-2)).toEqual(['strands', 'master_pattern']);

    // Back on the materials screen, which starts again at the recommendation: that is what goes.
    router.go('materials');
    root = show(MaterialsScreen);
    await settle();
    unmount(app!);
    app = null;
    expect((await exported(b)).strands).toEqual({ cross: 2, backstitch: 1, knot: 2 });

    seed({ title: 'Tulip' });
    expect(await exported(b)).not.toHaveProperty('strands');
  });
});
