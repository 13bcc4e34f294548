// The editor store: the interface's single owner of the open project, the composed chart, the tools
// and the view settings. Its methods are the only writers; every change replaces the project record
// (and the changed layer record) instead of changing it in place, and the composed chart follows as
// a derived value. Threads are named by thread keys (brand and code, see model/threads.ts).
//
// The pure rules live in lib/model/; core calls are made here, inside the methods, so that screens
// and panels call the store and never the facade.
import type {
  Brand,
  DocumentDto,
  EditorLayer,
  EditorProject,
  ExportPdfRecord,
  FileBytes,
  ImageLayer,
  MaterialsRecord,
  MaterialsReport,
  PaletteEntryDto,
  PatternDto,
  PatternThreadDto,
  QuantizeParams,
  TransformOp,
} from '../ipc/types';
import { errorText, ipc, reportUnsaved } from '../ipc';
import { ThreadBook } from './threadBook.svelte';
import { patchedProject, underChartBrand } from '../model/brand';
import { type ComposedBackstitch, type ComposedKnot, type ComposedPattern, type ComposedThread, type Composition, composeLayers, layerBrand } from '../model/compose';
import { type Point, addBackstitch, chartHolds, keepImageCodes, localVertex, paintLineOn, recolouredLayers, toggleKnot, withoutIndex } from '../model/edits';
import {
  type BlankCanvasOptions,
  type SymbolOptions,
  type TextOptions,
  blankCanvasParams,
  blankCanvasProject,
  blankLayer,
  canvasForChart,
  defaultColour,
  imageLayerFromDoc,
  imageLayerName,
  layerDocument,
  outputImageLayer,
  projectFromDoc,
  projectSaveRecord,
  projectWithLayerDoc,
  reordered,
  stagedLayerCopy,
  symbolLayer,
  textLayer,
  unchartedImageIds,
  withDoc,
  withUniqueLayerIds,
} from '../model/layers';
import { photoPreset, pixelArtPreset, sameParams, sizePatch, sourceAspect, wantsPixelArtHint } from '../model/params';
import { type ThreadKey, codeIn, darkestThread, keyCode, keyOfCode, threadKey } from '../model/threads';
import { type AwaitedChart, type WireChart, wireChart } from '../model/wire';
import { type TurnOp, turnEdits, turnEditsBy } from '../model/turn';
import { dataUrlBytes } from '../model/staging';
import { type KeyValueStorage, pageStorage } from '../pageStorage';

export type Theme = 'light' | 'dark';
export type Wood = 'walnut' | 'oak' | 'mahogany';
export type Accent = 'red' | 'indigo' | 'moss';
export type ViewMode = 'realistic' | 'grid' | 'original';
export type PaintMode = 'paint' | 'erase' | 'backstitch' | 'knot';
export type ThreadTool = 'color' | 'symbol';
export type LayerKindToAdd = 'image' | 'text' | 'symbol' | 'blank';

export const COACHMARK_KEY = 'cv.coachmark.multilayer.v1';
export const EXHAUSTED_MESSAGE = 'Symbol library exhausted — some threads use “?”. Consider trimming the palette.';
export const ZOOM = Object.freeze({ min: 25, max: 800 });

export interface EditorStoreOptions {
  /** The element that carries the theme attributes. */
  root?: () => HTMLElement | null;
  /** Local storage (null: none; reading and writing it may throw). */
  storage?: () => KeyValueStorage | null;
  /** Told whenever the project's unsaved state changes (the window asks before closing). */
  onUnsavedChange?: (unsaved: boolean) => void;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export class EditorStore {
  // --- State ------------------------------------------------------------------------------------
  #project = $state.raw<EditorProject | null>(null);
  #activeLayerId = $state<string | null>(null);
  /** Ids of image layers whose chart is out of date with their parameters. */
  #stale = $state.raw<ReadonlySet<string>>(new Set());
  /**
   * Image layers whose last generation failed, with the layer record it was made from: the layer
   * is not regenerated automatically again until that record is replaced (its next change, or
   * shown again after being hidden).
   */
  #failures = $state.raw<ReadonlyMap<string, { layer: EditorLayer; error: string }>>(new Map());
  /** The file the open project was opened from or last saved to. */
  #filePath = $state<string | null>(null);
  #dismissedHints = $state.raw<ReadonlySet<string>>(new Set());
  #zoom = $state(100);
  #theme = $state<Theme>('light');
  #wood = $state<Wood>('walnut');
  #accent = $state<Accent>('red');
  #statusToast = $state('');
  #statusToastAt = $state(0);
  #multiLayerCoachmark = $state(false);
  #exhaustedWarned = false;
  // Unsaved changes: every change of the project counts one revision; a save records the revision
  // it wrote. Opening, regenerating a chart for its own parameters and view settings count none.
  #revision = $state(0);
  #savedRevision = $state(0);
  readonly #threads = new ThreadBook();

  // Plain view and tool settings, written by the screens.
  /** Canvas view mode. */
  mode = $state<ViewMode>('realistic');
  /** The thread the legend highlights (the renderer dims the others); see `highlightIdx`. */
  highlightThread = $state<ThreadKey | null>(null);
  /** The thread selected in the legend. */
  selectedThread = $state<ThreadKey | null>(null);
  /** What the legend changes on the selected thread. */
  selectedTool = $state<ThreadTool>('color');
  /** The canvas tool, or null. */
  paintMode = $state<PaintMode | null>(null);
  /** The thread that paint, backstitch and knot use. */
  paintColorCode = $state<ThreadKey | null>(null);
  /** A long operation runs (set by the screens). */
  busy = $state(false);
  /** 0–1: the columns the renderer draws (the editor's needle animation). */
  needleProgress = $state(1);
  /** Regenerate automatically when parameters change. */
  autoApply = $state(true);
  /** `patchSize` keeps the source aspect. */
  aspectLocked = $state(true);

  #composition = $derived.by((): Composition | null => {
    void this.#threads.version;
    const p = this.#project;
    return p ? composeLayers(p.canvas, p.layers, p.brand, this.#threads.lookup) : null;
  });
  #wire = $derived(this.#composition ? wireChart(this.#composition) : null);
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

  readonly #root: () => HTMLElement | null;
  readonly #storage: () => KeyValueStorage | null;
  readonly #dispose: () => void;

  constructor(options: EditorStoreOptions = {}) {
    this.#root = options.root ?? (() => globalThis.document?.documentElement ?? null);
    this.#storage = options.storage ?? pageStorage;
    // After each change (one pass per batch of changes): the symbol warning, catalogues for codes
    // that no chart names, and the equivalents of threads that came from a catalogue.
    const report = options.onUnsavedChange;
    this.#dispose = $effect.root(() => {
      $effect(() => {
        const c = this.#composition;
        if (c) this.#afterCompose(c);
      });
      if (report) $effect(() => report(this.unsaved));
    });
  }

  /** Stops the store's own reactions (tests that make many stores). */
  destroy(): void {
    this.#dispose();
  }

  // --- Project and composed chart (read) --------------------------------------------------------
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
    this.#commit(projectWithLayerDoc(p, l, doc));
  }

  /**
   * The document the export and materials screens register their output under: the active image
   * layer's, else the topmost image layer's (the chart itself is the composed one either way).
   */
  get outputDoc(): DocumentDto | null {
    return this.#outputDoc;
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
  /** The layer that owns a thread of the composed chart. */
  ownerOf(key: ThreadKey): EditorLayer | null {
    const id = this.codeToLayerOwner.get(key);
    return this.#project?.layers.find((l) => l.id === id) ?? null;
  }
  /** The brand whose catalogue offers replacements for a thread: its owner image layer's, else the project's. */
  replacementBrand(key: ThreadKey): Brand | null {
    const owner = this.ownerOf(key);
    const p = this.#project;
    return p ? (owner ? layerBrand(owner, p.brand) : p.brand) : null;
  }
  /** The brand that a layer's own codes are written in. */
  brandOfLayer(layer: EditorLayer): Brand {
    return layerBrand(layer, this.#project?.brand ?? 'dmc');
  }
  /** The thread key a code of a layer names. */
  keyOfLayerCode(layer: EditorLayer, code: string): ThreadKey {
    return keyOfCode(code, this.brandOfLayer(layer));
  }
  /** The composed chart's darkest thread (the first of equals), or "310" of the project's brand. */
  get defaultStitchKey(): ThreadKey {
    return darkestThread(this.pattern?.palette ?? [])?.key ?? threadKey(this.#project?.brand ?? 'dmc', '310');
  }

  // --- View and tool settings ------------------------------------------------------------------
  /** Canvas zoom in per cent, kept within 25–800. */
  get zoom(): number {
    return this.#zoom;
  }
  set zoom(v: number) {
    this.#zoom = Number.isFinite(v) ? clamp(v, ZOOM.min, ZOOM.max) : this.#zoom;
  }
  get theme(): Theme {
    return this.#theme;
  }
  set theme(v: Theme) {
    this.#theme = v;
    this.applyTheme();
  }
  get wood(): Wood {
    return this.#wood;
  }
  set wood(v: Wood) {
    this.#wood = v;
    this.applyTheme();
  }
  get accent(): Accent {
    return this.#accent;
  }
  set accent(v: Accent) {
    this.#accent = v;
    this.applyTheme();
  }
  /** The highlighted thread's index in the current composed palette, for the renderer. */
  get highlightIdx(): number | null {
    return this.indexOfThread(this.highlightThread);
  }
  /** A status message; writing it also sets `statusToastAt` to now. */
  get statusToast(): string {
    return this.#statusToast;
  }
  set statusToast(v: string) {
    this.#statusToast = v;
    this.#statusToastAt = Date.now();
  }
  get statusToastAt(): number {
    return this.#statusToastAt;
  }
  get multiLayerCoachmark(): boolean {
    return this.#multiLayerCoachmark;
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
    const due = (this.#project?.layers ?? []).filter((l) => this.#staleAndVisible(l) && this.#failures.get(l.id)?.layer !== l);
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
  /** The file the open project was opened from or last saved to, or null. */
  get filePath(): string | null {
    return this.#filePath;
  }
  get pixelArtHint(): boolean {
    const l = this.#activeLayer;
    return l?.kind === 'image' && wantsPixelArtHint(l, this.#dismissedHints.has(l.id));
  }

  applyTheme(): void {
    const el = this.#root();
    if (!el) return;
    el.setAttribute('data-theme', this.#theme);
    el.setAttribute('data-wood', this.#wood);
    el.setAttribute('data-accent', this.#accent);
  }

  // --- Project and documents -------------------------------------------------------------------
  loadProject(project: EditorProject): void {
    this.#threads.forget();
    this.#dismissedHints = new Set();
    this.paintMode = null;
    this.paintColorCode = null;
    this.#commit(withUniqueLayerIds(project), false);
    this.#savedRevision = this.#revision;
    const loaded = this.#project!;
    this.#activeLayerId = loaded.layers.at(-1)?.id ?? null;
    this.#stale = new Set(unchartedImageIds(loaded.layers));
    this.#failures = new Map();
    this.#filePath = null;
    this.highlightThread = null;
    this.selectedThread = null;
    this.#zoom = 100;
    this.needleProgress = 1;
  }

  loadDocument(doc: DocumentDto): void {
    this.loadProject(projectFromDoc(doc, doc.title || 'Background'));
  }

  clearDoc(): void {
    this.#savedRevision = this.#revision;
    this.#project = null;
    this.#activeLayerId = null;
    this.#stale = new Set();
    this.#failures = new Map();
    this.#filePath = null;
  }

  patchProject(patch: Partial<EditorProject>): void {
    const p = this.#project;
    if (p) this.#commit(patchedProject(p, patch));
  }

  // --- Layers ----------------------------------------------------------------------------------
  addLayerFromDoc(doc: DocumentDto): ImageLayer | null {
    const p = this.#project;
    if (!p) {
      this.loadProject(projectFromDoc(doc, imageLayerName(doc, 0)));
      const l = this.#project!.layers[0];
      return l.kind === 'image' ? l : null;
    }
    const layer = imageLayerFromDoc(doc, imageLayerName(doc, p.layers.length));
    this.#add(layer);
    this.#setStale(layer.id, !layer.pattern);
    if (this.#project!.layers.length === 2 && !this.#coachmarkDismissed()) this.#multiLayerCoachmark = true;
    return layer;
  }

  addTextLayer(options: TextOptions = {}): EditorLayer | null {
    const p = this.#project;
    return p ? this.#add(textLayer(p, defaultColour(this.#composition), options)) : null;
  }

  addSymbolLayer(options: SymbolOptions = {}): EditorLayer | null {
    const p = this.#project;
    return p ? this.#add(symbolLayer(p, defaultColour(this.#composition), options)) : null;
  }

  addBlankLayer(options: { name?: string } = {}): EditorLayer | null {
    const p = this.#project;
    return p ? this.#add(blankLayer(p, options)) : null;
  }

  addLayerByKind(kind: LayerKindToAdd, options: TextOptions & SymbolOptions = {}): EditorLayer | null {
    if (kind === 'text') return this.addTextLayer(options);
    if (kind === 'symbol') return this.addSymbolLayer(options);
    if (kind === 'blank') return this.addBlankLayer(options);
    return null;
  }

  replaceLayerDoc(id: string, doc: DocumentDto): void {
    this.replaceLayerDocTurned(id, doc, []);
  }

  /**
   * `replaceLayerDoc` for a layer whose picture was flipped or turned on the way (the chart setup
   * works on a copy): the layer's own edits and overlays first turn with it, op by op, starting
   * from the size of the layer's chart.
   */
  replaceLayerDocTurned(id: string, doc: DocumentDto, ops: readonly TurnOp[]): void {
    const l = this.#layer(id);
    if (l?.kind !== 'image') return;
    const turned = turnEditsBy(l, ops, l.pattern?.width ?? l.params.width, l.pattern?.height ?? l.params.height);
    this.#activeLayerId = id;
    this.#replaceImage(l, withDoc(turned, doc));
    this.#setStale(id, false);
  }

  removeLayer(id: string): void {
    const p = this.#project;
    if (!p || !this.#layer(id)) return;
    this.#commit({ ...p, layers: p.layers.filter((l) => l.id !== id) });
    this.#setStale(id, false);
    if (this.#activeLayerId === id) this.#activeLayerId = this.#project!.layers.at(-1)?.id ?? null;
  }

  reorderLayer(id: string, index: number): void {
    const p = this.#project;
    const layers = p && reordered(p.layers, id, index);
    if (p && layers) this.#commit({ ...p, layers });
  }

  selectLayer(id: string | null): void {
    if (id === null || this.#layer(id)) this.#activeLayerId = id;
  }

  setLayerVisible(id: string, visible: boolean): void {
    this.updateLayer(id, (l) => ({ ...l, visible }));
  }

  setLayerName(id: string, name: string): void {
    this.updateLayer(id, (l) => ({ ...l, name }));
  }

  setLayerOffset(id: string, offset_x: number, offset_y: number): void {
    this.updateLayer(id, (l) => ({ ...l, offset_x, offset_y }));
  }

  /** Replaces a layer by what the function makes of it. */
  updateLayer(id: string, change: (layer: EditorLayer) => EditorLayer): void {
    const l = this.#layer(id);
    if (!l) return;
    const next = change(l);
    if (l.kind === 'image' && next.kind === 'image') this.#replaceImage(l, next);
    else this.#replace(id, next);
  }

  /** Gives an image layer a chart; its out-of-date flag clears. */
  setLayerPattern(id: string, pattern: PatternDto | null): void {
    const l = this.#layer(id);
    if (l?.kind !== 'image') return;
    this.#replaceImage(l, { ...l, pattern });
    this.#setStale(id, false);
  }

  patchLayerParams(id: string, patch: Partial<QuantizeParams>): void {
    const l = this.#layer(id);
    if (l?.kind !== 'image') return;
    this.#replace(id, { ...l, params: { ...l.params, ...patch } });
    this.#setStale(id, true);
  }

  // --- Active image layer ----------------------------------------------------------------------
  setPattern(pattern: PatternDto | null): void {
    const l = this.#activeImage();
    if (l) this.setLayerPattern(l.id, pattern);
  }

  setParams(params: QuantizeParams): void {
    const l = this.#activeImage();
    if (!l) return;
    this.#replace(l.id, { ...l, params: { ...params } });
    this.#setStale(l.id, true);
  }

  patchParams(patch: Partial<QuantizeParams>): void {
    const l = this.#activeImage();
    if (l) this.patchLayerParams(l.id, patch);
  }

  patchSize(which: 'width' | 'height', value: number): void {
    const l = this.#activeImage();
    if (l) this.patchLayerParams(l.id, sizePatch(which, value, this.aspectLocked, this.sourceAspect()));
  }

  sourceAspect(): number {
    const l = this.#activeImage();
    return l ? sourceAspect(l, this.pattern) : 1;
  }

  applyPixelArtPreset(maxColors = 32): void {
    const l = this.#activeImage();
    if (!l) return;
    this.#dismissHint(l.id);
    this.setParams(pixelArtPreset(l, maxColors));
  }

  applyPhotoPreset(): void {
    const l = this.#activeImage();
    if (!l) return;
    this.#dismissHint(l.id);
    this.setParams(photoPreset(l.params));
  }

  dismissPixelArtHint(): void {
    const l = this.#activeImage();
    if (l) this.#dismissHint(l.id);
  }

  // --- Paint, backstitch and knot edits (master coordinates, on the active layer) -----------------
  paintCell(x: number, y: number): void {
    this.paintLine(x, y, x, y);
  }

  /** Paints (or erases) every cell of the line between two master cells, both ends included. */
  paintLine(x0: number, y0: number, x1: number, y1: number): void {
    const l = this.#activeLayer;
    const p = this.#project;
    const key = this.paintMode === 'erase' ? null : this.paintColorCode;
    if (!l || !p || (key === null && this.paintMode !== 'erase')) return;
    this.#replace(l.id, paintLineOn(l, p.canvas, p.brand, [x0, y0], [x1, y1], key));
  }

  clearActiveLayerPaint(): void {
    this.#onActive((l) => (Object.keys(l.pixel_edits).length ? { ...l, pixel_edits: {} } : l));
  }

  addBackstitchSegment(a: Point, b: Point, key: ThreadKey): void {
    this.#onActive((l, brand) => addBackstitch(l, localVertex(l, a), localVertex(l, b), codeIn(key, brand)));
  }

  removeBackstitchAt(id: string, index: number): void {
    this.updateLayer(id, (l) => {
      const backstitches = withoutIndex(l.backstitches, index);
      return backstitches ? { ...l, backstitches } : l;
    });
  }

  toggleKnotAtVertex(x: number, y: number, key: ThreadKey): void {
    this.#onActive((l, brand) => {
      const [lx, ly] = localVertex(l, [x, y]);
      return toggleKnot(l, lx, ly, codeIn(key, brand));
    });
  }

  removeKnotAt(id: string, index: number): void {
    this.updateLayer(id, (l) => {
      const french_knots = withoutIndex(l.french_knots, index);
      return french_knots ? { ...l, french_knots } : l;
    });
  }

  clearActiveLayerBackstitches(): void {
    this.#onActive((l) => (l.backstitches.length ? { ...l, backstitches: [] } : l));
  }

  clearActiveLayerKnots(): void {
    this.#onActive((l) => (l.french_knots.length ? { ...l, french_knots: [] } : l));
  }

  masterVertexToLocal(x: number, y: number): { lx: number; ly: number } | null {
    const l = this.#activeLayer;
    return l ? { lx: x - l.offset_x, ly: y - l.offset_y } : null;
  }

  // --- Thread edits from the legend ------------------------------------------------------------
  /**
   * Replaces a thread of the composed chart by `newCode` of its owner's brand (`replacementBrand`)
   * wherever it is held, as the legend counts it (`#recolour`); the owner becomes the active layer.
   * Answers false when no layer owns the thread.
   */
  async recolorMasterCode(key: ThreadKey, newCode: string): Promise<boolean> {
    const owner = this.ownerOf(key);
    const p = this.#project;
    if (!owner || !p) return false;
    this.#activeLayerId = owner.id;
    const holders = p.layers.filter((l) => chartHolds(l, layerBrand(l, p.brand), key)).map((l) => l.id);
    await this.#recolour(key, threadKey(layerBrand(owner, p.brand), newCode), holders);
    return true;
  }

  /** Recolours an image layer's thread in the core, and that thread in every layer's edits, overlays and colours. */
  async recolorLayer(id: string, code: string, newCode: string): Promise<void> {
    const l = this.#layer(id);
    if (l?.kind !== 'image' || !this.#project) return;
    const brand = layerBrand(l, this.#project.brand);
    await this.#recolour(threadKey(brand, code), threadKey(brand, newCode), [id]);
  }

  /** Changes a thread's symbol in its owner image layer's chart (through the core); false for other owners. */
  async setSymbolMasterCode(key: ThreadKey, symbol: string): Promise<boolean> {
    const owner = this.ownerOf(key);
    const p = this.#project;
    if (owner?.kind !== 'image' || !p || !chartHolds(owner, layerBrand(owner, p.brand), key)) return false;
    this.#activeLayerId = owner.id;
    const reply = await ipc.pattern.setSymbol(owner.backend_doc_id, keyCode(key), symbol);
    this.setLayerPattern(owner.id, reply);
    return true;
  }

  /** Stores a thread record (a replacement from a catalogue) under its brand, without recomposing. */
  rememberThreadMeta(brand: Brand, thread: PatternThreadDto): void {
    this.#threads.remember(brand, thread);
  }

  getThreadMeta(key: ThreadKey): PatternThreadDto | undefined {
    return this.#threads.get(key);
  }

  dismissMultilayerCoachmark(): void {
    this.#multiLayerCoachmark = false;
    try {
      this.#storage()?.setItem(COACHMARK_KEY, '1');
    } catch {
      // A storage that refuses the write is ignored.
    }
  }

  // --- Core calls -------------------------------------------------------------------------------
  /**
   * Generates an image layer's chart with its current parameters and stores it on that layer (not
   * on whichever layer is active by then). The out-of-date flag clears only when the parameters
   * did not change during the call. Answers whether the chart was stored; a failure rejects, and
   * is remembered against the layer as it was (`nextStaleLayerId`, `awaitedChart`).
   */
  async generateLayer(id: string): Promise<boolean> {
    const l = this.#layer(id);
    if (l?.kind !== 'image') return false;
    const { backend_doc_id: docId, params } = l;
    this.#setFailure(id, null);
    let chart: PatternDto;
    try {
      chart = await ipc.pattern.generate(docId, params);
    } catch (error) {
      if (this.#layer(id)) this.#setFailure(id, { layer: l, error: errorText(error) });
      throw error;
    }
    const now = this.#layer(id);
    if (now?.kind !== 'image' || now.backend_doc_id !== docId) return false;
    this.#replaceImage(now, { ...now, pattern: chart }, false);
    if (sameParams(now.params, params)) this.#setStale(id, false);
    return true;
  }

  /** Saves the project at a path; answers the path the core wrote. */
  async saveProject(path: string): Promise<string> {
    const p = this.#project;
    if (!p) throw new Error('No project to save.');
    const revision = this.#revision;
    const written = await ipc.project.save(projectSaveRecord(p, path));
    if (this.#project) {
      this.#savedRevision = revision;
      this.#filePath = written;
    }
    return written;
  }

  /** Opens a project file (a path in the program, the file's bytes in a browser) and makes it the open project; answers it. */
  async openProject(source: string | FileBytes): Promise<EditorProject> {
    const project = await ipc.project.open(source);
    this.loadProject(project);
    if (typeof source === 'string') this.#filePath = source;
    return this.#project!;
  }

  /** Exports the composed chart with its overlays as a PDF; answers the path written. */
  async exportPdf(record: ExportPdfRecord): Promise<string> {
    const learning = this.#threads.equivalentsSettled();
    if (learning) await learning;
    const w = this.#wire;
    return ipc.export.pdf(record, w?.pattern, w?.backstitches, w?.french_knots);
  }

  /** The materials for the composed chart with its overlays. */
  async calculateMaterials(record: MaterialsRecord): Promise<MaterialsReport> {
    const learning = this.#threads.equivalentsSettled();
    if (learning) await learning;
    const w = this.#wire;
    return ipc.materials.calculate(record, w?.pattern, w?.backstitches, w?.french_knots);
  }

  /** A brand's whole catalogue, loaded once per page (a failed load is tried again next time). */
  catalogue(brand: Brand): Promise<PaletteEntryDto[]> {
    return this.#threads.catalogue(brand);
  }

  /**
   * A blank canvas of the given size, fabric and brand from the imported cream picture: the picture
   * is a hidden image layer (its document gives export and materials their document, size, fabric
   * and brand) under an empty paint layer of the canvas size, which is active. Only what is painted
   * or stamped is stitched.
   */
  async loadBlankCanvas(doc: DocumentDto, options: BlankCanvasOptions): Promise<void> {
    const chart = await ipc.pattern.generate(doc.id, blankCanvasParams(doc, options));
    this.loadProject(blankCanvasProject(doc, chart, options));
    this.addBlankLayer();
    // A fresh canvas holds no work yet.
    this.#savedRevision = this.#revision;
  }

  /**
   * A copy of an image layer's picture as a new document, for the chart setup to work on without
   * touching the layer: the layer's own parameters, the project's fabric count, no chart yet.
   */
  async stageLayerCopy(id: string): Promise<DocumentDto | null> {
    const l = this.#layer(id);
    const p = this.#project;
    if (l?.kind !== 'image' || !p) return null;
    const picture = dataUrlBytes(l.source_preview);
    if (!picture) throw new Error('the layer holds no picture to set up again');
    const copy = await ipc.image.import(picture.bytes, picture.mimeType, l.name);
    return stagedLayerCopy(copy, l, p.fabric_count);
  }

  /**
   * Flips or turns an image layer's picture and chart in the core; the layer (found again by its
   * id when the reply comes) takes the turned document, and its own paint edits, backstitches and
   * knots turn with the chart so that they stay on the stitches they belong to. Answers whether a
   * layer was changed; a failure rejects and changes nothing.
   */
  async transformLayer(id: string, op: TransformOp): Promise<boolean> {
    const l = this.#layer(id);
    if (l?.kind !== 'image' || !l.pattern) return false;
    const docId = l.backend_doc_id;
    const reply = await ipc.image.transform(docId, op);
    const now = this.#layer(id);
    if (now?.kind !== 'image' || now.backend_doc_id !== docId || !now.pattern) return false;
    const { width, height } = now.pattern;
    this.#replaceImage(now, withDoc(turnEdits(now, op, width, height), reply));
    return true;
  }

  // Documents that are not (yet) part of the project: the welcome and chart setup screens.
  importImage(bytes: FileBytes, mimeType: string, filename?: string | null): Promise<DocumentDto> {
    return ipc.image.import(bytes, mimeType, filename);
  }
  importImagePath(path: string): Promise<DocumentDto> {
    return ipc.image.importPath(path);
  }
  transformDocument(docId: string, op: TransformOp): Promise<DocumentDto> {
    return ipc.image.transform(docId, op);
  }
  previewChart(docId: string, params: QuantizeParams): Promise<PatternDto> {
    return ipc.pattern.generate(docId, params);
  }

  // --- Inside ------------------------------------------------------------------------------------
  /** Stores a new project: the chart brand chosen by the stitches, thread metadata refreshed. */
  #commit(next: EditorProject, change = true): void {
    const project = underChartBrand(next);
    this.#threads.refresh(project);
    this.#project = project;
    if (change) this.#revision += 1;
  }

  #afterCompose(c: Composition): void {
    if (c.exhaustedSymbols && !this.#exhaustedWarned) {
      this.#exhaustedWarned = true;
      this.statusToast = EXHAUSTED_MESSAGE;
    }
    this.#threads.resolve(c.unresolved);
    this.#threads.learnEquivalents(c.pattern.palette.filter((t) => !t.equivalents?.length).map((t) => t.key));
  }

  /**
   * One thread replaced by another as one change: the charts of the image layers `holders` by the
   * core, one after another (each on its own codes), then every layer's edits, overlays and
   * colours. The project is read again after the replies, so edits made meanwhile survive. When a
   * call fails, the layers already answered keep their reply charts (the core holds those now),
   * nothing else changes, the failure is told in the status bar, and the call rejects.
   */
  async #recolour(from: ThreadKey, to: ThreadKey, holders: readonly string[]): Promise<void> {
    const charts = new Map<string, { docId: string; chart: PatternDto }>();
    for (const id of holders) {
      const l = this.#layer(id);
      const brand = this.#project?.brand;
      if (l?.kind !== 'image' || !brand) continue;
      const own = layerBrand(l, brand);
      try {
        const chart = await ipc.pattern.recolor(l.backend_doc_id, codeIn(from, own), codeIn(to, own));
        charts.set(id, { docId: l.backend_doc_id, chart });
      } catch (error) {
        this.#storeReplies(charts, null);
        this.statusToast = `Recolour failed: ${errorText(error)}`;
        throw error;
      }
    }
    this.#storeReplies(charts, [from, to]);
  }

  /** Stores recoloured charts on the layers that still show their documents, with the thread replaced everywhere when given. */
  #storeReplies(replies: ReadonlyMap<string, { docId: string; chart: PatternDto }>, thread: [ThreadKey, ThreadKey] | null): void {
    const p = this.#project;
    if (!p) return;
    const charts = new Map<string, PatternDto>();
    for (const [id, { docId, chart }] of replies) {
      const l = this.#layer(id);
      if (l?.kind === 'image' && l.backend_doc_id === docId) charts.set(id, chart);
    }
    if (!thread && charts.size === 0) return;
    const layers = thread
      ? recolouredLayers(p, thread[0], thread[1], charts)
      : p.layers.map((l) => (l.kind === 'image' && charts.has(l.id) ? keepImageCodes(l, { ...l, pattern: charts.get(l.id)! }, p.brand) : l));
    this.#commit({ ...p, layers });
    for (const id of charts.keys()) this.#setStale(id, false);
  }

  #layer(id: string): EditorLayer | undefined {
    return this.#project?.layers.find((l) => l.id === id);
  }

  #activeImage(): ImageLayer | null {
    const l = this.#activeLayer;
    return l?.kind === 'image' ? l : null;
  }

  #replace(id: string, next: EditorLayer, change = true, canvas: EditorProject['canvas'] | null = null): void {
    const p = this.#project;
    if (!p) return;
    const at = p.layers.findIndex((l) => l.id === id);
    if (at < 0 || (p.layers[at] === next && !canvas)) return;
    const layers = p.layers.slice();
    layers[at] = next;
    this.#commit(canvas ? { ...p, layers, canvas } : { ...p, layers }, change);
  }

  #add(layer: EditorLayer): EditorLayer {
    const p = this.#project!;
    this.#commit({ ...p, layers: [...p.layers, layer] });
    this.#activeLayerId = layer.id;
    return layer;
  }

  /**
   * Replaces an image layer by its changed record, its codes kept naming their threads
   * (`keepImageCodes`); a layer that covered the canvas takes the canvas to its new chart's size
   * (`canvasForChart`: a turn, a regeneration at another size, a re-quantised layer).
   */
  #replaceImage(before: ImageLayer, after: ImageLayer, change = true): void {
    const p = this.#project;
    if (!p) return;
    this.#replace(before.id, keepImageCodes(before, after, p.brand), change, canvasForChart(p.canvas, before, after));
  }

  #onActive(change: (layer: EditorLayer, brand: Brand) => EditorLayer): void {
    const l = this.#activeLayer;
    const p = this.#project;
    if (l && p) this.#replace(l.id, change(l, layerBrand(l, p.brand)));
  }

  #setStale(id: string, stale: boolean): void {
    if (this.#stale.has(id) === stale) return;
    const next = new Set(this.#stale);
    if (stale) next.add(id);
    else next.delete(id);
    this.#stale = next;
  }

  /** A visible image layer out of date with its parameters, or without any chart to show. */
  #staleAndVisible(l: EditorLayer): boolean {
    return l.kind === 'image' && l.visible && (this.#stale.has(l.id) || !l.pattern);
  }

  #setFailure(id: string, failure: { layer: EditorLayer; error: string } | null): void {
    if (!failure && !this.#failures.has(id)) return;
    const next = new Map(this.#failures);
    if (failure) next.set(id, failure);
    else next.delete(id);
    this.#failures = next;
  }

  #dismissHint(id: string): void {
    if (!this.#dismissedHints.has(id)) this.#dismissedHints = new Set([...this.#dismissedHints, id]);
  }

  #coachmarkDismissed(): boolean {
    try {
      const storage = this.#storage();
      return !storage || storage.getItem(COACHMARK_KEY) === '1';
    } catch {
      return true;
    }
  }
}

/** Creates a store (tests make their own; the interface uses `editor`). */
export function createEditorStore(options: EditorStoreOptions = {}): EditorStore {
  return new EditorStore(options);
}

export const editor: EditorStore = createEditorStore({ onUnsavedChange: reportUnsaved });
