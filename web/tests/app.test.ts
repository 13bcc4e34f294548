// @vitest-environment jsdom
import { flushSync, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { mountApp } from '../src/mount';
import type { ScreenName } from '../src/lib/router.svelte';
import { type AppStores, createAppStores } from '../src/lib/stores/context';
import { doc } from './model/fixtures';

const STAGED = doc(
  'doc-1',
  { width: 2, height: 1, cells: [0, 0], palette: [], brand: 'dmc' },
  { params: { ...doc('x', null).params, width: 2, height: 1 }, source_width: 640, source_height: 480 },
);

let app: ReturnType<typeof mountApp> | null = null;
let stores: AppStores | null = null;

/** Mounts the interface with stores of the test's own. */
function start(): AppStores {
  stores = createAppStores();
  app = mountApp(document, stores);
  return stores;
}

// The chart setup measures its stage; jsdom has no layout.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

afterEach(() => {
  if (app) unmount(app);
  app = null;
  stores?.editor.destroy();
  stores = null;
  document.body.innerHTML = '';
  for (const a of ['data-theme', 'data-wood', 'data-accent']) document.documentElement.removeAttribute(a);
});

function shownScreen(): string | null | undefined {
  const screens = document.querySelectorAll('#app [data-screen]');
  expect(screens).toHaveLength(1);
  return screens[0].getAttribute('data-screen');
}

describe('app root', () => {
  it('stops with "#app missing" when the page has no mount element', () => {
    document.body.innerHTML = '<div id="main"></div>';
    expect(() => mountApp()).toThrow(new Error('#app missing'));
    expect(document.body.innerHTML).toBe('<div id="main"></div>');
  });

  it('mounts the welcome screen and applies the theme', () => {
    document.body.innerHTML = '<div id="app"></div>';
    start();
    flushSync();
    expect(shownScreen()).toBe('welcome');
    const root = document.documentElement;
    expect([root.dataset.theme, root.dataset.wood, root.dataset.accent]).toEqual(['light', 'walnut', 'red']);
  });

  it.each([
    ['staging', 'staging'],
    ['editor', 'editor'],
    ['materials', 'materials'],
    ['export', 'export'],
    ['welcome', 'welcome'],
    ['no-such-screen', 'export'],
    ['', 'export'],
  ])('current %j shows the %s screen', (current, screen) => {
    document.body.innerHTML = '<div id="app"></div>';
    const { router } = start();
    // The chart setup needs a document to work on (without one it goes back to the welcome screen).
    if (current === 'staging') router.goStaging({ ...STAGED });
    else router.go(current as ScreenName);
    flushSync();
    expect(shownScreen()).toBe(screen);
  });

  it('rewrites the theme attributes when the store changes them', () => {
    document.body.innerHTML = '<div id="app"></div>';
    const { editor } = start();
    flushSync();
    editor.theme = 'dark';
    editor.wood = 'oak';
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.documentElement.dataset.wood).toBe('oak');
  });
});
