// The open project to and from the core: saved to and opened from a project file, a new blank
// canvas, and the composed chart with its overlays sent for the PDF export and the materials.
import type {
  DocumentDto,
  EditorLayer,
  EditorProject,
  ExportPdfRecord,
  FileBytes,
  MaterialsRecord,
  MaterialsReport,
  PdfStrands,
} from '../ipc/types';
import type { ChartStore } from './chart.svelte';
import type { LayerStore } from './layers';
import type { NoticeStore } from './notices.svelte';
import type { ProjectStore } from './project.svelte';
import { ipc } from '../ipc';
import { compositionSteps } from '../model/compose';
import { holdEdits } from '../model/paintEdits';
import { writtenAs } from '../jsonSlices';
import { runInSlices } from '../slices';
import { type BlankCanvasOptions, blankCanvasParams, blankCanvasProject, projectSaveRecord } from '../model/layers';

export class ProjectFiles {
  readonly #project: ProjectStore;
  readonly #chart: ChartStore;
  readonly #layers: LayerStore;
  readonly #notices: NoticeStore;
  // The materials screen's strand steppers as its last calculation sent them, for the open project.
  #strands: { loads: number; strands: PdfStrands } | null = null;

  constructor(project: ProjectStore, chart: ChartStore, layers: LayerStore, notices: NoticeStore) {
    this.#project = project;
    this.#chart = chart;
    this.#layers = layers;
    this.#notices = notices;
  }

  /** Saves the project at a path; answers the path the core wrote. */
  async saveProject(path: string): Promise<string> {
    this.#project.settleTyping();
    const p = this.#project.project;
    if (!p) throw new Error('No project to save.');
    const revision = this.#project.revision;
    // The save is written in slices: it writes each layer's edits as they are now, while strokes
    // meanwhile paint on them in place.
    const holds = p.layers.map((l) => holdEdits(l.pixel_edits));
    const record = projectSaveRecord(p, path);
    record.layers = record.layers.map((l, i) => ({
      ...l,
      pixel_edits: writtenAs(holds[i], () => holds[i].record()) as EditorLayer['pixel_edits'],
    }));
    let written: string;
    try {
      written = await ipc.project.save(record);
    } finally {
      for (const hold of holds) hold.release();
    }
    this.#project.markSaved(revision, written);
    return written;
  }

  /**
   * Opens a project file (a path in the program, the file's bytes in a browser) and makes it the
   * open project; answers it. Its texts are measured and drawn first, in slices between the page's
   * other work: a project of thousands of texts (or one of a million characters) is then composed
   * at once instead of holding the page for seconds. What the core told of the file stays on show
   * until it is dismissed (the editor's notes), from the welcome screen's open as from the editor's.
   */
  async openProject(source: string | FileBytes): Promise<EditorProject> {
    const { project, notices } = await ipc.project.openWithNotices(source);
    await runInSlices(compositionSteps(project.canvas, project.layers, project.brand));
    this.#project.loadProject(project);
    if (typeof source === 'string') this.#project.openedFrom(source);
    this.#notices.fileOpened(notices);
    return this.#project.project!;
  }

  /**
   * A blank canvas of the given size, fabric and brand from the imported cream picture: the picture
   * is a hidden image layer (its document gives export and materials their document, size, fabric
   * and brand) under an empty paint layer of the canvas size, which is active. Only what is painted
   * or stamped is stitched.
   */
  async loadBlankCanvas(doc: DocumentDto, options: BlankCanvasOptions): Promise<void> {
    const chart = await ipc.pattern.generate(doc.id, blankCanvasParams(doc, options));
    this.#project.loadProject(blankCanvasProject(doc, chart, options));
    this.#layers.addBlankLayer();
    // A fresh canvas holds no work yet.
    this.#project.markSaved();
  }

  /**
   * Exports the composed chart with its overlays as a PDF; answers the path written. The key names
   * the strands of the materials screen's steppers when they were set for this project (a record
   * that carries its own keeps them); otherwise the core names those that suit the fabric.
   */
  async exportPdf(record: ExportPdfRecord): Promise<string> {
    this.#project.settleTyping();
    const learning = this.#chart.equivalentsSettled();
    if (learning) await learning;
    const w = this.#chart.wireChart;
    const chosen = this.materialsStrands;
    const sent = chosen && record.strands === undefined ? { ...record, strands: chosen } : record;
    return ipc.export.pdf(sent, w?.pattern, w?.backstitches, w?.french_knots);
  }

  /** The strands the materials screen's steppers last gave for the open project, or null. */
  get materialsStrands(): PdfStrands | null {
    const s = this.#strands;
    return s && s.loads === this.#project.loads ? s.strands : null;
  }

  /** The materials for the composed chart with its overlays. */
  async calculateMaterials(record: MaterialsRecord): Promise<MaterialsReport> {
    this.#strands = {
      loads: this.#project.loads,
      strands: { cross: record.strands_full, backstitch: record.strands_backstitch, knot: record.strands_french_knot },
    };
    this.#project.settleTyping();
    const learning = this.#chart.equivalentsSettled();
    if (learning) await learning;
    const w = this.#chart.wireChart;
    return ipc.materials.calculate(record, w?.pattern, w?.backstitches, w?.french_knots);
  }
}
