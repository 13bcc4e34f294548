import { mount } from 'svelte';
import App from './App.svelte';

/** Mounts the interface into the entry page's `#app`. */
export function mountApp(doc: Document = document) {
  const target = doc.getElementById('app');
  if (!target) throw new Error('#app missing');
  return mount(App, { target });
}
