// Pure parts of the core facade: the argument objects sent with each command, the mapping of the
// `project_open` reply into the editor's project, and the facade's own error messages.
import type {
  BackstitchDto,
  EditorLayer,
  EditorProject,
  FileBytes,
  FrenchKnotDto,
  LayerDto,
  ProjectDto,
  ProjectSaveRecord,
} from './types';

export const MESSAGES = Object.freeze({
  importPathInBrowser:
    'importPath is desktop-only — read the file with the File API and call import(bytes, mime).',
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
export function defined<T extends Record<string, unknown>>(record: T): T {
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

export function isFileBytes(value: unknown): value is FileBytes {
  return value instanceof Uint8Array || value instanceof ArrayBuffer || Array.isArray(value);
}

export function projectSaveArgs(record: ProjectSaveRecord): Record<string, unknown> {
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

/**
 * The record sent to `export_pdf` and `materials_calculate`: a shallow copy of the caller's record
 * plus the composed chart, and the overlays only when they are not empty.
 */
export function composeChartRecord(
  args: Record<string, unknown>,
  masterPattern?: unknown,
  backstitches?: readonly BackstitchDto[] | null,
  frenchKnots?: readonly FrenchKnotDto[] | null,
): Record<string, unknown> {
  const record: Record<string, unknown> = defined({ ...args });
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
  const l = layer as Record<string, unknown>;
  switch (layer.kind) {
    case 'image':
      return {
        ...common,
        kind: 'image',
        backend_doc_id: l.backend_doc_id,
        params: l.params,
        pattern: l.pattern,
        source_preview: l.source_preview,
        source_width: l.source_width,
        source_height: l.source_height,
      } as EditorLayer;
    case 'text': {
      const text: Record<string, unknown> = {
        ...common,
        kind: 'text',
        content: l.content,
        font: l.font,
        size: l.size,
        weight: l.weight,
      };
      if (l.align !== null && l.align !== undefined) text.align = l.align;
      text.color_code = l.color_code;
      return text as unknown as EditorLayer;
    }
    case 'symbol':
      return {
        ...common,
        kind: 'symbol',
        symbol_id: l.symbol_id,
        size: l.size,
        color_code: l.color_code,
      } as EditorLayer;
    case 'blank':
      return { ...common, kind: 'blank' };
    default:
      console.warn('project.open: dropping layer with unknown kind', layer.kind, layer);
      return null;
  }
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
    canvas: { width: dto.canvas[0], height: dto.canvas[1] },
    layers,
  };
}
