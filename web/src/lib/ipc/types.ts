// Records exchanged with the core. Keys are snake_case where they travel to the core.

export type Brand = 'dmc' | 'anchor' | 'madeira';
export type Rgb = [number, number, number];

export interface PaletteEntryDto {
  code: string;
  name: string;
  rgb: Rgb;
}

export interface EquivalentDto {
  brand: string;
  code: string;
}

export interface PatternThreadDto {
  code: string;
  name: string;
  rgb: Rgb;
  symbol: string;
  stitch_count: number;
  equivalents: EquivalentDto[];
}

export interface PatternDto {
  width: number;
  height: number;
  cells: number[];
  palette: PatternThreadDto[];
  brand: string;
}

export interface QuantizeParams {
  width: number;
  height: number;
  max_colors: number;
  dither: 'none' | 'floyd_steinberg' | 'ordered';
  cleanup_level: number;
  resize_filter: 'nearest' | 'mitchell' | 'lanczos3';
  brightness: number;
  contrast: number;
  saturation: number;
  seed: number;
  brand: Brand;
}

export interface DocumentDto {
  id: string;
  title: string;
  author: string | null;
  fabric_count: number;
  params: QuantizeParams;
  pattern: PatternDto | null;
  source_preview: string;
  source_width: number;
  source_height: number;
  on_disk_path: string | null;
}

export type TransformOp = 'flip_h' | 'flip_v' | 'rotate_cw' | 'rotate_ccw' | 'rotate_180';

export interface BackstitchDto {
  a: [number, number];
  b: [number, number];
  color_code: string;
}

export interface FrenchKnotDto {
  x: number;
  y: number;
  color_code: string;
}

/** One layer of the `project_open` reply. */
export interface LayerDto {
  id: string;
  name: string;
  visible: boolean;
  offset_x: number;
  offset_y: number;
  pixel_edits?: Record<string, string | null> | null;
  backstitches?: BackstitchDto[] | null;
  french_knots?: FrenchKnotDto[] | null;
  kind: string;
  [key: string]: unknown;
}

export interface ProjectDto {
  title: string;
  author: string | null;
  fabric_count: number;
  brand: Brand;
  canvas: [number, number];
  layers: LayerDto[];
}

interface EditorLayerCommon {
  id: string;
  name: string;
  visible: boolean;
  offset_x: number;
  offset_y: number;
  pixel_edits: Record<string, string | null>;
  backstitches: BackstitchDto[];
  french_knots: FrenchKnotDto[];
}

export interface ImageLayer extends EditorLayerCommon {
  kind: 'image';
  backend_doc_id: string;
  params: QuantizeParams;
  pattern: PatternDto | null;
  source_preview: string;
  source_width: number;
  source_height: number;
}

export interface TextLayer extends EditorLayerCommon {
  kind: 'text';
  content: string;
  font: string;
  size: number;
  weight: string;
  align?: 'left' | 'center' | 'right';
  color_code: string;
}

export interface SymbolLayer extends EditorLayerCommon {
  kind: 'symbol';
  symbol_id: string;
  size: number;
  color_code: string;
}

export interface BlankLayer extends EditorLayerCommon {
  kind: 'blank';
}

export type EditorLayer = ImageLayer | TextLayer | SymbolLayer | BlankLayer;

export interface EditorProject {
  title: string;
  author: string | null;
  fabric_count: number;
  brand: Brand;
  canvas: { width: number; height: number };
  layers: EditorLayer[];
}

export interface DocumentSaveRecord {
  docId: string;
  path: string;
  title?: string | null;
  author?: string | null;
  fabric_count?: number | null;
}

export interface ProjectSaveRecord {
  path: string;
  title: string;
  author?: string | null;
  fabric_count: number;
  brand: string;
  canvas: { width: number; height: number };
  layers: unknown[];
}

/** File contents as the browser hands them over. */
export type FileBytes = Uint8Array | ArrayBuffer | number[];
