// Rules of the chart setup screen that need no page: the parameters a document opens with, what the
// size, mode and turn controls make of them, the preview's cell size and the fabric size.
import type { DocumentDto, PatternDto, PatternThreadDto, QuantizeParams, Rgb, TransformOp } from '../ipc/types';
import { CHART_SIDE, fittedSize, lockedSize, oneDecimal, roundHalfUp } from './params';
import { darkestThread } from './threads';

/** Parameters of a document that carries none. */
export const DEFAULT_PARAMS: Readonly<QuantizeParams> = Object.freeze({
  width: 120,
  height: 96,
  max_colors: 24,
  dither: 'floyd_steinberg',
  cleanup_level: 1,
  resize_filter: 'lanczos3',
  brightness: 0,
  contrast: 0,
  saturation: 0,
  seed: 0,
  brand: 'dmc',
});

/** The fabric counts a chart is set for (stitches per inch), and the one it starts with. */
export const FABRIC_COUNTS = Object.freeze([11, 14, 16, 18, 22]);
export const DEFAULT_FABRIC_COUNT = 14;
/** The counts as a row of choice chips offers them ("14 ct"). */
export const FABRIC_CHOICES: ReadonlyArray<{ value: number; label: string }> = Object.freeze(
  FABRIC_COUNTS.map((n) => ({ value: n, label: `${n} ct` })),
);
export const PREVIEW_DELAY = Object.freeze({ change: 250, entryMismatch: 50, entryNoChart: 0, afterTransform: 50 });
export const OVERLAY_DELAY = 150;
/** A source at most this size on both sides opens with the pixel-art settings. */
export const SMALL_SOURCE = 256;

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}
/** The document's parameters, completed from the defaults where the document lacks them. */
export function docParams(doc: DocumentDto): QuantizeParams {
  const p = (doc.params ?? {}) as Partial<QuantizeParams>;
  return { ...DEFAULT_PARAMS, ...p };
}

export function isSmallSource(doc: Pick<DocumentDto, 'source_width' | 'source_height'>): boolean {
  const { source_width: w, source_height: h } = doc;
  return w > 0 && h > 0 && w <= SMALL_SOURCE && h <= SMALL_SOURCE;
}

/**
 * The parameters the screen opens with: the document's, or for a small source the pixel-art
 * settings at the source's size (its aspect kept) with 16 colours, unless the caller asked to keep them.
 */
export function entryParams(doc: DocumentDto, keepParams: boolean): QuantizeParams {
  const params = docParams(doc);
  if (keepParams || !isSmallSource(doc)) return params;
  return {
    ...params,
    ...fittedSize(doc.source_width, doc.source_height),
    max_colors: 16,
    dither: 'none',
    cleanup_level: 0,
    resize_filter: 'nearest',
  };
}

/** The delay of the first preview, or null when the document's chart already fits the parameters. */
export function entryPreviewDelay(chart: PatternDto | null, params: QuantizeParams): number | null {
  if (!chart) return PREVIEW_DELAY.entryNoChart;
  const fits = chart.width === params.width && chart.height === params.height && chart.brand === params.brand;
  return fits ? null : PREVIEW_DELAY.entryMismatch;
}

/** Width over height for the aspect lock: the source's, else the parameters'. */
export function lockRatio(doc: Pick<DocumentDto, 'source_width' | 'source_height'>, params: QuantizeParams): number {
  if (doc.source_width > 0 && doc.source_height > 0) return doc.source_width / doc.source_height;
  return params.width / Math.max(1, params.height);
}

/** A new width or height from its slider; with the lock on, the other side follows the ratio (`lockedSize`). */
export function sizeChange(
  axis: 'width' | 'height',
  value: number,
  locked: boolean,
  ratio: number,
): Partial<QuantizeParams> {
  if (locked) return lockedSize(axis, value, ratio);
  return { [axis]: clamp(roundHalfUp(value), CHART_SIDE.min, CHART_SIDE.max) };
}

export function photoMode(params: QuantizeParams): QuantizeParams {
  return { ...params, dither: 'floyd_steinberg', cleanup_level: 1, resize_filter: 'lanczos3' };
}

/** Pixel art at the source's own size (its aspect kept), keeping the colour count (within 2–64). */
export function pixelArtMode(
  params: QuantizeParams,
  doc: Pick<DocumentDto, 'source_width' | 'source_height'>,
): QuantizeParams {
  return {
    ...params,
    ...fittedSize(doc.source_width || params.width, doc.source_height || params.height),
    max_colors: clamp(params.max_colors, 2, 64),
    dither: 'none',
    cleanup_level: 0,
    resize_filter: 'nearest',
  };
}

export function isPixelArtMode(p: QuantizeParams): boolean {
  return p.resize_filter === 'nearest' && p.dither === 'none' && p.cleanup_level === 0;
}

export function isQuarterTurn(op: TransformOp): boolean {
  return op === 'rotate_cw' || op === 'rotate_ccw';
}

/** The screen's parameters after its image was turned or flipped: a quarter turn swaps the sides. */
export function paramsAfterTransform(params: QuantizeParams, op: TransformOp): QuantizeParams {
  return isQuarterTurn(op) ? { ...params, width: params.height, height: params.width } : { ...params };
}

/** Cell size of the preview in CSS pixels for the stage it stands on. */
export function previewCellPx(
  chart: Pick<PatternDto, 'width' | 'height'> | null,
  stage: { width: number; height: number },
): number {
  if (!chart || chart.width <= 0 || chart.height <= 0) return 12;
  const aw = Math.max(120, stage.width - 64);
  const ah = Math.max(120, stage.height - 64);
  return clamp(Math.floor(Math.min(aw / chart.width, ah / chart.height)), 2, 40);
}

/** Centimetres of `cells` stitches on a fabric of `count` stitches per inch, with one decimal. */
export function fabricCm(cells: number, count: number): string {
  return oneDecimal((cells / count) * 2.54);
}

const FALLBACK_THREAD = Object.freeze({ code: '310', rgb: [40, 24, 16] as Rgb });

/** The thread proposals are drawn in: the chart's darkest (the earlier of equals). */
export function proposalThread(palette: readonly PatternThreadDto[]): { code: string; rgb: Rgb } {
  const best = darkestThread(palette);
  return best
    ? { code: best.code, rgb: [...best.rgb] as Rgb }
    : { code: FALLBACK_THREAD.code, rgb: [...FALLBACK_THREAD.rgb] as Rgb };
}
