// The open project: the layered record, the active layer, which image layers are out of date with
// their parameters, the pixel-art hints dismissed, and whether a save has written every change. Every
// change replaces the project record (and the changed layer record) instead of changing it in place,
// and stores the chart brand that the stitches choose; the thread metadata follows each record.
//
// The layer, edit and file operations of the editor (layers.ts, edits.ts, files.ts) change the
// project through the writers at the end of this class.
import type { Brand, DocumentDto, EditorLayer, EditorProject, ImageLayer, QuantizeParams } from '../ipc/types';
import type { NoticeStore } from './notices.svelte';
import type { ThreadBook } from './threadBook.svelte';
import type { ViewStore } from './view.svelte';
import { patchedProject, underChartBrand } from '../model/brand';
import { keepImageCodes } from '../model/edits';
import {
  canvasForChart,
  layerDocument,
  outputImageLayer,
  projectFromDoc,
  projectWithLayerDoc,
  unchartedImageIds,
  withUniqueLayerIds,
} from '../model/layers';
import { WaitingTexts } from '../editor/editedText';
import { wantsPixelArtHint } from '../model/params';
import { fileStem, plainFileStem } from '../model/fileNames';
import type { AwaitedChart } from '../model/sentChart';

/** A failed generation: the layer record it was made from, and the error's text. */
export interface GenerationFailure {
  layer: EditorLayer;
  error: string;
}

export class ProjectStore {
  #project = $state.raw<EditorProject | null>(null);
  #activeLayerId = $state<string | null>(null);
  /** Ids of image layers whose chart is out of date with their parameters. */
  #stale = $state.raw<ReadonlySet<string>>(new Set());
  /**
   * Image layers whose last generation failed, with the layer record it was made from: the layer
   * is not regenerated automatically again until that record is replaced (its next change, or
   * shown again after being hidden).
   */
  #failures = $state.raw<ReadonlyMap<string, GenerationFailure>>(new Map());
  /** The file the open project was opened from or last saved to. */
  #filePath = $state<string | null>(null);
  // Counts the projects loaded and closed: what was chosen for one project is not another's.
  #loads = 0;
  #dismissedHints = $state.raw<ReadonlySet<string>>(new Set());
  // Unsaved changes: every change of the project counts one revision; a save records the revision
  // it wrote. Opening, regenerating a chart for its own parameters and view settings count none.
  #revision = $state(0);
  #savedRevision = $state(0);
  // Texts typed into fields and not yet stored (a field stores its text once a frame).
  readonly #typing = new WaitingTexts();
  /**
   * The title is not one the stitcher gave: it is the picture's name, or the name of the file it
   * was opened from, and a save under another name renames the pattern after that file.
   */
  #titleFollowsFile = true;

  #unsaved = $derived(this.#project !== null && this.#revision !== this.#savedRevision);
  #activeLayer = $derived(this.#project?.layers.find((l) => l.id === this.#activeLayerId) ?? null);
  #doc = $derived.by((): DocumentDto | null => {
    const p = this.#project;
    const l = this.#activeLayer;
    return p && l?.kind === 'image' ? layerDocument(p, l) : null;
  });
  #outputDoc = $derived.by((): DocumentDto | null => {
    const p = this.#project;
    const l = p && outputImageLayer(p.layers, this.#activeLayer);
    return p && l ? layerDocument(p, l) : null;
  });

  readonly #threads: ThreadBook;
  readonly #view: ViewStore;
  readonly #notices: NoticeStore;

  /** `notices`: what was told of the file opened last belongs to the project loaded from it. */
  constructor(threads: ThreadBook, view: ViewStore, notices: NoticeStore) {
    this.#threads = threads;
    this.#view = view;
    this.#notices = notices;
  }

  // --- Read ------------------------------------------------------------------------------------
  get project(): EditorProject | null {
    return this.#project;
  }
  get activeLayerId(): string | null {
    return this.#activeLayerId;
  }
  get activeLayer(): EditorLayer | null {
    return this.#activeLayer;
  }
  /** The active image layer's parameters, or null. */
  get params(): QuantizeParams | null {
    const l = this.#activeLayer;
    return l?.kind === 'image' ? l.params : null;
  }
  get brand(): Brand | null {
    return this.#project?.brand ?? null;
  }
  /** The active image layer seen as a document, or null when the active layer is not an image. */
  get doc(): DocumentDto | null {
    return this.#doc;
  }
  set doc(doc: DocumentDto) {
    const p = this.#project;
    const l = this.#activeLayer;
    if (!p || l?.kind !== 'image') {
      this.loadDocument(doc);
      return;
    }
    this.commit(projectWithLayerDoc(p, l, doc));
  }
  /**
   * The document the export and materials screens register their output under: the active image
   * layer's, else the topmost image layer's (the chart itself is the composed one either way).
   */
  get outputDoc(): DocumentDto | null {
    return this.#outputDoc;
  }
  /** The open project has changes that no save has written. */
  get unsaved(): boolean {
    return this.#unsaved;
  }
  /** The active image layer's chart is out of date with its parameters. */
  get stale(): boolean {
    const l = this.#activeLayer;
    return l?.kind === 'image' && this.#stale.has(l.id);
  }
  /** Image layers whose chart is out of date, bottom first: each is regenerated for itself. */
  get staleLayerIds(): string[] {
    return (this.#project?.layers ?? []).filter((l) => l.kind === 'image' && this.#stale.has(l.id)).map((l) => l.id);
  }
  isLayerStale(id: string): boolean {
    return this.#stale.has(id);
  }
  /** Visible image layers whose chart is out of date, bottom first (Apply regenerates them all). */
  get staleVisibleLayerIds(): string[] {
    return (this.#project?.layers ?? []).filter((l) => this.#staleAndVisible(l)).map((l) => l.id);
  }
  /** Some visible image layer's chart is out of date. */
  get outOfDate(): boolean {
    return this.staleVisibleLayerIds.length > 0;
  }
  /**
   * The layer to regenerate automatically next: the active image layer when it is visible and out
   * of date, else the lowest such layer; a layer whose generation failed waits for its next change.
   */
  get nextStaleLayerId(): string | null {
    const due = (this.#project?.layers ?? []).filter(
      (l) => this.#staleAndVisible(l) && this.#failures.get(l.id)?.layer !== l,
    );
    return (due.find((l) => l.id === this.#activeLayerId) ?? due[0])?.id ?? null;
  }
  /**
   * The lowest visible image layer without a chart, which the composed chart lacks, with the error
   * of its failed generation (null while it may still come): export and materials wait for it.
   */
  get awaitedChart(): AwaitedChart | null {
    const l = this.#project?.layers.find((l) => l.kind === 'image' && l.visible && !l.pattern);
    if (!l) return null;
    const failed = this.#failures.get(l.id);
    return { name: l.name, error: failed?.layer === l ? failed.error : null };
  }
  /** A number that changes whenever another project is loaded or the project is closed. */
  get loads(): number {
    return this.#loads;
  }
  /** The file the open project was opened from or last saved to, or null. */
  get filePath(): string | null {
    return this.#filePath;
  }
  get pixelArtHint(): boolean {
    const l = this.#activeLayer;
    return l?.kind === 'image' && wantsPixelArtHint(l, this.#dismissedHints.has(l.id));
  }

  // --- Project and documents -------------------------------------------------------------------
  loadProject(project: EditorProject): void {
    this.#loads += 1;
    this.#threads.forget();
    this.#dismissedHints = new Set();
    this.commit(withUniqueLayerIds(project), false);
    this.#savedRevision = this.#revision;
    const loaded = this.#project!;
    this.#activeLayerId = loaded.layers.at(-1)?.id ?? null;
    this.#stale = new Set(unchartedImageIds(loaded.layers));
    this.#failures = new Map();
    this.#filePath = null;
    this.#titleFollowsFile = true;
    this.#view.startProject();
    this.#notices.dismissFileNotices();
  }

  loadDocument(doc: DocumentDto): void {
    this.loadProject(projectFromDoc(doc, doc.title || 'Background'));
  }

  clearDoc(): void {
    this.#loads += 1;
    this.#savedRevision = this.#revision;
    this.#project = null;
    this.#activeLayerId = null;
    this.#stale = new Set();
    this.#failures = new Map();
    this.#filePath = null;
    this.#notices.dismissFileNotices();
  }

  patchProject(patch: Partial<EditorProject>): void {
    this.settleTyping();
    const p = this.#project;
    if (p) this.commit(patchedProject(p, patch));
  }

  /** The stitcher names the pattern and its designer (the export's cover, headers and file names). */
  nameProject(title: string, author: string | null): void {
    const p = this.#project;
    if (!p) return;
    this.#titleFollowsFile = false;
    const designer = author?.trim() ? author.trim() : null;
    if (p.title !== title || p.author !== designer) this.patchProject({ title, author: designer });
  }

  /**
   * The project is about to be saved at `path`: a title the stitcher did not give becomes the
   * file's name (saved as "Parrots for Grandma.cvstudio", the pattern is "Parrots for Grandma").
   */
  followFileName(path: string): void {
    const p = this.#project;
    const stem = fileStem(path).trim();
    if (!p || !this.#titleFollowsFile || !stem || stem === p.title) return;
    // The proposed name of a title that is no plain file name leaves the title as it was.
    if (stem === plainFileStem(p.title)) return;
    this.patchProject({ title: stem });
  }

  /** Makes a layer active; an id that names no layer of the project is ignored. */
  selectLayer(id: string | null): void {
    if (id === null || this.layer(id)) this.#activeLayerId = id;
  }

  // --- Writers for the editor's operations -----------------------------------------------------
  /**
   * A field holds its text here while some of it waits to be stored; answers the release. The
   * operations that change a layer or hand out the project (a save, an export) take the waiting
   * texts first (`settleTyping`), so that nothing typed is lost or written over.
   */
  holdTyping(flush: () => void): () => void {
    return this.#typing.hold(flush);
  }

  /** Stores every text still waiting in a field. */
  settleTyping(): void {
    this.#typing.settle();
  }

  layer(id: string): EditorLayer | undefined {
    return this.#project?.layers.find((l) => l.id === id);
  }

  activeImage(): ImageLayer | null {
    const l = this.#activeLayer;
    return l?.kind === 'image' ? l : null;
  }

  /** The count of changes so far (a save records the one it wrote). */
  get revision(): number {
    return this.#revision;
  }

  /** Stores a new project: the chart brand chosen by the stitches, thread metadata refreshed; `change` counts it as unsaved. */
  commit(next: EditorProject, change = true): void {
    const project = underChartBrand(next);
    this.#threads.refresh(project);
    this.#project = project;
    if (change) this.#revision += 1;
  }

  /**
   * Replaces one layer record, and the canvas when one is given (nothing when the id names no
   * layer, or the record is the same and no canvas is given).
   */
  replaceLayer(id: string, next: EditorLayer, change = true, canvas: EditorProject['canvas'] | null = null): void {
    const p = this.#project;
    if (!p) return;
    const at = p.layers.findIndex((l) => l.id === id);
    if (at < 0 || (p.layers[at] === next && !canvas)) return;
    const layers = p.layers.slice();
    layers[at] = next;
    this.commit(canvas ? { ...p, layers, canvas } : { ...p, layers }, change);
  }

  /**
   * Replaces an image layer by its changed record, its codes kept naming their threads
   * (`keepImageCodes`); a layer that covered the canvas takes the canvas to its new chart's size
   * (`canvasForChart`: a turn, a regeneration at another size, a re-quantised layer).
   */
  replaceImage(before: ImageLayer, after: ImageLayer, change = true): void {
    const p = this.#project;
    if (!p) return;
    this.replaceLayer(
      before.id,
      keepImageCodes(before, after, p.brand),
      change,
      canvasForChart(p.canvas, before, after),
    );
  }

  /** Puts a new layer on top of the open project and makes it active. */
  addLayer(layer: EditorLayer): EditorLayer {
    const p = this.#project!;
    this.commit({ ...p, layers: [...p.layers, layer] });
    this.#activeLayerId = layer.id;
    return layer;
  }

  /** Makes a layer active without asking whether it exists (a layer just stored, or none). */
  activate(id: string | null): void {
    this.#activeLayerId = id;
  }

  setStale(id: string, stale: boolean): void {
    if (this.#stale.has(id) === stale) return;
    const next = new Set(this.#stale);
    if (stale) next.add(id);
    else next.delete(id);
    this.#stale = next;
  }

  /** A generation of the layer failed (or, with null, is tried again). */
  setFailure(id: string, failure: GenerationFailure | null): void {
    if (!failure && !this.#failures.has(id)) return;
    const next = new Map(this.#failures);
    if (failure) next.set(id, failure);
    else next.delete(id);
    this.#failures = next;
  }

  dismissHint(id: string): void {
    if (!this.#dismissedHints.has(id)) this.#dismissedHints = new Set([...this.#dismissedHints, id]);
  }

  /** A save wrote the project as it was at `revision` (to the file `path`, when given). */
  markSaved(revision: number = this.#revision, path?: string): void {
    if (!this.#project) return;
    this.#savedRevision = revision;
    if (path !== undefined) this.#filePath = path;
  }

  /** The open project was read from the file `path`. */
  openedFrom(path: string): void {
    this.#filePath = path;
    const title = this.#project?.title ?? '';
    this.#titleFollowsFile = title === '' || title === fileStem(path);
  }

  /** A visible image layer out of date with its parameters, or without any chart to show. */
  #staleAndVisible(l: EditorLayer): boolean {
    return l.kind === 'image' && l.visible && (this.#stale.has(l.id) || !l.pattern);
  }
}
