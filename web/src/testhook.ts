// The browser tests' view into the interface: the app's stores (the editor store, its parts and the
// router), the facade and the model, on `window.__cvTest`. Loaded only when a test sets
// `window.__CV_TEST_HOOK__` before the page starts; the program itself never does.
import { mount, unmount } from 'svelte';
import { ipc } from './lib/ipc';
import * as compose from './lib/model/compose';
import * as layers from './lib/model/layers';
import * as text from './lib/model/textCells';
import * as chart from './lib/render/chart';
import * as tiles from './lib/render/tiles';
import * as incremental from './lib/render/incremental';
import type { AppStores } from './lib/stores/context';
import { benchProject } from './lib/testing/benchProject';
import ChartRenderer from './lib/ui/ChartRenderer.svelte';

type RendererProps = Parameters<typeof ChartRenderer>[1];

function hookOn(stores: AppStores) {
  return {
    editor: stores.editor,
    router: stores.router,
    /** Every store of the page, the editor store's parts among them. */
    stores,
    ipc,
    compose,
    text,
    layers,
    chart,
    tiles,
    incremental,
    benchProject,
    /** Mounts a chart renderer into an element; answers a function that removes it. */
    mountRenderer(target: HTMLElement, props: RendererProps): () => void {
      const app = mount(ChartRenderer, { target, props });
      return () => void unmount(app);
    },
  };
}

export type TestHook = ReturnType<typeof hookOn>;

/** Puts the hook on the window, over the stores the page's interface runs on. */
export function installTestHook(stores: AppStores): void {
  (window as Window & { __cvTest?: TestHook }).__cvTest = hookOn(stores);
}
