// The editor store: the interface's single owner of the open project, the composed chart, the tools
// and the view settings, made of parts of one concern each (the files beside this one). Each part's
// methods are its only writers; every change replaces the project record (and the changed layer
// record) instead of changing it in place, and the composed chart follows as a derived value.
// Threads are named by thread keys (brand and code, see model/threads.ts).
//
// Screens and panels take the parts they use from the app's context (context.ts). `editor`, the
// store as one object, reaches every field and operation of every part by its own name: the browser
// tests and the store's own tests drive it so.
import { ThreadBook } from './threadBook.svelte';
import { ViewStore } from './view.svelte';
import { NoticeStore } from './notices.svelte';
import { ProjectStore } from './project.svelte';
import { ChartStore } from './chart.svelte';
import { LayerStore } from './layers';
import { EditStore } from './edits';
import { ProjectFiles } from './files';
import { DocumentCalls } from './documents';
import type { KeyValueStorage } from '../pageStorage';

export type { Accent, PaintMode, Theme, ThreadTool, ViewMode, Wood } from './view.svelte';
export type { LayerKindToAdd } from './layers';
export { ZOOM } from './view.svelte';
export { COACHMARK_KEY, EXHAUSTED_MESSAGE } from './notices.svelte';

export interface EditorStoreOptions {
  /** The element that carries the theme attributes. */
  root?: () => HTMLElement | null;
  /** Local storage (null: none; reading and writing it may throw). */
  storage?: () => KeyValueStorage | null;
  /** Told whenever the project's unsaved state changes (the window asks before closing). */
  onUnsavedChange?: (unsaved: boolean) => void;
}

/** The parts of the editor store. */
export interface EditorParts {
  /** View and tool settings, the theme. */
  view: ViewStore;
  /** The status message and the hints. */
  notices: NoticeStore;
  /** The open project, its active layer and what is out of date or unsaved. */
  opened: ProjectStore;
  /** The composed chart and what is known of its threads. */
  composed: ChartStore;
  /** The layers and the active image layer's parameters. */
  layers: LayerStore;
  /** Paint, backstitch and knot edits, and the legend's thread edits. */
  edits: EditStore;
  /** Saving, opening, a blank canvas, the PDF export and the materials. */
  files: ProjectFiles;
  /** Documents not (yet) in the project, for the welcome and chart setup screens. */
  documents: DocumentCalls;
}

/** The editor store as one object: every member of every part, and `destroy`. */
export type EditorStore = ViewStore &
  NoticeStore &
  ProjectStore &
  ChartStore &
  LayerStore &
  EditStore &
  ProjectFiles &
  DocumentCalls & {
    /** Stops the store's own reactions (tests that make many stores). */
    destroy(): void;
  };

/**
 * One object that reaches the members of the parts: accessors read and write the part's, methods
 * run on the part. Two parts that name the same member would make one of them unreachable: that
 * is refused.
 */
function joined(parts: readonly object[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const part of parts) {
    for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(Object.getPrototypeOf(part)))) {
      if (name === 'constructor') continue;
      if (Object.hasOwn(out, name)) throw new Error(`two parts of the editor store name "${name}"`);
      const { get, set, value } = d;
      Object.defineProperty(
        out,
        name,
        typeof value === 'function'
          ? { value: value.bind(part), enumerable: true }
          : { get: get && (() => get.call(part)), set: set && ((v: unknown) => set.call(part, v)), enumerable: true },
      );
    }
  }
  return out;
}

/** Makes the parts of an editor store and `editor` over them. */
export function createEditorParts(options: EditorStoreOptions = {}): EditorParts & { editor: EditorStore } {
  const threads = new ThreadBook();
  const view = new ViewStore(options.root);
  const notices = new NoticeStore(options.storage);
  const opened = new ProjectStore(threads, view, notices);
  const composed = new ChartStore(opened, threads, view, notices);
  const layers = new LayerStore(opened, composed, view, notices);
  const edits = new EditStore(opened, composed, layers, view, notices);
  const files = new ProjectFiles(opened, composed, layers, notices);
  const documents = new DocumentCalls();
  const parts: EditorParts = { view, notices, opened, composed, layers, edits, files, documents };
  // After each change (one pass per batch of changes): the symbol warning and the catalogues for
  // codes that no chart names; and the window is told whether there is unsaved work.
  const report = options.onUnsavedChange;
  const destroy = $effect.root(() => {
    $effect(() => composed.settle());
    if (report) $effect(() => report(opened.unsaved));
  });
  const editor = Object.defineProperty(joined(Object.values(parts)), 'destroy', {
    value: destroy,
  }) as unknown as EditorStore;
  return { ...parts, editor };
}

/** Creates a store (tests make their own; the interface makes one when it starts). */
export function createEditorStore(options: EditorStoreOptions = {}): EditorStore {
  return createEditorParts(options).editor;
}
