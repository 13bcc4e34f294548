// Small records for the model's tests.
import type {
  BlankLayer,
  Brand,
  DocumentDto,
  EditorLayer,
  EditorProject,
  ImageLayer,
  PatternDto,
  PatternThreadDto,
  QuantizeParams,
  SymbolLayer,
  TextLayer,
} from '../../src/lib/ipc/types';
import { DEFAULT_PARAMS } from '../../src/lib/model/staging';
import type { SurfaceFactory, TextMetricsLike, TextSurface } from '../../src/lib/model/textCells';

export function thread(
  code: string,
  symbol = '',
  rgb: [number, number, number] = [10, 20, 30],
  name = `Thread ${code}`,
): PatternThreadDto {
  return { code, name, rgb, symbol, stitch_count: 0, equivalents: [] };
}

/** A chart from text rows: a digit is a palette index, "." an empty cell. */
export function chart(rows: string[], palette: PatternThreadDto[], brand: Brand = 'dmc'): PatternDto {
  const cells: number[] = [];
  for (const r of rows) for (const ch of r) cells.push(ch === '.' ? -1 : Number(ch));
  return { width: rows[0]?.length ?? 0, height: rows.length, cells, palette, brand };
}

export const PARAMS: QuantizeParams = { ...DEFAULT_PARAMS };

const common = (id: string) => ({
  id,
  name: id,
  visible: true,
  offset_x: 0,
  offset_y: 0,
  pixel_edits: {},
  backstitches: [],
  french_knots: [],
});

export function image(id: string, pattern: PatternDto | null, more: Partial<ImageLayer> = {}): ImageLayer {
  return {
    ...common(id),
    kind: 'image',
    backend_doc_id: `doc-${id}`,
    params: { ...PARAMS, brand: pattern?.brand ?? 'dmc' },
    pattern,
    source_preview: '',
    source_width: 640,
    source_height: 480,
    ...more,
  };
}

export function blank(id: string, more: Partial<BlankLayer> = {}): BlankLayer {
  return { ...common(id), kind: 'blank', ...more };
}

export function symbol(
  id: string,
  symbol_id: string,
  color_code: string,
  more: Partial<SymbolLayer> = {},
): SymbolLayer {
  return { ...common(id), kind: 'symbol', symbol_id, size: 1, color_code, ...more };
}

export function text(id: string, content: string, color_code: string, more: Partial<TextLayer> = {}): TextLayer {
  return { ...common(id), kind: 'text', content, font: 'sans-serif', size: 8, weight: '700', color_code, ...more };
}

export function project(layers: EditorLayer[], more: Partial<EditorProject> = {}): EditorProject {
  return { title: 'T', author: null, fabric_count: 14, brand: 'dmc', canvas: { width: 4, height: 3 }, layers, ...more };
}

export function doc(id: string, pattern: PatternDto | null, more: Partial<DocumentDto> = {}): DocumentDto {
  return {
    id,
    title: 'fox',
    author: null,
    fabric_count: 14,
    params: { ...PARAMS, brand: pattern?.brand ?? 'dmc' },
    pattern,
    source_preview: 'data:image/png;base64,AA==',
    source_width: 64,
    source_height: 48,
    on_disk_path: null,
    ...more,
  };
}

/** Rows of a composed chart: the palette code of each cell, "." for none. */
export function rowsOf(p: { width: number; height: number; cells: number[]; palette: { code: string }[] }): string[] {
  const out: string[] = [];
  for (let y = 0; y < p.height; y++) {
    const row: string[] = [];
    for (let x = 0; x < p.width; x++) {
      const v = p.cells[y * p.width + x];
      row.push(v < 0 ? '.' : p.palette[v].code);
    }
    out.push(row.join(' '));
  }
  return out;
}

/**
 * Node has no canvas: a text surface of w × h that measures a text with `measure` (at the type
 * size of its font, in pixels) and, for a text drawn at (x, y), inks the pixels `ink` marks.
 */
export function inkSurfaces(
  measure: (text: string, px: number) => TextMetricsLike,
  ink: (
    mark: (x: number, y: number) => void,
    text: string,
    x: number,
    y: number,
    px: number,
    w: number,
    h: number,
  ) => void,
  onMade?: () => void,
): SurfaceFactory {
  return (w, h) => {
    onMade?.();
    const data = new Uint8ClampedArray(w * h * 4);
    const px = () => parseFloat(s.font.split(' ')[1]);
    const mark = (x: number, y: number) => void (data[(y * w + x) * 4 + 3] = 255);
    const s: TextSurface = {
      font: '',
      fillStyle: '',
      textBaseline: 'alphabetic',
      measureText: (t) => measure(t, px()),
      clearRect: () => data.fill(0),
      fillText: (t, x, y) => ink(mark, t, x, y, px(), w, h),
      getImageData: () => ({ data }),
    };
    return s;
  };
}
