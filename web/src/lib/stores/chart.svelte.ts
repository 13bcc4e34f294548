// The composed chart: the visible layers of the open project composed into one chart (a derived
// value, composed once per batch of changes when read), the threads it holds and who owns them, and
// what the editor knows of threads beyond the charts (the thread book: records and catalogues).
import type { Brand, EditorLayer, PaletteEntryDto, PatternThreadDto } from '../ipc/types';
import type { NoticeStore } from './notices.svelte';
import type { ProjectStore } from './project.svelte';
import type { ThreadBook } from './threadBook.svelte';
import type { ViewStore } from './view.svelte';
import {
  type ComposedBackstitch,
  type ComposedKnot,
  type ComposedPattern,
  type ComposedThread,
  type Composition,
  composer,
  layerBrand,
} from '../model/compose';
import { type ThreadKey, darkestThread, keyOfCode, threadKey } from '../model/threads';
import { type WireChart, wireChart } from '../model/sentChart';

export class ChartStore {
  // A change of one text layer's text (a key typed) lays only that text again.
  readonly #composer = composer();
  #composition = $derived.by((): Composition | null => {
    const version = this.#threads.answersVersion;
    const p = this.#project.project;
    return p ? this.#composer.compose(p.canvas, p.layers, p.brand, this.#threads.lookup, version) : null;
  });
  #wire = $derived(this.#composition ? wireChart(this.#composition) : null);

  readonly #project: ProjectStore;
  readonly #threads: ThreadBook;
  readonly #view: ViewStore;
  readonly #notices: NoticeStore;

  constructor(project: ProjectStore, threads: ThreadBook, view: ViewStore, notices: NoticeStore) {
    this.#project = project;
    this.#threads = threads;
    this.#view = view;
    this.#notices = notices;
  }

  /** Readies the composition for a text layer's text to be typed (see `Composer.prepare`). */
  prepareTyping(layerId: string): void {
    if (this.#composition) this.#composer.prepare(layerId);
  }

  /** The whole result of the compositor, or null without a project. */
  get composition(): Composition | null {
    return this.#composition;
  }
  /** The composed chart of the visible layers. */
  get pattern(): ComposedPattern | null {
    return this.#composition?.pattern ?? null;
  }
  get basePattern(): ComposedPattern | null {
    return this.pattern;
  }
  get codeToLayerOwner(): ReadonlyMap<ThreadKey, string> {
    return this.#composition?.codeToLayerOwner ?? new Map();
  }
  get composedBackstitches(): readonly ComposedBackstitch[] {
    return this.#composition?.backstitches ?? [];
  }
  get composedKnots(): readonly ComposedKnot[] {
    return this.#composition?.french_knots ?? [];
  }
  /** The composed chart and overlays as `export_pdf` and `materials_calculate` take them. */
  get wireChart(): WireChart | null {
    return this.#wire;
  }

  /** The composed palette's entry for a thread, and its index. */
  threadOf(key: ThreadKey | null): ComposedThread | undefined {
    return key === null ? undefined : this.pattern?.palette.find((t) => t.key === key);
  }
  indexOfThread(key: ThreadKey | null): number | null {
    if (key === null) return null;
    const i = this.pattern?.palette.findIndex((t) => t.key === key) ?? -1;
    return i >= 0 ? i : null;
  }
  /** The highlighted thread's index in the current composed palette, for the renderer. */
  get highlightIdx(): number | null {
    return this.indexOfThread(this.#view.highlightThread);
  }
  /** The layer that owns a thread of the composed chart. */
  ownerOf(key: ThreadKey): EditorLayer | null {
    const id = this.codeToLayerOwner.get(key);
    return this.#project.project?.layers.find((l) => l.id === id) ?? null;
  }
  /** The brand whose catalogue offers replacements for a thread: its owner image layer's, else the project's. */
  replacementBrand(key: ThreadKey): Brand | null {
    const owner = this.ownerOf(key);
    const p = this.#project.project;
    return p ? (owner ? layerBrand(owner, p.brand) : p.brand) : null;
  }
  /** The brand that a layer's own codes are written in. */
  brandOfLayer(layer: EditorLayer): Brand {
    return layerBrand(layer, this.#project.project?.brand ?? 'dmc');
  }
  /** The thread key a code of a layer names. */
  keyOfLayerCode(layer: EditorLayer, code: string): ThreadKey {
    return keyOfCode(code, this.brandOfLayer(layer));
  }
  /** The composed chart's darkest thread (the first of equals), or "310" of the project's brand. */
  get defaultStitchKey(): ThreadKey {
    return darkestThread(this.pattern?.palette ?? [])?.key ?? threadKey(this.#project.project?.brand ?? 'dmc', '310');
  }

  /** Stores a thread record (a replacement from a catalogue) under its brand, without recomposing. */
  rememberThreadMeta(brand: Brand, thread: PatternThreadDto): void {
    this.#threads.remember(brand, thread);
  }
  getThreadMeta(key: ThreadKey): PatternThreadDto | undefined {
    return this.#threads.get(key);
  }
  /** A brand's whole catalogue, loaded once per page (a failed load is tried again next time). */
  catalogue(brand: Brand): Promise<PaletteEntryDto[]> {
    return this.#threads.catalogue(brand);
  }

  /**
   * After each composition (one pass per batch of changes): the symbol warning, catalogues for
   * codes that no chart names, and the equivalents of threads that came from a catalogue. Run by
   * the editor store's own reaction.
   */
  settle(): void {
    const c = this.#composition;
    if (!c) return;
    if (c.exhaustedSymbols) this.#notices.symbolsExhausted();
    this.#threads.resolve(c.unresolved);
    this.#threads.learnEquivalents(c.pattern.palette.filter((t) => !t.equivalents?.length).map((t) => t.key));
  }

  /** Equivalents still on their way, to wait for (export and materials send them); null when none are. */
  equivalentsSettled(): ReturnType<ThreadBook['equivalentsSettled']> {
    return this.#threads.equivalentsSettled();
  }
}
