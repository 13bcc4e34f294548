// Rules on an image layer's generation parameters: size with the aspect lock, the two presets and
// the pixel-art hint; and the rounding, halves up, that sizes and figures are shown with.
import type { ImageLayer, PatternDto, QuantizeParams } from '../ipc/types';

export const CHART_SIDE = Object.freeze({ min: 20, max: 240 });

/** Rounds to the nearest whole number, halves up. */
export function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

/** Rounds to one decimal with halves going up ("Rounding to a whole number rounds halves up"). */
export function oneDecimal(v: number): string {
  return (Math.floor(v * 10 + 0.5) / 10).toFixed(1);
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

const side = (v: number) => clamp(v, CHART_SIDE.min, CHART_SIDE.max);

/** Width over height: of the source, else of the composed chart, else of the params; else 1. */
export function sourceAspect(layer: ImageLayer, composed: Pick<PatternDto, 'width' | 'height'> | null): number {
  if (layer.source_width > 0 && layer.source_height > 0) return layer.source_width / layer.source_height;
  if (composed && composed.width > 0 && composed.height > 0) return composed.width / composed.height;
  if (layer.params.width > 0 && layer.params.height > 0) return layer.params.width / layer.params.height;
  return 1;
}

export interface ChartSize {
  width: number;
  height: number;
}

/**
 * A width or height moved with the aspect locked (`ratio` is width over height): the moved side
 * within 20–240 and the other side from it by the ratio. When the other side would leave 20–240,
 * that side is clamped and the moved side is set from it instead, so that a locked aspect is never
 * squashed; a ratio that no size within 20–240 keeps (past 12 : 1) gives 240 on the long side and
 * 20 on the short one.
 */
export function lockedSize(axis: 'width' | 'height', value: number, ratio: number): ChartSize {
  const r = ratio > 0 && Number.isFinite(ratio) ? ratio : 1;
  const moved = side(roundHalfUp(value));
  const other = roundHalfUp(axis === 'width' ? moved / r : moved * r);
  const kept = side(other);
  const back = kept === other ? moved : side(roundHalfUp(axis === 'width' ? kept * r : kept / r));
  return axis === 'width' ? { width: back, height: kept } : { width: kept, height: back };
}

/** The size nearest to width × height within 20–240 that keeps its aspect (as `lockedSize` does). */
export function fittedSize(width: number, height: number): ChartSize {
  return lockedSize('width', width, width / Math.max(1, height));
}

/** The params change for a new width or height; with the lock, the other side follows the aspect. */
export function sizePatch(
  which: 'width' | 'height',
  value: number,
  locked: boolean,
  aspect: number,
): Partial<QuantizeParams> {
  return locked ? lockedSize(which, value, aspect) : { [which]: roundHalfUp(value) };
}

/** Nearest-neighbour, undithered, without clean-up, at the source's own size (its aspect kept within 20–240). */
export function pixelArtPreset(layer: ImageLayer, maxColors = 32): QuantizeParams {
  const p = layer.params;
  return {
    ...p,
    ...fittedSize(layer.source_width || p.width, layer.source_height || p.height),
    max_colors: clamp(maxColors, 2, 64),
    dither: 'none',
    cleanup_level: 0,
    resize_filter: 'nearest',
  };
}

export function photoPreset(params: QuantizeParams): QuantizeParams {
  return { ...params, dither: 'floyd_steinberg', cleanup_level: 1, resize_filter: 'lanczos3' };
}

export function isPixelArtParams(p: QuantizeParams): boolean {
  return p.resize_filter === 'nearest' && p.dither === 'none' && p.cleanup_level === 0;
}

/** A small source (at most 256 × 256) whose params are not already pixel-art ones. */
export function wantsPixelArtHint(layer: ImageLayer, dismissed: boolean): boolean {
  const w = layer.source_width;
  const h = layer.source_height;
  return !dismissed && w > 0 && h > 0 && w <= 256 && h <= 256 && !isPixelArtParams(layer.params);
}

export function sameParams(a: QuantizeParams, b: QuantizeParams): boolean {
  return (
    (Object.keys(a) as (keyof QuantizeParams)[]).every((k) => Object.is(a[k], b[k])) &&
    Object.keys(a).length === Object.keys(b).length
  );
}
