// Records exchanged with the core. Keys are snake_case where they travel to the core.

/** A chart's thread brand, as the core writes and reads it. */
export type Brand = 'dmc' | 'anchor' | 'madeira';
export type Rgb = [number, number, number];

export interface PaletteEntryDto {
  code: string;
  name: string;
  rgb: Rgb;
}

/** A thread's equivalent in another brand: the brand's display name ("DMC", "Anchor", "Madeira"). */
export interface EquivalentDto {
  brand: string;
  code: string;
}

/** One code of a `thread_equivalents` reply: the code as asked, and its equivalents. */
export interface ThreadEquivalentsDto {
  code: string;
  equivalents: EquivalentDto[];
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
  /** One palette index per cell, row by row from the top-left; −1 is a cell without a stitch. */
  cells: number[];
  palette: PatternThreadDto[];
  brand: Brand;
}

export type Dithering = 'none' | 'floyd_steinberg' | 'ordered';
export type ResizeFilter = 'nearest' | 'mitchell' | 'lanczos3';

export interface QuantizeParams {
  width: number;
  height: number;
  max_colors: number;
  dither: Dithering;
  cleanup_level: number;
  resize_filter: ResizeFilter;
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

/** A straight stitch between two grid vertices (vertex (x, y) is the top-left corner of cell (x, y)). */
export interface BackstitchDto {
  a: [number, number];
  b: [number, number];
  color_code: string;
}

/** A French knot on a grid vertex. */
export interface FrenchKnotDto {
  x: number;
  y: number;
  color_code: string;
}

export type TextAlign = 'left' | 'center' | 'right';

// ---------------------------------------------------------------------------------------------
// Layers. A layer is the fields every kind has, its kind, and that kind's own fields. It takes
// three forms: the `project_open` reply, the editor's own project and the `project_save`
// argument; each is `LayerOf` its common fields and its kinds' fields, and each form's fields are
// those the editor holds (`LayerCommon`, `LayerBodies`) with the differences stated there.

/** The fields every layer has, as the editor holds them. */
export interface LayerCommon {
  id: string;
  name: string;
  visible: boolean;
  offset_x: number;
  offset_y: number;
  /** Paint edits in layer-local cells: "x,y" to a thread code, or null for a hole. */
  pixel_edits: Record<string, string | null>;
  backstitches: BackstitchDto[];
  french_knots: FrenchKnotDto[];
}

/** Each kind's own fields as the editor holds them, by kind. */
export interface LayerBodies {
  image: {
    backend_doc_id: string;
    params: QuantizeParams;
    pattern: PatternDto | null;
    source_preview: string;
    source_width: number;
    source_height: number;
  };
  text: {
    content: string;
    font: string;
    size: number;
    weight: string;
    align?: TextAlign;
    color_code: string;
  };
  symbol: {
    symbol_id: string;
    size: number;
    color_code: string;
  };
  blank: Record<never, never>;
}

export type LayerKind = keyof LayerBodies;

/** A layer of kind `K`, or of any kind told apart by `kind`: its common fields, its kind, its kind's fields. */
export type LayerOf<
  Common,
  Bodies extends Record<LayerKind, object>,
  K extends LayerKind = LayerKind,
> = K extends LayerKind ? Common & { kind: K } & Bodies[K] : never;

/** The editor's kinds' fields, some of them of other types. */
type BodiesWith<Changed extends { [K in LayerKind]?: object }> = {
  [K in LayerKind]: K extends keyof Changed ? Omit<LayerBodies[K], keyof Changed[K]> & Changed[K] : LayerBodies[K];
};

// ---------------------------------------------------------------------------------------------
// The `project_open` reply.

/** The keys every layer of the reply has; the core writes them all, the reader does not count on the overlays. */
export type LayerDtoCommon = Omit<LayerCommon, 'pixel_edits' | 'backstitches' | 'french_knots'> & {
  pixel_edits?: Record<string, string | null> | null;
  backstitches?: BackstitchDto[] | null;
  french_knots?: FrenchKnotDto[] | null;
};

/**
 * The kinds' fields as the core writes them: an image layer's params as stored in the file
 * (brightness, contrast and saturation may be null: not finite), a text layer's size null when
 * the file holds a value that is not finite, and its alignment any text or null.
 */
export type LayerDtoBodies = BodiesWith<{
  image: { params: QuantizeParamsDto };
  text: { size: number | null; align: string | null };
}>;

/** One layer of the `project_open` reply, told apart by its kind. */
export type LayerDto = LayerOf<LayerDtoCommon, LayerDtoBodies>;
export type ImageLayerDto = LayerOf<LayerDtoCommon, LayerDtoBodies, 'image'>;
export type TextLayerDto = LayerOf<LayerDtoCommon, LayerDtoBodies, 'text'>;
export type SymbolLayerDto = LayerOf<LayerDtoCommon, LayerDtoBodies, 'symbol'>;
export type BlankLayerDto = LayerOf<LayerDtoCommon, LayerDtoBodies, 'blank'>;

/** `QuantizeParams` as the core writes them: a float that is not finite comes as null. */
export interface QuantizeParamsDto extends Omit<QuantizeParams, 'brightness' | 'contrast' | 'saturation'> {
  brightness: number | null;
  contrast: number | null;
  saturation: number | null;
}

export interface ProjectDto {
  title: string;
  author: string | null;
  fabric_count: number;
  brand: Brand;
  canvas: [number, number];
  layers: LayerDto[];
  // What the open had to tell the user about the file, one sentence each; absent when nothing.
  notices?: string[];
}

/** A project file opened: the editor's project, and what the core told about the file (often nothing). */
export interface OpenedProject {
  project: EditorProject;
  notices: string[];
}

// ---------------------------------------------------------------------------------------------
// The interface's own project (owned by the editor store).

export type EditorLayer = LayerOf<LayerCommon, LayerBodies>;
export type ImageLayer = LayerOf<LayerCommon, LayerBodies, 'image'>;
export type TextLayer = LayerOf<LayerCommon, LayerBodies, 'text'>;
export type SymbolLayer = LayerOf<LayerCommon, LayerBodies, 'symbol'>;
export type BlankLayer = LayerOf<LayerCommon, LayerBodies, 'blank'>;

export interface EditorProject {
  title: string;
  author: string | null;
  fabric_count: number;
  brand: Brand;
  canvas: { width: number; height: number };
  layers: EditorLayer[];
}

// ---------------------------------------------------------------------------------------------
// Argument records.

export interface DocumentSaveRecord {
  docId: string;
  path: string;
  title?: string | null;
  author?: string | null;
  fabric_count?: number | null;
}

/** The keys of a saved layer that every kind has; paint edits and overlays may be left out (none). */
export type ProjectSaveLayerCommon = Omit<LayerCommon, 'pixel_edits' | 'backstitches' | 'french_knots'> &
  Partial<Pick<LayerCommon, 'pixel_edits' | 'backstitches' | 'french_knots'>>;

/**
 * The kinds' fields as saved. Of an image layer the core reads only "backend_doc_id" (image,
 * parameters and chart come from that open document); the other keys may be sent so that a layer
 * can go back as it came. A text layer's missing alignment may also be null.
 */
export type ProjectSaveLayerBodies = BodiesWith<{
  image: Partial<Omit<LayerBodies['image'], 'backend_doc_id'>>;
  text: { align?: TextAlign | null };
}>;

/** One layer of `project_save`, told apart by its kind. */
export type ProjectSaveLayer = LayerOf<ProjectSaveLayerCommon, ProjectSaveLayerBodies>;

export interface ProjectSaveRecord {
  path: string;
  title: string;
  author?: string | null;
  fabric_count: number;
  brand: Brand;
  canvas: { width: number; height: number };
  layers: ProjectSaveLayer[];
}

/** One thread of a composed chart as the core reads it. */
export interface PatternThreadWireIn {
  code: string;
  name: string;
  rgb: Rgb;
  /** Only the first character is used. */
  symbol: string;
  stitch_count?: number;
  equivalents?: EquivalentDto[];
}

/** The composed chart sent with an export or a materials calculation ("master_pattern"). */
export interface PatternWireIn {
  width: number;
  height: number;
  cells: number[];
  palette: PatternThreadWireIn[];
  brand: Brand;
}

/** A composed backstitch in chart coordinates, as sent. */
export type BackstitchWireIn = BackstitchDto;
/** A composed French knot in chart coordinates, as sent. */
export type FrenchKnotWireIn = FrenchKnotDto;

export type PaperName = 'a4' | 'letter';
export type SymbolStyle = 'unicode' | 'alpha';
export type MarginSize = 'small' | 'medium' | 'large';

/** The export screen's options: the `export_pdf` record without the composed chart and overlays. */
export interface ExportPdfRecord {
  doc_id: string;
  path: string;
  paper: PaperName;
  fabric_count: number;
  overlap_stitches: number;
  cells_per_page_x: number;
  cells_per_page_y: number;
  title?: string | null;
  author?: string | null;
  symbols?: SymbolStyle;
  margins?: MarginSize;
  include_legend?: boolean;
  include_page_numbers?: boolean;
  include_original_thumbnail?: boolean;
  include_stitch_check_sheet?: boolean;
  /** The strands the key names; left out, the core names those that suit the fabric. */
  strands?: PdfStrands;
}

/** Strands of floss for crosses, backstitch and French knots, each 1 to 6. */
export interface PdfStrands {
  cross: number;
  backstitch: number;
  knot: number;
}

export type FabricKind = 'aida' | 'evenweave' | 'linen' | 'hardanger';
export type StitchingMode = 'over_1' | 'over_2';
export type LossFactor = 'optimistic' | 'recommended' | 'conservative' | 'custom';
/** The materials calculation's thread brand: a chart brand, or "cosmo" (8 m skeins). */
export type MaterialsBrand = Brand | 'cosmo';

/** The materials screen's options: the `materials_calculate` record without chart and overlays. */
export interface MaterialsRecord {
  doc_id: string;
  fabric_kind: FabricKind;
  fabric_count: number;
  stitching_mode: StitchingMode;
  strands_full: number;
  strands_backstitch: number;
  strands_french_knot: number;
  loss_factor: LossFactor;
  custom_loss_value?: number | null;
  brand: MaterialsBrand;
}

// ---------------------------------------------------------------------------------------------
// The materials report (the reply of `materials_calculate`). Numbers that are not finite are null.

export interface MaterialsPatternInfo {
  title: string | null;
  total_stitches: number;
  total_colors: number;
  width_cells: number;
  height_cells: number;
  width_mm: number | null;
  height_mm: number | null;
}

export interface MaterialsFabric {
  kind: FabricKind;
  count: number;
  width_mm: number | null;
  height_mm: number | null;
  width_inches: number | null;
  height_inches: number | null;
  recommended_margin_mm: number | null;
}

export interface MaterialsStitches {
  full: number;
  half: number;
  quarter: number;
  three_quarter: number;
  backstitch_segments: number;
  backstitch_total_length_mm: number | null;
  french_knots: number;
}

export interface MaterialsThread {
  color_code: string;
  color_name: string;
  color_hex: string;
  stitches: MaterialsStitches;
  consumption_mm: number | null;
  skeins_exact: number | null;
  skeins_to_buy: number;
  estimated_cost: number | null;
}

export interface MaterialsNeedle {
  kind: string;
  size: number;
  purpose: string;
  optional: boolean;
}

export interface MaterialsTotals {
  total_skeins: number;
  total_estimated_cost: number | null;
  total_consumption_meters: number | null;
}

export type MaterialsWarningCode = 'LOW_LOSS_FACTOR' | 'LARGE_PATTERN' | 'BACKSTITCH_APPROXIMATED';

export interface MaterialsWarning {
  code: MaterialsWarningCode;
  message: string;
}

export interface MaterialsReport {
  pattern_info: MaterialsPatternInfo;
  fabric_required: MaterialsFabric;
  thread_list: MaterialsThread[];
  needles: MaterialsNeedle[];
  totals: MaterialsTotals;
  warnings: MaterialsWarning[];
}

/** File contents as the browser hands them over. */
export type FileBytes = Uint8Array | ArrayBuffer | number[];
