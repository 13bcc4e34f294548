// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { createEditorStore, type EditorStore } from '../../src/lib/stores/editor.svelte';
import { blank, chart, image, project, thread } from '../model/fixtures';

let store: EditorStore | null = null;
afterEach(() => store?.destroy());

describe('the output screens’ document', () => {
  it('is the active image layer’s, else the topmost image layer’s, else none', () => {
    store = createEditorStore({ root: () => null, storage: () => null });
    const c = chart(['00'], [thread('310', '■')]);
    store.loadProject(
      project([image('low', c), image('high', c), blank('paint')], { title: 'Rose', fabric_count: 16 }),
    );
    store.selectLayer('paint');
    expect(store.doc).toBeNull();
    expect(store.outputDoc).toMatchObject({ id: 'doc-high', title: 'Rose', fabric_count: 16 });
    store.selectLayer('low');
    expect(store.outputDoc?.id).toBe('doc-low');
    store.loadProject(project([blank('only')]));
    expect(store.outputDoc).toBeNull();
  });
});
