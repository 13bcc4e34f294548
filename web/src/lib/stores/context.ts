// The stores of the running interface, handed from the app root to every screen and panel through
// Svelte's context: a screen takes the parts it uses with `appStores()`. The app makes one set when
// it starts; a component test makes its own and mounts with `storeContext(stores)`.
import { getContext, setContext } from 'svelte';
import { type Router, createRouter } from '../router.svelte';
import { type EditorParts, type EditorStore, type EditorStoreOptions, createEditorParts } from './editor.svelte';

export interface AppStores extends EditorParts {
  /** The editor store as one object over the parts. */
  editor: EditorStore;
  router: Router;
}

const KEY = Symbol('cv.appStores');

/** The editor store's parts, `editor` over them, and the router. */
export function createAppStores(options: EditorStoreOptions = {}): AppStores {
  return { ...createEditorParts(options), router: createRouter() };
}

/** Hands the stores to the components below (the app root). */
export function setAppStores(stores: AppStores): AppStores {
  return setContext(KEY, stores);
}

/** The stores handed down by the app root (or a test's `storeContext`). */
export function appStores(): AppStores {
  const stores = getContext<AppStores | undefined>(KEY);
  if (!stores) throw new Error('no stores in context: mount under the app root, or with storeContext(stores)');
  return stores;
}

/** The context a component is mounted with to find these stores (tests). */
export function storeContext(stores: AppStores): Map<symbol, AppStores> {
  return new Map([[KEY, stores]]);
}
