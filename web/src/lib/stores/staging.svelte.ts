// The chart setup screen's state while it is open: the document it works on, the parameters, the
// live preview (one core call in flight, one rerun remembered), the proposal overlay, and what
// Continue and Cancel hand to the editor store and the router. The screen renders it and calls its
// methods; the core is reached through the editor store's document calls.
import type {
  BackstitchDto,
  Brand,
  DocumentDto,
  Dithering,
  FrenchKnotDto,
  PatternDto,
  QuantizeParams,
  Rgb,
  TransformOp,
} from '../ipc/types';
import type { Router, StagingIntent } from '../router.svelte';
import type { DocumentCalls } from './documents';
import type { LayerStore } from './layers';
import type { ProjectStore } from './project.svelte';
import { type AnalysisImage, proposeKnots, proposeOutlines } from '../model/proposals';
import { sameParams } from '../model/params';
import {
  DEFAULT_FABRIC_COUNT,
  DEFAULT_PARAMS,
  OVERLAY_DELAY,
  PREVIEW_DELAY,
  entryParams,
  entryPreviewDelay,
  lockRatio,
  paramsAfterTransform,
  photoMode,
  pixelArtMode,
  proposalThread,
  sizeChange,
} from '../model/staging';
import type { TurnOp } from '../model/turn';

export interface ProposalOverlay {
  backstitches: BackstitchDto[];
  french_knots: FrenchKnotDto[];
  color: string;
  rgb: Rgb;
}

export type Adjustment = 'brightness' | 'contrast' | 'saturation';

export interface StagingDeps {
  /** The document worked on: turned and previewed in the core. */
  documents: DocumentCalls;
  /** Where Continue puts the result: a new project, a new layer, or a layer's picture replaced. */
  opened: ProjectStore;
  layers: LayerStore;
  router: Router;
  /** The document's picture at w × h pixels (2 per cell), for the proposals. */
  analysisImage: (src: string, width: number, height: number) => Promise<AnalysisImage>;
  /** Where failures are reported (the web view's console). */
  log?: (message: string, error: unknown) => void;
}

type Timer = ReturnType<typeof setTimeout>;

export class StagingSession {
  doc = $state.raw<DocumentDto | null>(null);
  params = $state.raw<QuantizeParams>({ ...DEFAULT_PARAMS });
  fabricCount = $state(DEFAULT_FABRIC_COUNT);
  brand = $state<Brand>('dmc');
  aspectLocked = $state(true);
  outlinesOn = $state(false);
  knotsOn = $state(false);
  outlineSensitivity = $state(0.5);
  knotSensitivity = $state(0.5);
  preview = $state.raw<PatternDto | null>(null);
  overlay = $state.raw<ProposalOverlay>({ backstitches: [], french_knots: [], color: '310', rgb: [0, 0, 0] });
  stage = $state.raw({ width: 800, height: 600 });
  /** Continue was pressed and waits for the preview to settle. */
  continuing = $state(false);
  #generating = $state(false);
  #transforms = $state(0);

  readonly #deps: StagingDeps;
  #closed = false;
  #previewTimer: Timer | null = null;
  #rerun = false;
  #overlayTimer: Timer | null = null;
  #overlayRunning = false;
  /** Grows with every transform: a reply made for an older picture is not shown. */
  #version = 0;
  /** The parameters (and picture version) of the last generation on this document that answered. */
  #generated: { version: number; params: QuantizeParams } | null = null;
  /** Flips and quarter turns made here, in order (the layer's own edits turn with them). */
  #turns: TurnOp[] = [];
  #waiters: Array<() => void> = [];

  constructor(deps: StagingDeps) {
    this.#deps = deps;
  }

  /** A generation or a transform call runs. */
  get busy(): boolean {
    return this.#generating || this.#transforms > 0;
  }
  get canContinue(): boolean {
    return this.preview !== null && this.#transforms === 0 && !this.continuing;
  }
  get turns(): readonly TurnOp[] {
    return this.#turns;
  }

  // --- Opening and closing ---------------------------------------------------------------------
  /** Takes the router's staging document; without one it goes to the welcome screen. */
  open(): void {
    const { router } = this.#deps;
    const doc = router.stagingDoc;
    if (!doc) {
      router.go('welcome');
      return;
    }
    const intent = router.stagingIntent;
    const keep = Boolean(router.stagingOptions.keepParams) || typeof intent === 'object';
    this.doc = doc;
    this.params = entryParams(doc, keep);
    this.brand = this.params.brand;
    this.preview = doc.pattern ?? null;
    const delay = entryPreviewDelay(this.preview, this.params);
    if (delay !== null) this.#schedulePreview(delay);
    // A layer set up again brings a copy of its own chart: when that chart is up to date with the
    // layer's parameters it is the core's answer for them, and Continue hands it over as it is
    // (with the threads and symbols changed on it) unless something here changes.
    else if (typeof intent === 'object' && !this.#deps.opened.isLayerStale(intent.layerId))
      this.#generated = { version: this.#version, params: { ...this.params, brand: this.brand } };
    this.#scheduleOverlay();
  }

  /** Stops the timers; replies that come later change nothing. */
  close(): void {
    this.#closed = true;
    this.#clearPreviewTimer();
    if (this.#overlayTimer) clearTimeout(this.#overlayTimer);
    this.#overlayTimer = null;
    this.#wake();
  }

  // --- Controls --------------------------------------------------------------------------------
  setSize(axis: 'width' | 'height', value: number): void {
    const doc = this.doc;
    if (!doc) return;
    this.#change(sizeChange(axis, value, this.aspectLocked, lockRatio(doc, this.params)));
  }
  setColours(value: number): void {
    this.#change({ max_colors: Math.floor(value + 0.5) });
  }
  setCleanup(value: number): void {
    this.#change({ cleanup_level: Math.floor(value + 0.5) });
  }
  setAdjustment(which: Adjustment, value: number): void {
    this.#change({ [which]: value });
  }
  setDither(dither: Dithering): void {
    this.#change({ dither });
  }
  setBrand(brand: Brand): void {
    if (this.continuing) return;
    this.brand = brand;
    this.#change({ brand });
  }
  photo(): void {
    if (!this.continuing) this.#replaceParams(photoMode(this.params));
  }
  pixelArt(): void {
    const doc = this.doc;
    if (doc && !this.continuing) this.#replaceParams(pixelArtMode(this.params, doc));
  }
  setFabricCount(count: number): void {
    if (!this.continuing) this.fabricCount = count;
  }
  setOutlines(on: boolean): void {
    this.outlinesOn = on;
    this.#scheduleOverlay();
  }
  setKnots(on: boolean): void {
    this.knotsOn = on;
    this.#scheduleOverlay();
  }
  setOutlineSensitivity(v: number): void {
    this.outlineSensitivity = v;
    this.#scheduleOverlay();
  }
  setKnotSensitivity(v: number): void {
    this.knotSensitivity = v;
    this.#scheduleOverlay();
  }

  /** Turns or flips the document's picture in the core; a quarter turn swaps the chart's sides. */
  async transform(op: TransformOp): Promise<void> {
    const doc = this.doc;
    if (!doc || this.continuing) return;
    this.#transforms += 1;
    try {
      const reply = await this.#deps.documents.transformDocument(doc.id, op);
      if (this.#closed) return;
      this.#version += 1;
      this.#turns = [...this.#turns, op];
      this.doc = reply;
      this.params = { ...paramsAfterTransform(this.params, op), brand: this.brand };
      this.preview = reply.pattern ?? null;
      this.#schedulePreview(PREVIEW_DELAY.afterTransform);
      this.#scheduleOverlay();
    } catch (error) {
      this.#log('image_transform failed:', error);
    } finally {
      this.#transforms -= 1;
      this.#wake();
    }
  }

  // --- Continue and Cancel ---------------------------------------------------------------------
  /**
   * Hands the document, the chart shown and the proposals to the editor store as the intent asks,
   * once every pending or running preview has answered and the chart is the core's own for the
   * parameters shown. Answers whether the editor was reached; on a failure the screen stays.
   */
  async continue(): Promise<boolean> {
    if (!this.canContinue) return false;
    this.continuing = true;
    try {
      await this.#quiet();
      if (!this.#current()) {
        // The shown chart is not the core's answer for these parameters (a failed run, or a chart
        // that came with an opened file or an out-of-date layer): ask once more.
        this.#schedulePreview(0);
        await this.#quiet();
      }
      const doc = this.doc;
      const chart = this.preview;
      if (this.#closed || !doc || !chart || !this.#current()) return false;
      const params = { ...this.params, brand: this.brand };
      let proposals: Pick<ProposalOverlay, 'backstitches' | 'french_knots'>;
      try {
        proposals = await this.#proposals(doc, params, chart);
      } catch (error) {
        this.#log('proposals failed:', error);
        return false;
      }
      if (this.#closed) return false;
      this.#handOver({ ...doc, params, pattern: chart, fabric_count: this.fabricCount }, proposals);
      return true;
    } finally {
      this.continuing = false;
    }
  }

  /** Leaves without touching the project: back to the editor when there is one to go back to. */
  cancel(): void {
    const { router } = this.#deps;
    const intent = router.stagingIntent;
    this.close();
    router.stagingDoc = null;
    this.doc = null;
    this.preview = null;
    router.go(intent === 'new-project' ? 'welcome' : 'editor');
  }

  #handOver(doc: DocumentDto, proposals: Pick<ProposalOverlay, 'backstitches' | 'french_knots'>): void {
    const { opened, layers, router } = this.#deps;
    const intent: StagingIntent = router.stagingIntent;
    let target: string | null = null;
    if (intent === 'new-project') {
      opened.loadDocument(doc);
      target = opened.activeLayerId;
    } else if (intent === 'add-layer') {
      target = layers.addLayerFromDoc(doc)?.id ?? null;
    } else {
      layers.replaceLayerDocTurned(intent.layerId, doc, this.#turns);
      target = intent.layerId;
    }
    const { backstitches, french_knots } = proposals;
    if (target && (backstitches.length || french_knots.length)) {
      layers.updateLayer(target, (l) => ({
        ...l,
        backstitches: [...l.backstitches, ...backstitches],
        french_knots: [...l.french_knots, ...french_knots],
      }));
    }
    this.close();
    router.stagingDoc = null;
    router.go('editor');
  }

  // --- Preview runs ----------------------------------------------------------------------------
  #change(patch: Partial<QuantizeParams>): void {
    if (this.continuing) return;
    this.#replaceParams({ ...this.params, ...patch });
  }

  #replaceParams(params: QuantizeParams): void {
    this.params = params;
    this.#schedulePreview(PREVIEW_DELAY.change);
  }

  #schedulePreview(delay: number): void {
    if (this.#closed) return;
    this.#clearPreviewTimer();
    this.#previewTimer = setTimeout(() => {
      this.#previewTimer = null;
      void this.#run();
    }, delay);
  }

  #clearPreviewTimer(): void {
    if (this.#previewTimer) clearTimeout(this.#previewTimer);
    this.#previewTimer = null;
  }

  async #run(): Promise<void> {
    const doc = this.doc;
    if (this.#closed || !doc) return this.#wake();
    if (this.#generating) {
      this.#rerun = true;
      return;
    }
    this.#generating = true;
    const params = this.params;
    const version = this.#version;
    try {
      const chart = await this.#deps.documents.previewChart(doc.id, params);
      if (!this.#closed && version === this.#version) {
        this.preview = chart;
        this.#generated = { version, params };
        this.#scheduleOverlay();
      }
    } catch (error) {
      this.#log('pattern_generate failed:', error);
    } finally {
      this.#generating = false;
      if (this.#rerun && !this.#closed) {
        this.#rerun = false;
        void this.#run();
      }
      this.#wake();
    }
  }

  /** The preview is the core's answer for the parameters shown, on the current picture. */
  #current(): boolean {
    const g = this.#generated;
    return g !== null && g.version === this.#version && sameParams(g.params, { ...this.params, brand: this.brand });
  }

  /** Resolves once no preview is pending or running and no transform runs (a pending one starts now). */
  async #quiet(): Promise<void> {
    for (;;) {
      if (this.#closed) return;
      if (this.#previewTimer) {
        this.#clearPreviewTimer();
        void this.#run();
      }
      if (!this.#generating && this.#transforms === 0 && !this.#previewTimer) return;
      await new Promise<void>((resolve) => this.#waiters.push(resolve));
    }
  }

  #wake(): void {
    for (const resolve of this.#waiters.splice(0)) resolve();
  }

  // --- Proposal overlay --------------------------------------------------------------------------
  #scheduleOverlay(): void {
    if (this.#closed || !this.doc) return;
    if (this.#overlayTimer) clearTimeout(this.#overlayTimer);
    this.#overlayTimer = setTimeout(() => {
      this.#overlayTimer = null;
      void this.#computeOverlay();
    }, OVERLAY_DELAY);
  }

  async #computeOverlay(): Promise<void> {
    const doc = this.doc;
    if (this.#overlayRunning || !doc) return;
    if (!this.outlinesOn && !this.knotsOn) {
      this.overlay = { ...this.overlay, backstitches: [], french_knots: [] };
      return;
    }
    this.#overlayRunning = true;
    try {
      const { rgb } = proposalThread(this.preview?.palette ?? []);
      const found = await this.#proposals(doc, this.params, this.preview);
      if (!this.#closed) this.overlay = { ...found, color: found.color, rgb };
    } catch (error) {
      this.#log('proposals failed:', error);
    } finally {
      this.#overlayRunning = false;
    }
  }

  /** The proposals for the parameters' chart size, in the darkest thread of the chart. */
  async #proposals(
    doc: DocumentDto,
    params: QuantizeParams,
    chart: PatternDto | null,
  ): Promise<{ backstitches: BackstitchDto[]; french_knots: FrenchKnotDto[]; color: string }> {
    const { code } = proposalThread(chart?.palette ?? []);
    const outlines = this.outlinesOn;
    const knots = this.knotsOn;
    if (!outlines && !knots) return { backstitches: [], french_knots: [], color: code };
    const grid = { cellW: params.width, cellH: params.height };
    const image = await this.#deps.analysisImage(doc.source_preview, 2 * params.width, 2 * params.height);
    return {
      backstitches: outlines ? proposeOutlines(image, this.outlineSensitivity, grid, code) : [],
      french_knots: knots ? proposeKnots(image, this.knotSensitivity, grid, code) : [],
      color: code,
    };
  }

  #log(message: string, error: unknown): void {
    (this.#deps.log ?? ((m, e) => console.error(m, e)))(message, error);
  }
}
