// Pure parts of the core facade: the argument objects sent with each command, the mapping of the
// `project_open` reply into the editor's project, and the facade's own error messages.
import type {
  BackstitchWireIn,
  EditorLayer,
  EditorProject,
  FileBytes,
  FrenchKnotWireIn,
  LayerDto,
  OpenedProject,
  PatternWireIn,
  ProjectDto,
  ProjectSaveRecord,
  QuantizeParams,
  QuantizeParamsDto,
  TextAlign,
  TextLayer,
} from './types';

export const MESSAGES = Object.freeze({
  importPathInBrowser: 'importPath is desktop-only — read the file with the File API and call import(bytes, mime).',
  documentOpenDesktop: 'Desktop document.open expects a path.',
  documentOpenWeb: 'Web document.open expects file bytes.',
  projectSaveNoPath: 'Desktop project.save requires a path.',
  projectOpenDesktop: 'Desktop project.open expects a path.',
  projectOpenWeb: 'Web project.open expects file bytes.',
});

/** Why an operation cannot run in a plain browser: there is no browser build of the core. */
export function desktopOnlyMessage(operation: string): string {
  return `${operation} needs the Corvane Studio desktop program: the core is not available in a web browser.`;
}

/** A copy of `record` without the members whose value is undefined. */
export function defined<T extends object>(record: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) if (value !== undefined) out[key] = value;
  return out as T;
}

/** Image bytes travel as a JSON array of numbers, one per byte. */
export function bytesToArray(bytes: FileBytes): number[] {
  if (Array.isArray(bytes)) return bytes.slice();
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  return Array.from(view);
}

export function isFileBytes(value: string | FileBytes): value is FileBytes {
  return value instanceof Uint8Array || value instanceof ArrayBuffer || Array.isArray(value);
}

/** The argument record of `project_save`: the canvas as [width, height], an absent author as null. */
export function projectSaveArgs(record: ProjectSaveRecord): ProjectSaveArgs {
  return defined({
    title: record.title,
    author: record.author ?? null,
    fabric_count: record.fabric_count,
    brand: record.brand,
    canvas: [record.canvas.width, record.canvas.height],
    layers: record.layers,
    path: record.path,
  });
}

export interface ProjectSaveArgs {
  title: string;
  author: string | null;
  fabric_count: number;
  brand: ProjectSaveRecord['brand'];
  canvas: [number, number];
  layers: ProjectSaveRecord['layers'];
  path: string;
}

/** What `export_pdf` and `materials_calculate` add to the caller's record. */
export interface ChartParts {
  master_pattern?: PatternWireIn;
  backstitches?: readonly BackstitchWireIn[];
  french_knots?: readonly FrenchKnotWireIn[];
}

/**
 * The record sent to `export_pdf` and `materials_calculate`: a shallow copy of the caller's record
 * plus the composed chart, and the overlays only when they are not empty.
 */
export function composeChartRecord<R extends object>(
  args: R,
  masterPattern?: PatternWireIn | null,
  backstitches?: readonly BackstitchWireIn[] | null,
  frenchKnots?: readonly FrenchKnotWireIn[] | null,
): R & ChartParts {
  const record = defined({ ...args }) as R & ChartParts;
  if (masterPattern !== undefined && masterPattern !== null) record.master_pattern = masterPattern;
  if (backstitches && backstitches.length > 0) record.backstitches = backstitches;
  if (frenchKnots && frenchKnots.length > 0) record.french_knots = frenchKnots;
  return record;
}

function mapLayer(layer: LayerDto): EditorLayer | null {
  const common = {
    id: layer.id,
    name: layer.name,
    visible: layer.visible,
    offset_x: layer.offset_x,
    offset_y: layer.offset_y,
    pixel_edits: layer.pixel_edits ?? {},
    backstitches: layer.backstitches ?? [],
    french_knots: layer.french_knots ?? [],
  };
  switch (layer.kind) {
    case 'image':
      return {
        ...common,
        kind: 'image',
        backend_doc_id: layer.backend_doc_id,
        params: paramsFromFile(layer.params),
        pattern: layer.pattern,
        source_preview: layer.source_preview,
        source_width: layer.source_width,
        source_height: layer.source_height,
      };
    case 'text': {
      const text: TextLayer = {
        ...common,
        kind: 'text',
        content: layer.content,
        font: layer.font,
        size: textSizeFromFile(layer.size),
        weight: layer.weight,
        color_code: layer.color_code,
      };
      return isTextAlign(layer.align) ? { ...text, align: layer.align } : text;
    }
    case 'symbol':
      return {
        ...common,
        kind: 'symbol',
        symbol_id: layer.symbol_id,
        size: clampInt(layer.size, LIMITS.motifScale),
        color_code: layer.color_code,
      };
    case 'blank':
      return { ...common, kind: 'blank' };
  }
  // Every kind is handled above (a kind added to the records fails to compile here); a reply that
  // still names another kind loses that layer.
  const unknown: never = layer;
  console.warn('project.open: dropping layer with unknown kind', (unknown as { kind: unknown }).kind, layer);
  return null;
}

const ALIGNS: readonly string[] = ['left', 'center', 'right'];
function isTextAlign(value: string | null | undefined): value is TextAlign {
  return typeof value === 'string' && ALIGNS.includes(value);
}

/** Bounds on the sizes a project file may set, applied before anything is drawn or allocated. */
export const LIMITS = Object.freeze({
  canvasSide: [1, 2000] as const,
  motifScale: [1, 64] as const,
  textSize: [1, 256] as const,
  defaultTextSize: 8,
});

function clampInt(value: number, [lo, hi]: readonly [number, number]): number {
  if (!Number.isFinite(value)) return lo;
  return Math.min(hi, Math.max(lo, Math.round(value)));
}

function textSizeFromFile(size: number | null): number {
  if (size === null || !Number.isFinite(size)) return LIMITS.defaultTextSize;
  const [lo, hi] = LIMITS.textSize;
  return Math.min(hi, Math.max(lo, size));
}

/**
 * Parameters as a file gave them, made fit to be sent again: a float written as null (it was not
 * finite) becomes 0, and a seed that a number here cannot hold exactly (beyond 2^53) becomes 0, so
 * that a reopened layer regenerates instead of being refused.
 */
export function paramsFromFile(params: QuantizeParamsDto): QuantizeParams {
  const finite = (v: number | null) => (v !== null && Number.isFinite(v) ? v : 0);
  return {
    ...params,
    brightness: finite(params.brightness),
    contrast: finite(params.contrast),
    saturation: finite(params.saturation),
    seed: Number.isSafeInteger(params.seed) && params.seed >= 0 ? params.seed : 0,
  };
}

/** The editor's project from a `project_open` reply; layers of unknown kinds are dropped. */
export function projectFromDto(dto: ProjectDto): EditorProject {
  const layers: EditorLayer[] = [];
  for (const layer of dto.layers ?? []) {
    const mapped = mapLayer(layer);
    if (mapped) layers.push(mapped);
  }
  return {
    title: dto.title,
    author: dto.author,
    fabric_count: dto.fabric_count,
    brand: dto.brand,
    canvas: { width: clampInt(dto.canvas[0], LIMITS.canvasSide), height: clampInt(dto.canvas[1], LIMITS.canvasSide) },
    layers,
  };
}

/** The `project_open` reply as the editor opens it: the project, and the notices that are texts. */
export function openedProjectFromDto(dto: ProjectDto): OpenedProject {
  const notices = Array.isArray(dto.notices) ? dto.notices.filter((n): n is string => typeof n === 'string') : [];
  return { project: projectFromDto(dto), notices };
}
