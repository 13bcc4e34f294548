// @vitest-environment jsdom
// The editor store made of parts: `editor` reaches every field and operation by its own name on
// the part that owns it, and screens find the stores in their context, so that each mounted set
// works on its own.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { createEditorParts } from '../src/lib/stores/editor.svelte';
import { createAppStores, storeContext } from '../src/lib/stores/context';
import LayersPanel from '../src/screens/editor/LayersPanel.svelte';
import { blank, chart, image, project, thread } from './model/fixtures';

const cleanups: Array<() => void> = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  document.body.innerHTML = '';
});

// The fields and operations that the store offers by name, as the screens and the browser tests use
// them: the names the store's description in the folder map lists (src/lib/README.md, "The store"),
// apart from the names of the parts, record types and the store's options.
function listedMembers(parts: readonly string[]): string[] {
  const readme = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../src/lib/README.md'), 'utf8');
  const from = readme.indexOf('## The store');
  const to = readme.indexOf('\n## ', from + 1);
  const names = new Set<string>();
  for (const m of readme.slice(from, to < 0 ? undefined : to).matchAll(/(option )?`([a-z][A-Za-z]*)(\([^`]*\))?`/g))
    if (!m[1] && !parts.includes(m[2])) names.add(m[2]);
  return [...names];
}

describe('editor store parts', () => {
  it('reaches every field and operation on the part that owns it, reading and writing through', () => {
    const parts = createEditorParts({ root: () => null, storage: () => null });
    const { editor, view, opened, composed, layers } = parts;
    cleanups.push(() => editor.destroy());
    const listed = listedMembers(Object.keys(parts));
    expect(listed).toEqual(expect.arrayContaining(['project', 'zoom', 'loadProject', 'importImage']));
    expect(listed.filter((name) => !(name in editor))).toEqual([]);

    editor.zoom = 1000;
    expect(view.zoom).toBe(800);
    view.paintMode = 'erase';
    expect(editor.paintMode).toBe('erase');

    const photo = chart(['01'], [thread('310'), thread('321')]);
    editor.loadProject(project([image('photo', photo), blank('paint')]));
    expect([opened.project, opened.activeLayerId, view.paintMode]).toEqual([editor.project, 'paint', null]);
    layers.setLayerVisible('paint', false);
    expect(editor.project!.layers[1].visible).toBe(false);
    expect(editor.pattern).toBe(composed.pattern);
    expect(editor.pattern!.palette.map((t) => t.key)).toEqual(['dmc:310', 'dmc:321']);
  });

  it('gives each mounted screen the stores it was mounted with', () => {
    const names = ['Fox', 'Owl'];
    const roots = names.map((name) => {
      const stores = createAppStores({ root: () => null, storage: () => null });
      stores.editor.loadProject(project([image(name, chart(['0'], [thread('310')]))]));
      const target = document.body.appendChild(document.createElement('div'));
      const app = mount(LayersPanel, { target, context: storeContext(stores) });
      cleanups.push(() => {
        unmount(app);
        stores.editor.destroy();
      });
      return target;
    });
    flushSync();
    expect(roots.map((r) => r.textContent)).toEqual([expect.stringContaining('Fox'), expect.stringContaining('Owl')]);
    expect(roots[0].textContent).not.toContain('Owl');
  });

  it('refuses a screen mounted without stores', () => {
    const target = document.body.appendChild(document.createElement('div'));
    expect(() => mount(LayersPanel, { target })).toThrow('no stores in context');
  });
});
