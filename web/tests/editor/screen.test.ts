// @vitest-environment jsdom
// The editor's decided faults as the screen shows them: Ctrl+R regenerates and never reloads,
// "✱ Symbol" adds a motif the library has, the legend follows a thread by its key, a symbol that
// cannot change says why, and nothing unsaved is thrown away without asking.
import { flushSync, mount, tick, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import EditorScreen from '../../src/screens/EditorScreen.svelte';
import ThreadsLegend from '../../src/screens/editor/ThreadsLegend.svelte';
import LayersPanel from '../../src/screens/editor/LayersPanel.svelte';
import LayerSection from '../../src/screens/editor/LayerSection.svelte';
import type { EditorStore } from '../../src/lib/stores/editor.svelte';
import type { Router } from '../../src/lib/router.svelte';
import { type AppStores, createAppStores, storeContext } from '../../src/lib/stores/context';
import { findMotif } from '../../src/lib/model/motifs';
import { installBridge, removeBridge } from '../fakeBridge';
import { blank, chart, doc, image, project, symbol, text, thread } from '../model/fixtures';

// Each test builds the stores the screens take from their context.
let stores: AppStores;
let editor: EditorStore;
let router: Router;

const mounted: Array<Record<string, unknown>> = [];
// eslint-disable-next-line @typescript-eslint/no-explicit-any
function render(component: Component<any>): HTMLElement {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(component, { target, context: storeContext(stores) }));
  flushSync();
  return target;
}

const photo = chart(
  ['0011', '0122'],
  [thread('310', '■', [0, 0, 0]), thread('321', '●', [200, 0, 0]), thread('666', '▲', [220, 0, 0])],
);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  stores = createAppStores();
  ({ editor, router } = stores);
});
afterEach(() => {
  for (const m of mounted.splice(0)) unmount(m);
  document.body.innerHTML = '';
  editor.destroy();
  removeBridge();
  vi.restoreAllMocks();
});

const press = (key: string, more: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...more });
  window.dispatchEvent(e);
  return e;
};
const button = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;

describe('editor screen', () => {
  it('keeps Ctrl+R and Cmd+R from reloading the page, and regenerates on neither (Regenerate has no key)', async () => {
    const bridge = installBridge((cmd) => (cmd === 'pattern_generate' ? photo : null));
    editor.loadProject(project([image('photo', photo)]));
    editor.autoApply = false;
    render(EditorScreen);
    expect(press('r', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press('R', { metaKey: true }).defaultPrevented).toBe(true);
    expect(press('r').defaultPrevented).toBe(false);
    await tick();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(bridge.calls.filter(([c]) => c === 'pattern_generate')).toHaveLength(0);
    editor.autoApply = true;
  });

  it('saves, saves as, opens, starts anew and exports by key, once for a key held down', async () => {
    const bridge = installBridge(() => null);
    editor.loadProject(project([image('photo', photo)], { title: 'Rose' }));
    router.go('editor');
    render(EditorScreen);
    const asked = () => bridge.calls.filter(([c]) => String(c).startsWith('plugin:dialog|'));
    expect(press('s', { ctrlKey: true }).defaultPrevented).toBe(true);
    press('s', { ctrlKey: true, repeat: true });
    await vi.waitFor(() => expect(asked()).toHaveLength(1));
    expect(asked()[0]).toMatchObject([
      'plugin:dialog|save',
      { options: { title: 'Save pattern', defaultPath: 'Rose.cvstudio' } },
    ]);
    press('S', { ctrlKey: true, shiftKey: true });
    await vi.waitFor(() => expect(asked()).toHaveLength(2));
    press('o', { ctrlKey: true });
    await vi.waitFor(() => expect(asked()[2]?.[0]).toBe('plugin:dialog|open'));
    press('e', { ctrlKey: true });
    expect(router.current).toBe('export');
    router.go('editor');
    flushSync();
    press('n', { ctrlKey: true });
    expect(router.current).toBe('welcome');
    expect(editor.project).toBeNull();
  });

  it("closes the legend's replacement list or symbol picker with Escape and with nothing else changed, and on leaving the editor", () => {
    installBridge((cmd) => (cmd === 'palette_for_brand' ? [] : null));
    editor.loadProject(project([image('photo', photo), blank('paint')]));
    router.go('editor');
    const root = render(EditorScreen);
    editor.paintMode = 'paint';
    const active = editor.activeLayerId;
    expect(active).not.toBeNull();
    const rowOf = (key: string) => root.querySelector<HTMLElement>(`.legend .row[data-thread="${key}"]`)!;
    for (const open of [
      () => rowOf('dmc:321').click(),
      () => rowOf('dmc:321').querySelector<HTMLButtonElement>('.symbol')!.click(),
    ]) {
      open();
      flushSync();
      expect(root.querySelector('.legend .picker')).not.toBeNull();
      // From the filter field too, where the canvas's keys do not reach.
      const from = root.querySelector<HTMLInputElement>('.legend .filter') ?? window;
      const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      from.dispatchEvent(e);
      flushSync();
      expect(root.querySelector('.legend .picker')).toBeNull();
      expect([editor.selectedThread, editor.paintMode, editor.activeLayerId]).toEqual([null, 'paint', active]);
    }
    // With nothing open, Escape is the canvas's again: the tool goes, then the layer.
    press('Escape');
    press('Escape');
    expect([editor.paintMode, editor.activeLayerId]).toEqual([null, null]);
    // Left open when the editor goes, the list is closed on the way back.
    rowOf('dmc:666').click();
    flushSync();
    unmount(mounted.pop()!);
    render(EditorScreen);
    expect(editor.selectedThread).toBeNull();
    expect(document.querySelector('.legend .picker')).toBeNull();
  });

  it('asks before New discards unsaved changes, and not when there are none', () => {
    installBridge(() => null);
    editor.loadProject(project([image('photo', photo), blank('paint')], { title: 'Fox' }));
    router.go('editor');
    const root = render(EditorScreen);
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(false);
    editor.setLayerName('paint', 'Sky');
    root.querySelector<HTMLButtonElement>('button[aria-label="New"]')!.click();
    expect(ask).toHaveBeenCalledOnce();
    expect(ask.mock.calls[0][0]).toMatch(/^Discard the unsaved changes to “Fox” and start a new project\?/);
    expect([editor.project?.layers[1].name, router.current]).toEqual(['Sky', 'editor']);
    ask.mockReturnValue(true);
    root.querySelector<HTMLButtonElement>('button[aria-label="New"]')!.click();
    expect([editor.project, router.current]).toEqual([null, 'welcome']);
  });

  it('removes a layer with Delete at once when it holds nothing, and asks first for an image', () => {
    installBridge(() => null);
    editor.loadProject(
      project([image('photo', photo), symbol('motif', 'plus', '310')], { canvas: { width: 8, height: 8 } }),
    );
    router.go('editor');
    render(EditorScreen);
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(false);
    expect(press('Delete').defaultPrevented).toBe(true);
    expect(ask).not.toHaveBeenCalled();
    expect(editor.project?.layers.map((l) => l.id)).toEqual(['photo']);
    press('Backspace');
    expect(ask).toHaveBeenCalledOnce();
    expect(ask.mock.calls[0][0]).toMatch(/^Remove the layer “photo”\?/);
    expect(editor.project?.layers).toHaveLength(1);
    ask.mockReturnValue(true);
    press('Backspace');
    expect(editor.project?.layers).toHaveLength(0);
  });
});

describe('editor screen: charts of every image layer', () => {
  const heart = chart(['0.', '00'], [thread('666', '♥', [220, 0, 0])]);
  const generated = (bridge: { calls: unknown[][] }) =>
    bridge.calls
      .filter(([c]) => c === 'pattern_generate')
      .map(([, a]) => (a as { args: { doc_id: string } }).args.doc_id);
  const rowOf = (root: HTMLElement, id: string) => root.querySelector<HTMLElement>(`.layer-row[data-layer="${id}"]`)!;
  const outOfDate = (root: HTMLElement) => root.querySelector('.editor-status .stale')?.textContent?.trim() ?? null;

  it('regenerates a lower layer without a chart while a paint layer is active, and marks it until it comes', async () => {
    let reply: (p: unknown) => void = () => {};
    const bridge = installBridge((cmd) => (cmd === 'pattern_generate' ? new Promise((r) => (reply = r)) : null));
    editor.loadProject(
      project([image('low', null, { name: 'Heart' }), blank('paint', { pixel_edits: { '1,1': '310' } })], {
        canvas: { width: 2, height: 2 },
      }),
    );
    router.go('editor');
    const root = render(EditorScreen);
    expect(editor.activeLayerId).toBe('paint');
    expect(outOfDate(root)).toBe('Pattern out of date');
    const dot = rowOf(root, 'low').querySelector('.description [title="Pattern out of date"]');
    expect(rowOf(root, 'low').querySelector('.description')?.textContent).toBe('image');
    expect(dot).not.toBeNull();
    expect(rowOf(root, 'paint').querySelector('[title="Pattern out of date"]')).toBeNull();
    await vi.waitFor(() => expect(generated(bridge)).toEqual(['doc-low']), { timeout: 10_000 });
    reply(heart);
    await vi.waitFor(() => expect(editor.outOfDate).toBe(false));
    flushSync();
    expect(editor.pattern?.palette.map((t) => t.code)).toEqual(['666', '310']);
    expect([outOfDate(root), rowOf(root, 'low').querySelector('[title="Pattern out of date"]')]).toEqual([null, null]);
    expect(rowOf(root, 'low').querySelector('.description')?.textContent).toBe('2×2');
  });

  it('with auto-apply off, Apply regenerates every out-of-date visible layer in turn, not a hidden one', async () => {
    const bridge = installBridge((cmd) => (cmd === 'pattern_generate' ? heart : null));
    editor.autoApply = false;
    try {
      editor.loadProject(
        project([image('low', null), image('hidden', null, { visible: false }), image('mid', null), blank('paint')], {
          canvas: { width: 2, height: 2 },
        }),
      );
      router.go('editor');
      const root = render(EditorScreen);
      const apply = button(root, 'Apply');
      expect(apply.disabled).toBe(false);
      apply.click();
      await vi.waitFor(() => expect(editor.outOfDate).toBe(false));
      expect(generated(bridge)).toEqual(['doc-low', 'doc-mid']);
      expect(editor.staleLayerIds).toEqual(['hidden']);
      flushSync();
      expect(button(root, 'Apply').disabled).toBe(true);
    } finally {
      editor.autoApply = true;
    }
  });

  it('proposes the file the project was opened from when saving it', async () => {
    const path = '/home/me/patterns/rose.cvstudio';
    const bridge = installBridge((cmd) => {
      if (cmd === 'plugin:dialog|open') return path;
      if (cmd === 'project_open')
        return { title: 'Rose', author: null, fabric_count: 14, brand: 'dmc', canvas: [4, 3], layers: [] };
      return null;
    });
    editor.loadProject(project([image('photo', photo)], { title: 'Fox' }));
    router.go('editor');
    const root = render(EditorScreen);
    const saveDialog = () =>
      bridge.calls
        .filter(([c]) => c === 'plugin:dialog|save')
        .map(([, a]) => (a as { options: { defaultPath: string } }).options.defaultPath);
    root.querySelector<HTMLButtonElement>('button[aria-label="Save"]')!.click();
    await vi.waitFor(() => expect(saveDialog()).toEqual(['Fox.cvstudio']));
    root.querySelector<HTMLButtonElement>('button[aria-label="Open"]')!.click();
    await vi.waitFor(() => expect(editor.project?.title).toBe('Rose'));
    root.querySelector<HTMLButtonElement>('button[aria-label="Save"]')!.click();
    await vi.waitFor(() => expect(saveDialog()).toEqual(['Fox.cvstudio', path]));
  });

  it('proposes a plain file name in the save dialog whatever the title holds', async () => {
    const bridge = installBridge(() => null);
    editor.loadProject(project([image('photo', photo)], { title: '/some/folder/autostart\nname\u202e' }));
    router.go('editor');
    const root = render(EditorScreen);
    root.querySelector<HTMLButtonElement>('button[aria-label="Save"]')!.click();
    await vi.waitFor(() =>
      expect(bridge.calls.filter(([c]) => c === 'plugin:dialog|save').map(([, a]) => a)).toEqual([
        {
          options: {
            title: 'Save pattern',
            defaultPath: 'some folder autostart name.cvstudio',
            filters: [{ name: 'Corvane pattern', extensions: ['cvstudio'] }],
          },
        },
      ]),
    );
  });
});

describe('notes of an opened file', () => {
  it("shows what the core told of the file opened, beside the status message and after it, until 'Got it'", async () => {
    const told = [
      'The chart of the layer “Sky” was damaged in the file and is being made again from its picture and settings; check the threads and symbols you had changed on it.',
      'The chart of the layer “Night” was damaged in the file and is being made again from its picture and settings; check the threads and symbols you had changed on it.',
    ];
    installBridge((cmd) => {
      if (cmd === 'plugin:dialog|open') return '/home/me/garden.cvstudio';
      if (cmd === 'project_open')
        return {
          title: 'Garden',
          author: null,
          fabric_count: 14,
          brand: 'dmc',
          canvas: [4, 3],
          layers: [],
          notices: told,
        };
      return null;
    });
    editor.loadProject(project([image('photo', photo)]));
    router.go('editor');
    const root = render(EditorScreen);
    const notes = () => [...root.querySelectorAll('.file-notices p')].map((p) => p.textContent);
    expect(notes()).toEqual([]);
    root.querySelector<HTMLButtonElement>('button[aria-label="Open"]')!.click();
    await vi.waitFor(() => expect(editor.statusToast).toBe('Opened Garden'));
    flushSync();
    expect(notes()).toEqual(told);
    expect(root.querySelector('.file-notices')!.getAttribute('role')).toBe('status');
    // A newer status message replaces the old one; the notes stay.
    editor.statusToast = 'Something else';
    flushSync();
    expect(notes()).toEqual(told);
    button(root.querySelector<HTMLElement>('.file-notices')!, 'Got it').click();
    flushSync();
    expect(root.querySelector('.file-notices')).toBeNull();
  });
});

describe('layers panel', () => {
  it('gives "✱ Symbol" a motif of the library', async () => {
    editor.loadProject(project([image('photo', photo)], { canvas: { width: 30, height: 30 } }));
    const root = render(LayersPanel);
    button(root, '+ Add ▾').click();
    flushSync();
    button(root, '✱ Symbol').click();
    flushSync();
    const added = editor.project!.layers[1];
    expect(added.kind === 'symbol' && [added.symbol_id, added.name]).toEqual(['heart_small', 'heart_small']);
    expect(findMotif('heart_small')).toBeDefined();
    // It covers cells: the motif's thread is in the composed chart.
    expect(editor.pattern!.palette.some((t) => editor.ownerOf(t.key)?.id === added.id)).toBe(true);
    await tick();
  });
});

describe('layers panel of 10,000 layers', () => {
  // The panel scrolls in a view of its own; no layout here, so the rows' places are stood in for:
  // 46 px apart (a row and the gap after it), the list moved up by what the view has scrolled.
  const PITCH = 46;
  let scrolled = 0;
  let scroller: HTMLElement;
  const book = '漢字😀e\u0301 '.repeat(200_000);

  function renderList() {
    scroller = document.body.appendChild(document.createElement('div'));
    scroller.style.overflowY = 'auto';
    mounted.push(mount(LayersPanel, { target: scroller, context: storeContext(stores) }));
    flushSync();
  }
  function scrollTo(y: number) {
    scrolled = y;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
  }
  const drawn = () => [...scroller.querySelectorAll<HTMLElement>('.layer-row')];
  const rowAt = (row: number) => drawn().find((r) => r.getAttribute('aria-posinset') === String(row + 1))!;
  const midY = (row: number) => row * PITCH - scrolled + 20;

  beforeEach(() => {
    scrolled = 0;
    const box = (top: number, height: number) =>
      ({ top, bottom: top + height, left: 0, right: 240, width: 240, height, x: 0, y: top }) as DOMRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this === scroller) return box(0, 800);
      if (this.matches('ul.list')) return box(-scrolled, editor.project!.layers.length * PITCH - 4);
      if (this.matches('.layer-row')) return box(midY(Number(this.getAttribute('aria-posinset')) - 1) - 20, 42);
      return box(0, 0);
    });
    HTMLElement.prototype.setPointerCapture = () => {};
    // A photo under 9,999 texts; the last text is named after a first line of a million characters.
    const texts = Array.from({ length: 9_999 }, (_, i) => text(`t${i}`, `Text ${i}`, '310', { name: `Text ${i}` }));
    texts[9_998] = text('t9998', book, '310', { name: book });
    editor.loadProject(project([image('photo', photo), ...texts], { canvas: { width: 30, height: 30 } }));
  });
  afterEach(() => {
    delete (HTMLElement.prototype as Partial<HTMLElement>).setPointerCapture;
  });

  it('draws the rows in view, scrolled anywhere, and marks the active one where it is drawn', () => {
    renderList();
    const ids = () => drawn().map((r) => r.dataset.layer);
    expect(drawn().length).toBeLessThan(60);
    // Topmost first: the book-long name shows its first 200 characters.
    expect(ids()[0]).toBe('t9998');
    expect([...rowAt(0).querySelector('.name')!.textContent!]).toHaveLength(200);
    expect(rowAt(0).getAttribute('aria-setsize')).toBe('10000');
    // The active layer (the top one) is marked; scrolled far down, its row is not drawn.
    expect(scroller.querySelectorAll('[aria-selected="true"]')).toHaveLength(1);
    scrollTo(6_000 * PITCH);
    // Row 6,000 is the layer 3,999 (the photo is layer 0, below the texts t0…).
    expect(ids()).toContain('t3998');
    expect(ids()).not.toContain('t9998');
    expect(scroller.querySelectorAll('[aria-selected="true"]')).toHaveLength(0);
    // The list keeps its whole height: the rows left out stand as padding above and below.
    const list = scroller.querySelector<HTMLElement>('ul.list')!;
    const first = Number(drawn()[0].getAttribute('aria-posinset')) - 1;
    expect(list.style.paddingTop).toBe(`${first * PITCH}px`);
    expect(parseFloat(list.style.paddingBottom)).toBe((10_000 - first - drawn().length) * PITCH);
    // Selecting a drawn row marks it and nothing else.
    rowAt(6_002).querySelector<HTMLButtonElement>('button[aria-label="Select layer"]')!.click();
    flushSync();
    expect(editor.activeLayerId).toBe('t3996');
    expect([...scroller.querySelectorAll('[aria-selected="true"]')]).toEqual([rowAt(6_002)]);
    expect(rowAt(6_002).classList.contains('active')).toBe(true);
    // Scrolled to the end, the photo is the last row.
    scrollTo(10_000 * PITCH);
    expect(ids().at(-1)).toBe('photo');
  });

  it('renames a row scrolled to, and starts a name too long to edit empty', async () => {
    renderList();
    scrollTo(5_000 * PITCH);
    rowAt(5_001)
      .querySelector<HTMLElement>('.name')!
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await tick();
    const field = scroller.querySelector<HTMLInputElement>('input.rename')!;
    expect(field.value).toBe('Text 4997');
    field.value = '  Sky  ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    flushSync();
    expect(editor.project!.layers.find((l) => l.id === 't4997')!.name).toBe('Sky');
    expect(rowAt(5_001).querySelector('.name')!.textContent).toBe('Sky');
    // The book-long name: the field starts empty, and leaving it keeps the name.
    scrollTo(0);
    rowAt(0)
      .querySelector<HTMLElement>('.name')!
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await tick();
    const long = scroller.querySelector<HTMLInputElement>('input.rename')!;
    expect(long.value).toBe('');
    long.dispatchEvent(new FocusEvent('blur'));
    flushSync();
    expect(editor.project!.layers.at(-1)!.name).toBe(book);
  });

  it.each([
    ['onto a row further down', 7_003, 7_000, 10_000 - 1 - 7_003],
    ['onto a row further up', 6_990, 7_000, 10_000 - 1 - 6_990],
    ['back onto its own row', 7_000, 7_000, 10_000 - 1 - 7_000],
  ])('reorders by the handle of a row scrolled to, dropped %s', (_, target, from, index) => {
    renderList();
    scrollTo(7_000 * PITCH - 300);
    const id = rowAt(from).dataset.layer!;
    const handle = rowAt(from).querySelector<HTMLElement>('.handle')!;
    handle.dispatchEvent(
      new PointerEvent('pointerdown', { button: 0, pointerId: 7, clientY: midY(from), bubbles: true }),
    );
    flushSync();
    window.dispatchEvent(new PointerEvent('pointermove', { pointerId: 7, clientY: midY(target), bubbles: true }));
    flushSync();
    expect(rowAt(from).classList.contains('dragging')).toBe(true);
    expect(drawn().filter((r) => r.classList.contains('drop-target'))).toEqual(target === from ? [] : [rowAt(target)]);
    window.dispatchEvent(new PointerEvent('pointerup', { pointerId: 7, clientY: midY(target), bubbles: true }));
    flushSync();
    expect(editor.project!.layers.findIndex((l) => l.id === id)).toBe(index);
    expect(drawn().some((r) => r.classList.contains('dragging') || r.classList.contains('drop-target'))).toBe(false);
  });

  it('ends a drag whose row was scrolled out of the rows drawn, and drops it on the row under the pointer', () => {
    renderList();
    scrollTo(3_000 * PITCH);
    const id = rowAt(3_002).dataset.layer!;
    rowAt(3_002)
      .querySelector<HTMLElement>('.handle')!
      .dispatchEvent(new PointerEvent('pointerdown', { button: 0, pointerId: 3, clientY: midY(3_002), bubbles: true }));
    // The panel scrolls a long way while the row is held: its handle leaves the page.
    scrollTo(8_000 * PITCH);
    expect(rowAt(3_002)).toBeUndefined();
    window.dispatchEvent(new PointerEvent('pointermove', { pointerId: 3, clientY: midY(8_005), bubbles: true }));
    window.dispatchEvent(new PointerEvent('pointerup', { pointerId: 3, clientY: midY(8_005), bubbles: true }));
    flushSync();
    expect(editor.project!.layers.findIndex((l) => l.id === id)).toBe(10_000 - 1 - 8_005);
  });
});

describe('text layer settings', () => {
  it.each([
    ['of 100,000 characters is edited in the Content field', 'a'.repeat(100_000), null],
    ['of a million characters shows its start, read-only, and says why', '漢😀e\u0301\n'.repeat(250_000), '1,250,000'],
  ])('a text %s', (_, content, count) => {
    editor.loadProject(project([text('t', content, '310')], { canvas: { width: 30, height: 30 } }));
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(
      mount(LayerSection, { target, props: { layer: editor.project!.layers[0] }, context: storeContext(stores) }),
    );
    flushSync();
    const area = target.querySelector<HTMLTextAreaElement>('textarea')!;
    const note = [...target.querySelectorAll('.hint')].find((n) => n.textContent?.startsWith('Too long'));
    if (count === null) {
      expect([area.readOnly, area.value.length, note]).toEqual([false, 100_000, undefined]);
      area.focus();
      area.value = 'Hello';
      area.dispatchEvent(new Event('input', { bubbles: true }));
      // Stored once the field is left (or at the next frame).
      area.blur();
      flushSync();
      expect(editor.project!.layers[0]).toMatchObject({ content: 'Hello', name: 'Hello' });
      expect(area.value).toBe('Hello');
    } else {
      expect(area.readOnly).toBe(true);
      expect([...area.value]).toHaveLength(2_000);
      expect(content.startsWith(area.value)).toBe(true);
      expect(note?.textContent).toBe(`Too long to edit here (${count} characters)`);
    }
  });
});

describe('threads legend', () => {
  it('draws only the rows in view of a chart of 5,000 threads, and selects a row scrolled to', () => {
    installBridge((cmd) => (cmd === 'palette_for_brand' ? [] : null));
    const palette = Array.from({ length: 5000 }, (_, i) => thread(String(i + 1), '', [i % 256, 0, 0]));
    const big = {
      width: 100,
      height: 50,
      cells: Array.from({ length: 5000 }, (_, i) => i),
      palette,
      brand: 'dmc' as const,
    };
    editor.loadProject(project([image('photo', big)], { canvas: { width: 100, height: 50 } }));
    const root = render(ThreadsLegend);
    expect(root.querySelector('.count')!.textContent).toBe('5000 · 5,000 st');
    const drawn = () => [...root.querySelectorAll<HTMLElement>('.legend .row')].map((r) => r.dataset.thread);
    expect(drawn().length).toBeLessThan(100);
    expect(drawn()[0]).toBe('dmc:1');
    // Scrolled far down (no layout here: a row is as high as assumed, 36 px).
    const rows = root.querySelector<HTMLElement>('.rows')!;
    Object.defineProperty(rows, 'scrollTop', { value: 4000 * 36, configurable: true });
    rows.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(drawn()).toContain('dmc:4001');
    expect(drawn()).not.toContain('dmc:1');
    const row = root.querySelector<HTMLElement>('.row[data-thread="dmc:4001"]')!;
    row.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    expect(editor.selectedThread).toBe('dmc:4001');
    expect(root.querySelector('.picker.replace')?.previousElementSibling).toBe(row);
    expect(root.querySelector('.picker.replace')!.textContent).toContain('Replace with');
  }, 60_000);

  it('keeps the selection on the same thread when a recomposition moves it in the palette', () => {
    installBridge((cmd) => (cmd === 'palette_for_brand' ? [] : null));
    editor.loadProject(project([image('photo', photo), blank('paint')]));
    const root = render(ThreadsLegend);
    const rowOf = (key: string) => root.querySelector<HTMLElement>(`.row[data-thread="${key}"]`)!;
    rowOf('dmc:666').click();
    flushSync();
    expect(editor.selectedThread).toBe('dmc:666');
    expect(editor.indexOfThread('dmc:666')).toBe(2);
    // A layer below with other threads: every palette position moves.
    const lower = editor.addLayerFromDoc(
      doc('doc-lower', chart(['01'], [thread('800', '■', [1, 2, 3]), thread('801', '●', [4, 5, 6])])),
    )!;
    editor.reorderLayer(lower.id, 0);
    flushSync();
    expect(editor.indexOfThread('dmc:666')).toBe(4);
    expect(rowOf('dmc:666').getAttribute('aria-pressed')).toBe('true');
    expect(root.querySelectorAll('.row[aria-pressed="true"]')).toHaveLength(1);
    expect(root.querySelector('.picker.replace')?.previousElementSibling).toBe(rowOf('dmc:666'));
  });

  it('shows "Loading … palette…" only while the catalogue loads, and asks again when the selection changes', async () => {
    let answer: 'refuse' | 'wait' = 'refuse';
    let release: (list: unknown) => void = () => {};
    const bridge = installBridge((cmd) => {
      if (cmd !== 'palette_for_brand') return null;
      if (answer === 'refuse') throw 'the catalogue is not there';
      return new Promise((r) => (release = r));
    });
    // Madeira threads: no earlier test has loaded (and so kept) that brand's catalogue.
    const madeira = chart(['01'], [thread('2400', '■', [0, 0, 0]), thread('0210', '●', [200, 0, 0])], 'madeira');
    editor.loadProject(project([image('photo', madeira)]));
    const root = render(ThreadsLegend);
    const loads = () => bridge.calls.filter(([cmd]) => cmd === 'palette_for_brand').length;
    const note = () => root.querySelector('.picker.replace')?.textContent ?? null;
    root.querySelector<HTMLElement>('.row[data-thread="madeira:0210"]')!.click();
    flushSync();
    expect(note()).toContain('Loading Madeira palette…');
    await vi.waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('palette_for_brand failed', 'the catalogue is not there'),
    );
    flushSync();
    // The list stays open, with its filter, and says nothing of loading; nothing is asked again.
    expect(note()).not.toContain('Loading');
    expect(root.querySelector('.picker.replace input')).not.toBeNull();
    expect(loads()).toBe(1);
    // Another thread: asked again, and loading while the answer is on its way.
    answer = 'wait';
    root.querySelector<HTMLElement>('.row[data-thread="madeira:2400"]')!.click();
    flushSync();
    await vi.waitFor(() => expect(loads()).toBe(2));
    expect(note()).toContain('Loading Madeira palette…');
    release([{ code: '3865', name: 'Winter White', rgb: [250, 246, 240] }]);
    await vi.waitFor(() => expect(root.querySelectorAll('.cat-swatch')).toHaveLength(1));
    expect(note()).not.toContain('Loading');
  });

  it('disables the symbol of a thread a symbol layer owns, saying why', () => {
    editor.loadProject(
      project([image('photo', photo), symbol('motif', 'plus', '3865', { name: 'Star' })], {
        canvas: { width: 8, height: 8 },
      }),
    );
    const root = render(ThreadsLegend);
    const own = root.querySelector<HTMLButtonElement>('[aria-label="Change symbol for DMC 3865"]')!;
    expect(own.disabled).toBe(true);
    expect(own.title).toBe(
      "This thread belongs to the symbol layer “Star”; only threads of an image layer's chart can change symbol.",
    );
    const photoThread = root.querySelector<HTMLButtonElement>('[aria-label="Change symbol for DMC 321"]')!;
    expect([photoThread.disabled, photoThread.title]).toEqual([false, 'Change symbol']);
  });

  it('tells the stitcher when the chart keeps another symbol after a change', async () => {
    // The upper image layer's thread asks for "■", which the lower layer's thread keeps.
    const upper = chart(['0'], [thread('403', '●', [9, 9, 9])], 'anchor');
    installBridge((cmd) =>
      cmd === 'pattern_set_symbol' ? chart(['0'], [thread('403', '■', [9, 9, 9])], 'anchor') : null,
    );
    editor.loadProject(project([image('photo', photo), image('upper', upper)]));
    const root = render(ThreadsLegend);
    root.querySelector<HTMLButtonElement>('[aria-label="Change symbol for Anchor 403"]')!.click();
    flushSync();
    root.querySelector<HTMLButtonElement>('.symbol-grid button[title="■"]')!.click();
    await vi.waitFor(() => expect(editor.statusToast).not.toBe(''));
    const shown = editor.threadOf('anchor:403')!.symbol;
    expect(shown).not.toBe('■');
    expect(editor.statusToast).toBe(
      `Anchor 403 shows “${shown}”, not “■”: a thread of a lower layer already uses “■”.`,
    );
    expect(editor.selectedThread).toBeNull();
  });
});
