// The layers of the open project: new layers (always on top and active), their order, visibility,
// names and offsets, an image layer's parameters, picture and chart, and the core calls that make an
// image layer's chart or turn its picture. Every change goes through the project's writers.
import type {
  DocumentDto,
  EditorLayer,
  ImageLayer,
  LayerKind,
  PatternDto,
  QuantizeParams,
  TransformOp,
} from '../ipc/types';
import type { ChartStore } from './chart.svelte';
import type { NoticeStore } from './notices.svelte';
import type { ProjectStore } from './project.svelte';
import type { ViewStore } from './view.svelte';
import { errorText, ipc } from '../ipc';
import {
  type SymbolOptions,
  type TextOptions,
  blankLayer,
  defaultColour,
  imageLayerFromDoc,
  imageLayerName,
  projectFromDoc,
  reordered,
  stagedLayerCopy,
  symbolLayer,
  textLayer,
  withDoc,
} from '../model/layers';
import { photoPreset, pixelArtPreset, sameParams, sizePatch, sourceAspect } from '../model/params';
import { type TurnOp, turnEdits, turnEditsBy } from '../model/turn';

export type LayerKindToAdd = LayerKind;

export class LayerStore {
  readonly #project: ProjectStore;
  readonly #chart: ChartStore;
  readonly #view: ViewStore;
  readonly #notices: NoticeStore;

  constructor(project: ProjectStore, chart: ChartStore, view: ViewStore, notices: NoticeStore) {
    this.#project = project;
    this.#chart = chart;
    this.#view = view;
    this.#notices = notices;
  }

  // --- New layers ------------------------------------------------------------------------------
  addLayerFromDoc(doc: DocumentDto): ImageLayer | null {
    const project = this.#project;
    const p = project.project;
    if (!p) {
      project.loadProject(projectFromDoc(doc, imageLayerName(doc, 0)));
      const l = project.project!.layers[0];
      return l.kind === 'image' ? l : null;
    }
    const layer = imageLayerFromDoc(doc, imageLayerName(doc, p.layers.length));
    project.addLayer(layer);
    project.setStale(layer.id, !layer.pattern);
    if (project.project!.layers.length === 2) this.#notices.offerMultilayerCoachmark();
    return layer;
  }

  addTextLayer(options: TextOptions = {}): EditorLayer | null {
    const p = this.#project.project;
    return p ? this.#project.addLayer(textLayer(p, defaultColour(this.#chart.composition), options)) : null;
  }

  addSymbolLayer(options: SymbolOptions = {}): EditorLayer | null {
    const p = this.#project.project;
    return p ? this.#project.addLayer(symbolLayer(p, defaultColour(this.#chart.composition), options)) : null;
  }

  addBlankLayer(options: { name?: string } = {}): EditorLayer | null {
    const p = this.#project.project;
    return p ? this.#project.addLayer(blankLayer(p, options)) : null;
  }

  addLayerByKind(kind: LayerKindToAdd, options: TextOptions & SymbolOptions = {}): EditorLayer | null {
    switch (kind) {
      case 'text':
        return this.addTextLayer(options);
      case 'symbol':
        return this.addSymbolLayer(options);
      case 'blank':
        return this.addBlankLayer(options);
      case 'image':
        // An image layer comes from a picture through the chart setup, not from here.
        return null;
    }
  }

  // --- A layer's picture, place and record ------------------------------------------------------
  replaceLayerDoc(id: string, doc: DocumentDto): void {
    this.replaceLayerDocTurned(id, doc, []);
  }

  /**
   * `replaceLayerDoc` for a layer whose picture was flipped or turned on the way (the chart setup
   * works on a copy): the layer's own edits and overlays first turn with it, op by op, starting
   * from the size of the layer's chart.
   */
  replaceLayerDocTurned(id: string, doc: DocumentDto, ops: readonly TurnOp[]): void {
    const l = this.#project.layer(id);
    if (l?.kind !== 'image') return;
    const turned = turnEditsBy(l, ops, l.pattern?.width ?? l.params.width, l.pattern?.height ?? l.params.height);
    this.#project.activate(id);
    this.#project.replaceImage(l, withDoc(turned, doc));
    this.#project.setStale(id, false);
  }

  removeLayer(id: string): void {
    this.#project.settleTyping();
    const project = this.#project;
    const p = project.project;
    if (!p || !project.layer(id)) return;
    project.commit({ ...p, layers: p.layers.filter((l) => l.id !== id) });
    project.setStale(id, false);
    if (project.activeLayerId === id) project.activate(project.project!.layers.at(-1)?.id ?? null);
  }

  reorderLayer(id: string, index: number): void {
    this.#project.settleTyping();
    const p = this.#project.project;
    const layers = p && reordered(p.layers, id, index);
    if (p && layers) this.#project.commit({ ...p, layers });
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
    this.#project.settleTyping();
    const l = this.#project.layer(id);
    if (!l) return;
    const next = change(l);
    if (l.kind === 'image' && next.kind === 'image') this.#project.replaceImage(l, next);
    else this.#project.replaceLayer(id, next);
  }

  /** Gives an image layer a chart; its out-of-date flag clears. */
  setLayerPattern(id: string, pattern: PatternDto | null): void {
    const l = this.#project.layer(id);
    if (l?.kind !== 'image') return;
    this.#project.replaceImage(l, { ...l, pattern });
    this.#project.setStale(id, false);
  }

  patchLayerParams(id: string, patch: Partial<QuantizeParams>): void {
    const l = this.#project.layer(id);
    if (l?.kind !== 'image') return;
    this.#project.replaceLayer(id, { ...l, params: { ...l.params, ...patch } });
    this.#project.setStale(id, true);
  }

  // --- Active image layer ----------------------------------------------------------------------
  setPattern(pattern: PatternDto | null): void {
    const l = this.#project.activeImage();
    if (l) this.setLayerPattern(l.id, pattern);
  }

  setParams(params: QuantizeParams): void {
    const l = this.#project.activeImage();
    if (!l) return;
    this.#project.replaceLayer(l.id, { ...l, params: { ...params } });
    this.#project.setStale(l.id, true);
  }

  patchParams(patch: Partial<QuantizeParams>): void {
    const l = this.#project.activeImage();
    if (l) this.patchLayerParams(l.id, patch);
  }

  patchSize(which: 'width' | 'height', value: number): void {
    const l = this.#project.activeImage();
    if (l) this.patchLayerParams(l.id, sizePatch(which, value, this.#view.aspectLocked, this.sourceAspect()));
  }

  sourceAspect(): number {
    const l = this.#project.activeImage();
    return l ? sourceAspect(l, this.#chart.pattern) : 1;
  }

  applyPixelArtPreset(maxColors = 32): void {
    const l = this.#project.activeImage();
    if (!l) return;
    this.#project.dismissHint(l.id);
    this.setParams(pixelArtPreset(l, maxColors));
  }

  applyPhotoPreset(): void {
    const l = this.#project.activeImage();
    if (!l) return;
    this.#project.dismissHint(l.id);
    this.setParams(photoPreset(l.params));
  }

  dismissPixelArtHint(): void {
    const l = this.#project.activeImage();
    if (l) this.#project.dismissHint(l.id);
  }

  // --- Core calls on an image layer -------------------------------------------------------------
  /**
   * Generates an image layer's chart with its current parameters and stores it on that layer (not
   * on whichever layer is active by then). The out-of-date flag clears only when the parameters
   * did not change during the call. Answers whether the chart was stored; a failure rejects, and
   * is remembered against the layer as it was (`nextStaleLayerId`, `awaitedChart`).
   */
  async generateLayer(id: string): Promise<boolean> {
    const l = this.#project.layer(id);
    if (l?.kind !== 'image') return false;
    const { backend_doc_id: docId, params } = l;
    this.#project.setFailure(id, null);
    let chart: PatternDto;
    try {
      chart = await ipc.pattern.generate(docId, params);
    } catch (error) {
      if (this.#project.layer(id)) this.#project.setFailure(id, { layer: l, error: errorText(error) });
      throw error;
    }
    const now = this.#project.layer(id);
    if (now?.kind !== 'image' || now.backend_doc_id !== docId) return false;
    this.#project.replaceImage(now, { ...now, pattern: chart }, false);
    if (sameParams(now.params, params)) this.#project.setStale(id, false);
    return true;
  }

  /**
   * Flips or turns an image layer's picture and chart in the core; the layer (found again by its
   * id when the reply comes) takes the turned document, and its own paint edits, backstitches and
   * knots turn with the chart so that they stay on the stitches they belong to. Answers whether a
   * layer was changed; a failure rejects and changes nothing.
   */
  async transformLayer(id: string, op: TransformOp): Promise<boolean> {
    const l = this.#project.layer(id);
    if (l?.kind !== 'image' || !l.pattern) return false;
    const docId = l.backend_doc_id;
    const reply = await ipc.image.transform(docId, op);
    const now = this.#project.layer(id);
    if (now?.kind !== 'image' || now.backend_doc_id !== docId || !now.pattern) return false;
    const { width, height } = now.pattern;
    this.#project.replaceImage(now, withDoc(turnEdits(now, op, width, height), reply));
    return true;
  }

  /**
   * A copy of an image layer's document made in the core, for the chart setup to work on without
   * touching the layer: its picture as stored (at its own size), its chart as it stands, the
   * layer's own parameters and the project's fabric count.
   */
  async stageLayerCopy(id: string): Promise<DocumentDto | null> {
    const l = this.#project.layer(id);
    const p = this.#project.project;
    if (l?.kind !== 'image' || !p) return null;
    const copy = await ipc.document.copy(l.backend_doc_id);
    return stagedLayerCopy(copy, l, p.fabric_count);
  }
}
