import { mount } from 'svelte';
import App from './App.svelte';
import { reportUnsaved } from './lib/ipc';
import { setSurfaceFactory } from './lib/model/textCells';
import { pageContext } from './lib/render/surface';
import { type AppStores, createAppStores } from './lib/stores/context';

/**
 * Mounts the interface into the entry page's `#app` with its stores (made here unless given): the
 * editor store tells the window about unsaved work, and text layers are drawn on the page's canvas.
 */
export function mountApp(doc: Document = document, stores?: AppStores) {
  const target = doc.getElementById('app');
  if (!target) throw new Error('#app missing');
  setSurfaceFactory(pageContext);
  return mount(App, { target, props: { stores: stores ?? createAppStores({ onUnsavedChange: reportUnsaved }) } });
}
