// Building and naming layers, and the project records built from documents.
import type {
  BlankLayer,
  Brand,
  DocumentDto,
  EditorLayer,
  EditorProject,
  ImageLayer,
  PatternDto,
  ProjectSaveLayer,
  ProjectSaveRecord,
  QuantizeParams,
  SymbolLayer,
  TextAlign,
  TextLayer,
} from '../ipc/types';
import type { Composition } from './compose';
import { keepImageCodes } from './edits';
import { codeIn, darkestThread } from './threads';

let running = 0;

/** "layer-", the time in milliseconds in base 36, "-" and a running number. */
export function newLayerId(now: number = Date.now()): string {
  running += 1;
  return `layer-${now.toString(36)}-${running}`;
}

/**
 * The project with every layer under an id of its own: a layer whose id an earlier layer already
 * has takes a new one (the layer list and every edit find layers by id). The same record when the
 * ids are unique.
 */
export function withUniqueLayerIds(project: EditorProject): EditorProject {
  const taken = new Set(project.layers.map((l) => l.id));
  if (taken.size === project.layers.length) return project;
  const seen = new Set<string>();
  const layers = project.layers.map((l) => {
    if (!seen.has(l.id)) {
      seen.add(l.id);
      return l;
    }
    let id = newLayerId();
    while (taken.has(id)) id = newLayerId();
    taken.add(id);
    seen.add(id);
    return { ...l, id };
  });
  return { ...project, layers };
}

const common = () => ({ visible: true, offset_x: 0, offset_y: 0, pixel_edits: {}, backstitches: [], french_knots: [] });

/** The image layer that shows a document. */
export function imageLayerFromDoc(doc: DocumentDto, name: string): ImageLayer {
  const empty: ImageLayer = {
    kind: 'image',
    id: newLayerId(),
    name,
    ...common(),
    backend_doc_id: '',
    params: doc.params,
    pattern: null,
    source_preview: '',
    source_width: 0,
    source_height: 0,
  };
  return withDoc(empty, doc);
}

/** The name of a new image layer: the document's title, else "Image n" after the layers there are. */
export function imageLayerName(doc: DocumentDto, layerCount: number): string {
  return doc.title || `Image ${layerCount + 1}`;
}

/** A one-layer project showing a document. */
export function projectFromDoc(doc: DocumentDto, layerName: string): EditorProject {
  const layer = imageLayerFromDoc(doc, layerName);
  return {
    title: doc.title,
    author: doc.author,
    fabric_count: doc.fabric_count,
    brand: doc.params.brand,
    canvas: doc.pattern
      ? { width: doc.pattern.width, height: doc.pattern.height }
      : { width: doc.params.width, height: doc.params.height },
    layers: [layer],
  };
}

/** An image layer showing another document: its id, parameters, chart, preview and source size. */
export function withDoc(layer: ImageLayer, doc: DocumentDto): ImageLayer {
  return {
    ...layer,
    backend_doc_id: doc.id,
    params: { ...doc.params },
    pattern: doc.pattern ?? null,
    source_preview: doc.source_preview,
    source_width: doc.source_width,
    source_height: doc.source_height,
  };
}

/**
 * The canvas after an image layer's chart was replaced: a layer that covered the canvas (at 0, 0
 * with a chart of the canvas size) takes the canvas to its new chart's size, so that a turned or
 * resized chart is not clipped; otherwise, or when the size did not change, null.
 */
export function canvasForChart(
  canvas: { width: number; height: number },
  before: ImageLayer,
  after: ImageLayer,
): { width: number; height: number } | null {
  const old = before.pattern;
  const now = after.pattern;
  if (!old || !now || before.offset_x !== 0 || before.offset_y !== 0) return null;
  if (old.width !== canvas.width || old.height !== canvas.height) return null;
  if (now.width === old.width && now.height === old.height) return null;
  return { width: now.width, height: now.height };
}

/** An image layer seen as a document: its document id and chart, the project's title and fabric. */
export function layerDocument(project: EditorProject, layer: ImageLayer): DocumentDto {
  return {
    id: layer.backend_doc_id,
    title: project.title,
    author: project.author,
    fabric_count: project.fabric_count,
    params: layer.params,
    pattern: layer.pattern,
    source_preview: layer.source_preview,
    source_width: layer.source_width,
    source_height: layer.source_height,
    on_disk_path: null,
  };
}

/**
 * The project with one image layer showing another document (its codes kept naming the same
 * threads should the chart's brand change) and the document's title, author and fabric count.
 */
export function projectWithLayerDoc(project: EditorProject, layer: ImageLayer, doc: DocumentDto): EditorProject {
  return {
    ...project,
    title: doc.title,
    author: doc.author,
    fabric_count: doc.fabric_count,
    layers: project.layers.map((x) =>
      x.id === layer.id ? keepImageCodes(layer, withDoc(layer, doc), project.brand) : x,
    ),
  };
}

/**
 * The image layer that output screens register their output under: the active layer when it is an
 * image layer, else the topmost image layer.
 */
export function outputImageLayer(layers: readonly EditorLayer[], active: EditorLayer | null): ImageLayer | null {
  if (active?.kind === 'image') return active;
  for (let i = layers.length - 1; i >= 0; i--) {
    const l = layers[i];
    if (l.kind === 'image') return l;
  }
  return null;
}

/** The ids of the image layers that have no chart yet (a project just opened regenerates them). */
export function unchartedImageIds(layers: readonly EditorLayer[]): string[] {
  return layers.filter((l) => l.kind === 'image' && !l.pattern).map((l) => l.id);
}

export interface BlankCanvasOptions {
  width: number;
  height: number;
  fabric_count: number;
  brand: Brand;
}

/** The parameters of a blank canvas's hidden picture: the canvas size and brand, one colour. */
export function blankCanvasParams(doc: DocumentDto, o: BlankCanvasOptions): QuantizeParams {
  return { ...doc.params, width: o.width, height: o.height, max_colors: 1, brand: o.brand };
}

/**
 * A blank canvas's project before its paint layer: the cream picture, charted with
 * `blankCanvasParams`, as a hidden image layer (its document gives export and materials their
 * document, size, fabric and brand).
 */
export function blankCanvasProject(doc: DocumentDto, chart: PatternDto, o: BlankCanvasOptions): EditorProject {
  const params = blankCanvasParams(doc, o);
  const picture = imageLayerFromDoc({ ...doc, params, pattern: chart }, doc.title || 'Background');
  return {
    title: doc.title,
    author: doc.author,
    fabric_count: o.fabric_count,
    brand: o.brand,
    canvas: { width: o.width, height: o.height },
    layers: [{ ...picture, visible: false }],
  };
}

/**
 * The core's copy of an image layer's document, as the chart setup takes it: its picture and chart
 * as the core holds them, the layer's name and own parameters, the project's fabric count, no
 * author and no file.
 */
export function stagedLayerCopy(copy: DocumentDto, layer: ImageLayer, fabric_count: number): DocumentDto {
  return { ...copy, title: layer.name, author: null, fabric_count, params: { ...layer.params }, on_disk_path: null };
}

/**
 * The colour of a new text or symbol layer, as the project's brand writes it: the composed chart's
 * darkest thread (the first of equals, as the tools' first colour and the proposals take it), or
 * "310" without one. The most stitched thread is usually the background, which would hide it.
 */
export function defaultColour(composition: Composition | null): string {
  const darkest = darkestThread(composition?.pattern.palette ?? []);
  return darkest ? codeIn(darkest.key, composition!.pattern.brand) : '310';
}

export interface TextOptions {
  content?: string;
  name?: string;
  font?: string;
  size?: number;
  weight?: string;
  align?: TextAlign;
  color_code?: string;
  offset_x?: number;
  offset_y?: number;
}

export function textLayer(project: EditorProject, colour: string, o: TextOptions = {}): TextLayer {
  const firstLine = o.content?.split('\n')[0];
  const layer: TextLayer = {
    kind: 'text',
    id: newLayerId(),
    name: firstLine || o.name || 'Text',
    ...common(),
    offset_x: o.offset_x ?? Math.floor(project.canvas.width / 4),
    offset_y: o.offset_y ?? Math.floor(project.canvas.height / 4),
    content: o.content ?? 'Text',
    font: o.font ?? 'sans-serif',
    size: o.size ?? 8,
    weight: o.weight ?? '700',
    color_code: o.color_code ?? colour,
  };
  return o.align ? { ...layer, align: o.align } : layer;
}

export interface SymbolOptions {
  symbol_id?: string;
  name?: string;
  size?: number;
  color_code?: string;
  offset_x?: number;
  offset_y?: number;
}

export function symbolLayer(project: EditorProject, colour: string, o: SymbolOptions = {}): SymbolLayer {
  const symbol_id = o.symbol_id ?? '';
  return {
    kind: 'symbol',
    id: newLayerId(),
    name: o.name || symbol_id,
    ...common(),
    offset_x: o.offset_x ?? Math.floor(project.canvas.width / 3),
    offset_y: o.offset_y ?? Math.floor(project.canvas.height / 3),
    symbol_id,
    size: o.size ?? 1,
    color_code: o.color_code ?? colour,
  };
}

export function blankLayer(project: EditorProject, o: { name?: string } = {}): BlankLayer {
  const n = project.layers.filter((l) => l.kind === 'blank').length;
  return { kind: 'blank', id: newLayerId(), name: o.name || `Paint ${n + 1}`, ...common() };
}

/** The layers with one moved to a new index (clamped to the ends). */
export function reordered(layers: readonly EditorLayer[], id: string, index: number): EditorLayer[] | null {
  const from = layers.findIndex((l) => l.id === id);
  if (from < 0) return null;
  const rest = layers.filter((_, i) => i !== from);
  const to = Math.min(rest.length, Math.max(0, Math.trunc(index) || 0));
  rest.splice(to, 0, layers[from]);
  return rest;
}

/** One layer as `project_save` takes it. */
export function saveLayer(layer: EditorLayer): ProjectSaveLayer {
  const base = {
    id: layer.id,
    name: layer.name,
    visible: layer.visible,
    offset_x: layer.offset_x,
    offset_y: layer.offset_y,
    pixel_edits: layer.pixel_edits,
    backstitches: layer.backstitches,
    french_knots: layer.french_knots,
  };
  switch (layer.kind) {
    case 'image':
      return {
        ...base,
        kind: 'image',
        backend_doc_id: layer.backend_doc_id,
        params: layer.params,
        pattern: layer.pattern,
        source_preview: layer.source_preview,
        source_width: layer.source_width,
        source_height: layer.source_height,
      };
    case 'text':
      return {
        ...base,
        kind: 'text',
        content: layer.content,
        font: layer.font,
        size: layer.size,
        weight: layer.weight,
        align: layer.align ?? null,
        color_code: layer.color_code,
      };
    case 'symbol':
      return {
        ...base,
        kind: 'symbol',
        symbol_id: layer.symbol_id,
        size: Math.max(0, Math.floor(layer.size) || 0),
        color_code: layer.color_code,
      };
    case 'blank':
      return { ...base, kind: 'blank' };
  }
}

/** The save record of a project: its fields, every layer, and the path chosen. */
export function projectSaveRecord(project: EditorProject, path: string): ProjectSaveRecord {
  return {
    title: project.title,
    author: project.author,
    fabric_count: project.fabric_count,
    brand: project.brand,
    canvas: { ...project.canvas },
    layers: project.layers.map(saveLayer),
    path,
  };
}
