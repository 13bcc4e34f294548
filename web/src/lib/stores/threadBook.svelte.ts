// What the editor store knows of threads beyond the charts: the last known record of every thread
// (from the image layers' charts and the legend's replacements) and the brands' catalogues, for
// codes that no chart names (a text layer's colour after a project is reopened, a painted thread).
// A catalogue names no equivalents: the core answers them for such threads, from the one
// cross-brand table, and the book keeps what it learned for the life of the page. The records feed
// the compositor and are not observed by views; `version` changes when the catalogues or the
// equivalents teach it something, so that the chart is composed again.
import type { Brand, EditorProject, EquivalentDto, PaletteEntryDto, PatternThreadDto } from '../ipc/types';
import { ipc, isDesktop } from '../ipc';
import { layerBrand } from '../model/compose';
import { type ThreadKey, type ThreadLookup, keyBrand, keyCode, threadFromEntry, threadKey } from '../model/threads';

// The core answers at most this many codes of at most this many bytes in one call; catalogue codes
// are a few letters, and a chart's threads a few hundred.
const MAX_CODES = 1024;
const MAX_CODE_BYTES = 64;

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class ThreadBook {
  #meta = new Map<ThreadKey, PatternThreadDto>();
  #catalogueThreads = new Map<Brand, Map<string, PatternThreadDto>>();
  #catalogues = new Map<Brand, Promise<PaletteEntryDto[]>>();
  #failed = new Set<Brand>();
  #chartKeys = new Set<ThreadKey>();
  #equivalents = new Map<ThreadKey, EquivalentDto[]>();
  #asking = new Set<ThreadKey>();
  #inFlight = new Set<Promise<void>>();
  #version = $state(0);

  /** Read by the composition, so that new catalogue threads recompose the chart. */
  get version(): number {
    return this.#version;
  }

  // Records stored without recomposing (a replacement picked, a project's threads read).
  #quietChanges = 0;

  /**
   * Changes whenever the lookup may answer differently, recomposing or not: what a composition
   * keeps from the one before is good only while this stays. Read as `version` is.
   */
  get answersVersion(): number {
    return this.#version + this.#quietChanges;
  }

  readonly lookup: ThreadLookup = (key) => {
    const t = this.#meta.get(key) ?? this.#catalogueThreads.get(keyBrand(key))?.get(keyCode(key));
    if (!t || t.equivalents?.length) return t;
    const equivalents = this.#equivalents.get(key);
    return equivalents && equivalents.length > 0 ? { ...t, equivalents } : t;
  };

  get(key: ThreadKey): PatternThreadDto | undefined {
    return this.#meta.get(key);
  }

  remember(brand: Brand, thread: PatternThreadDto): void {
    this.#meta.set(threadKey(brand, thread.code), { ...thread });
    this.#quietChanges++;
  }

  forget(): void {
    this.#meta = new Map();
    this.#chartKeys = new Set();
    this.#quietChanges++;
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
    this.#chartKeys = new Set(meta.keys());
    for (const [k, t] of this.#meta) if (!meta.has(k)) meta.set(k, t);
    // The same records (a change of a text or a paint layer) keep what compositions kept.
    const same = meta.size === this.#meta.size && [...meta].every(([k, t]) => this.#meta.get(k) === t);
    this.#meta = meta;
    if (!same) this.#quietChanges++;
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

  /**
   * Asks the core for the equivalents of the threads given that the book knows without any and
   * that no chart holds (a chart's threads carry what the core gave them): each thread once per
   * page; a failed request is sent again with the next change.
   */
  learnEquivalents(keys: readonly ThreadKey[]): void {
    if (keys.length === 0 || !isDesktop()) return;
    const byBrand = new Map<Brand, string[]>();
    for (const key of keys) {
      if (this.#equivalents.has(key) || this.#asking.has(key) || this.#chartKeys.has(key)) continue;
      const known = this.lookup(key);
      if (!known || known.equivalents?.length || utf8Length(keyCode(key)) > MAX_CODE_BYTES) continue;
      this.#asking.add(key);
      const codes = byBrand.get(keyBrand(key)) ?? [];
      codes.push(keyCode(key));
      byBrand.set(keyBrand(key), codes);
    }
    for (const [brand, codes] of byBrand) {
      for (let at = 0; at < codes.length; at += MAX_CODES) this.#askEquivalents(brand, codes.slice(at, at + MAX_CODES));
    }
  }

  /** Resolves when the equivalents asked for so far have come (null when none is awaited). */
  equivalentsSettled(): Promise<unknown> | null {
    return this.#inFlight.size > 0 ? Promise.all(this.#inFlight) : null;
  }

  #askEquivalents(brand: Brand, codes: string[]): void {
    const keys = codes.map((c) => threadKey(brand, c));
    const request = ipc.palette.equivalents(brand, codes).then(
      (reply) => {
        let learned = false;
        keys.forEach((key, i) => {
          const equivalents = Array.isArray(reply?.[i]?.equivalents) ? reply[i].equivalents : [];
          this.#equivalents.set(key, equivalents);
          learned ||= equivalents.length > 0;
        });
        if (learned) this.#version += 1;
      },
      (error) => console.warn('thread_equivalents failed:', error),
    );
    const done = request.finally(() => {
      for (const key of keys) this.#asking.delete(key);
      this.#inFlight.delete(done);
    });
    this.#inFlight.add(done);
  }

  #learn(brand: Brand, list: PaletteEntryDto[]): void {
    if (this.#catalogueThreads.has(brand) || !Array.isArray(list)) return;
    const threads = new Map<string, PatternThreadDto>();
    for (const e of list) threads.set(e.code, threadFromEntry(e));
    this.#catalogueThreads.set(brand, threads);
    this.#version += 1;
  }
}
