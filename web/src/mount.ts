import { mount } from 'svelte';
import App from './App.svelte';
import { setSurfaceFactory } from './lib/model/text';
import { pageContext } from './lib/render/surface';

/** Mounts the interface into the entry page's `#app`; text layers are drawn on the page's canvas. */
export function mountApp(doc: Document = document) {
  const target = doc.getElementById('app');
  if (!target) throw new Error('#app missing');
  setSurfaceFactory(pageContext);
  return mount(App, { target });
}
