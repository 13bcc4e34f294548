// What the editor store knows of threads beyond the charts: the last known record of every thread
// (from the image layers' charts and the legend's replacements) and the brands' catalogues, for
// codes that no chart names (a text layer's colour after a project is reopened, a painted thread).
// The records feed the compositor and are not observed by views; `version` changes when the
// catalogues teach it threads, so that the chart is composed again.
import type { Brand, EditorProject, PaletteEntryDto, PatternThreadDto } from '../ipc/types';
import { ipc, isDesktop } from '../ipc';
import { layerBrand } from '../model/compose';
import { type ThreadKey, type ThreadLookup, keyBrand, keyCode, threadFromEntry, threadKey } from '../model/threads';

export class ThreadBook {
  #meta = new Map<ThreadKey, PatternThreadDto>();
  #catalogueThreads = new Map<Brand, Map<string, PatternThreadDto>>();
  #catalogues = new Map<Brand, Promise<PaletteEntryDto[]>>();
  #failed = new Set<Brand>();
  #version = $state(0);

  /** Read by the composition, so that new catalogue threads recompose the chart. */
  get version(): number {
    return this.#version;
  }

  readonly lookup: ThreadLookup = (key) =>
    this.#meta.get(key) ?? this.#catalogueThreads.get(keyBrand(key))?.get(keyCode(key));

  get(key: ThreadKey): PatternThreadDto | undefined {
    return this.#meta.get(key);
  }

  remember(brand: Brand, thread: PatternThreadDto): void {
    this.#meta.set(threadKey(brand, thread.code), { ...thread });
  }

  forget(): void {
    this.#meta = new Map();
  }

  /** The charts' threads first (bottom layer first, first record met wins), then every older record. */
  refresh(project: EditorProject): void {
    const meta = new Map<ThreadKey, PatternThreadDto>();
    for (const l of project.layers) {
      if (l.kind !== 'image' || !l.pattern) continue;
      const brand = layerBrand(l, project.brand);
      for (const t of l.pattern.palette) {
        const key = threadKey(brand, t.code);
        if (!meta.has(key)) meta.set(key, t);
      }
    }
    for (const [k, t] of this.#meta) if (!meta.has(k)) meta.set(k, t);
    this.#meta = meta;
  }

  /** A brand's whole catalogue, loaded once per page (a failed load is tried again next time). */
  catalogue(brand: Brand): Promise<PaletteEntryDto[]> {
    let pending = this.#catalogues.get(brand);
    if (!pending) {
      pending = ipc.palette.forBrand(brand);
      this.#catalogues.set(brand, pending);
      pending.then(
        (list) => this.#learn(brand, list),
        (error) => {
          console.warn('palette_for_brand failed:', error);
          this.#catalogues.delete(brand);
          this.#failed.add(brand);
        },
      );
    }
    return pending;
  }

  /** Loads the catalogues of the brands of threads that nothing names (once; not after a failure). */
  resolve(keys: readonly ThreadKey[]): void {
    if (keys.length === 0 || !isDesktop()) return;
    for (const brand of new Set(keys.map(keyBrand))) {
      if (!this.#catalogueThreads.has(brand) && !this.#failed.has(brand)) this.catalogue(brand).catch(() => {});
    }
  }

  #learn(brand: Brand, list: PaletteEntryDto[]): void {
    if (this.#catalogueThreads.has(brand) || !Array.isArray(list)) return;
    const threads = new Map<string, PatternThreadDto>();
    for (const e of list) threads.set(e.code, threadFromEntry(e));
    this.#catalogueThreads.set(brand, threads);
    this.#version += 1;
  }
}
