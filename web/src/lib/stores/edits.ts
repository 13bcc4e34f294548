// The stitcher's edits on the chart: paint and erase, backstitches and knots on the active layer (in
// master coordinates, converted to the layer's own grid), and the legend's thread edits, which route
// a thread of the composed chart to the layers that hold it; an image layer's chart is changed by the
// core. Every change goes through the project's writers.
import type { Brand, EditorLayer, PatternDto } from '../ipc/types';
import type { ChartStore } from './chart.svelte';
import type { LayerStore } from './layers';
import type { NoticeStore } from './notices.svelte';
import type { ProjectStore } from './project.svelte';
import type { ViewStore } from './view.svelte';
import { errorText, ipc } from '../ipc';
import { layerBrand } from '../model/compose';
import { paintEditCount } from '../model/paintEdits';
import {
  PROJECT_ELEMENT_LIMIT,
  type Point,
  addBackstitch,
  addedEntries,
  chartHolds,
  elementLimitText,
  keepImageCodes,
  lineChanges,
  localVertex,
  projectElements,
  recolouredLayers,
  toggleKnot,
  withPaintChanges,
  withoutIndex,
} from '../model/edits';
import { type ThreadKey, codeIn, keyCode, threadKey } from '../model/threads';

export class EditStore {
  readonly #project: ProjectStore;
  readonly #chart: ChartStore;
  readonly #layers: LayerStore;
  readonly #view: ViewStore;
  readonly #notices: NoticeStore;

  constructor(project: ProjectStore, chart: ChartStore, layers: LayerStore, view: ViewStore, notices: NoticeStore) {
    this.#project = project;
    this.#chart = chart;
    this.#layers = layers;
    this.#view = view;
    this.#notices = notices;
  }

  // --- Paint, backstitch and knot edits (master coordinates, on the active layer) -----------------
  paintCell(x: number, y: number): void {
    this.paintLine(x, y, x, y);
  }

  /**
   * Paints (or erases) every cell of the line between two master cells, both ends included; a
   * stroke that would take the project past its limit of edits is refused whole, and says so.
   */
  paintLine(x0: number, y0: number, x1: number, y1: number): void {
    const l = this.#project.activeLayer;
    const p = this.#project.project;
    const { paintMode } = this.#view;
    const key = paintMode === 'erase' ? null : this.#view.paintColorCode;
    if (!l || !p || (key === null && paintMode !== 'erase')) return;
    const changes = lineChanges(l, p.canvas, p.brand, [x0, y0], [x1, y1], key);
    if (!this.#room(addedEntries(l.pixel_edits, changes))) return;
    // A stroke of a few cells on a million edits changes the layer's record in place rather than
    // copying it whole, unless another layer holds that record too (a save being written still
    // reads it as it was): the layer is still replaced by a new record.
    const edits = l.pixel_edits;
    const inPlace = p.layers.every((o) => o === l || o.pixel_edits !== edits);
    this.#project.replaceLayer(l.id, withPaintChanges(l, changes, inPlace));
  }

  clearActiveLayerPaint(): void {
    this.#onActive((l) => (paintEditCount(l.pixel_edits) ? { ...l, pixel_edits: {} } : l));
  }

  addBackstitchSegment(a: Point, b: Point, key: ThreadKey): void {
    this.#onActive((l, brand) => {
      const [la, lb] = [localVertex(l, a), localVertex(l, b)];
      if (la[0] === lb[0] && la[1] === lb[1]) return l;
      return this.#room(1) ? addBackstitch(l, la, lb, codeIn(key, brand)) : l;
    });
  }

  removeBackstitchAt(id: string, index: number): void {
    this.#layers.updateLayer(id, (l) => {
      const backstitches = withoutIndex(l.backstitches, index);
      return backstitches ? { ...l, backstitches } : l;
    });
  }

  toggleKnotAtVertex(x: number, y: number, key: ThreadKey): void {
    this.#onActive((l, brand) => {
      const [lx, ly] = localVertex(l, [x, y]);
      const adds = !l.french_knots.some((k) => k.x === lx && k.y === ly);
      return adds && !this.#room(1) ? l : toggleKnot(l, lx, ly, codeIn(key, brand));
    });
  }

  removeKnotAt(id: string, index: number): void {
    this.#layers.updateLayer(id, (l) => {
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
    const l = this.#project.activeLayer;
    return l ? { lx: x - l.offset_x, ly: y - l.offset_y } : null;
  }

  // --- Thread edits from the legend ------------------------------------------------------------
  /**
   * Replaces a thread of the composed chart by `newCode` of its owner's brand (`replacementBrand`)
   * wherever it is held, as the legend counts it (`#recolour`); the owner becomes the active layer.
   * Answers false when no layer owns the thread.
   */
  async recolorMasterCode(key: ThreadKey, newCode: string): Promise<boolean> {
    const owner = this.#chart.ownerOf(key);
    const p = this.#project.project;
    if (!owner || !p) return false;
    this.#project.activate(owner.id);
    const holders = p.layers.filter((l) => chartHolds(l, layerBrand(l, p.brand), key)).map((l) => l.id);
    await this.#recolour(key, threadKey(layerBrand(owner, p.brand), newCode), holders);
    return true;
  }

  /** Recolours an image layer's thread in the core, and that thread in every layer's edits, overlays and colours. */
  async recolorLayer(id: string, code: string, newCode: string): Promise<void> {
    const l = this.#project.layer(id);
    if (l?.kind !== 'image' || !this.#project.project) return;
    const brand = layerBrand(l, this.#project.project.brand);
    await this.#recolour(threadKey(brand, code), threadKey(brand, newCode), [id]);
  }

  /** Changes a thread's symbol in its owner image layer's chart (through the core); false for other owners. */
  async setSymbolMasterCode(key: ThreadKey, symbol: string): Promise<boolean> {
    const owner = this.#chart.ownerOf(key);
    const p = this.#project.project;
    if (owner?.kind !== 'image' || !p || !chartHolds(owner, layerBrand(owner, p.brand), key)) return false;
    this.#project.activate(owner.id);
    const reply = await ipc.pattern.setSymbol(owner.backend_doc_id, keyCode(key), symbol);
    this.#layers.setLayerPattern(owner.id, reply);
    return true;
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
      const l = this.#project.layer(id);
      const brand = this.#project.project?.brand;
      if (l?.kind !== 'image' || !brand) continue;
      const own = layerBrand(l, brand);
      try {
        const chart = await ipc.pattern.recolor(l.backend_doc_id, codeIn(from, own), codeIn(to, own));
        charts.set(id, { docId: l.backend_doc_id, chart });
      } catch (error) {
        this.#storeReplies(charts, null);
        this.#notices.statusToast = `Recolour failed: ${errorText(error)}`;
        throw error;
      }
    }
    this.#storeReplies(charts, [from, to]);
  }

  /** Stores recoloured charts on the layers that still show their documents, with the thread replaced everywhere when given. */
  #storeReplies(
    replies: ReadonlyMap<string, { docId: string; chart: PatternDto }>,
    thread: [ThreadKey, ThreadKey] | null,
  ): void {
    const p = this.#project.project;
    if (!p) return;
    const charts = new Map<string, PatternDto>();
    for (const [id, { docId, chart }] of replies) {
      const l = this.#project.layer(id);
      if (l?.kind === 'image' && l.backend_doc_id === docId) charts.set(id, chart);
    }
    if (!thread && charts.size === 0) return;
    const layers = thread
      ? recolouredLayers(p, thread[0], thread[1], charts)
      : p.layers.map((l) =>
          l.kind === 'image' && charts.has(l.id) ? keepImageCodes(l, { ...l, pattern: charts.get(l.id)! }, p.brand) : l,
        );
    this.#project.commit({ ...p, layers });
    for (const id of charts.keys()) this.#project.setStale(id, false);
  }

  /**
   * Whether the project has room for `added` more paint edits, backstitches or knots: the core
   * saves no project past its limit. Without room the status bar says so in the core's words.
   */
  #room(added: number): boolean {
    const p = this.#project.project;
    if (added === 0 || !p) return true;
    const count = projectElements(p.layers) + added;
    if (count <= PROJECT_ELEMENT_LIMIT) return true;
    this.#notices.statusToast = elementLimitText(count);
    return false;
  }

  #onActive(change: (layer: EditorLayer, brand: Brand) => EditorLayer): void {
    const l = this.#project.activeLayer;
    const p = this.#project.project;
    if (l && p) this.#project.replaceLayer(l.id, change(l, layerBrand(l, p.brand)));
  }
}
