// Rules on an image layer's generation parameters: size with the aspect lock, the two presets and
// the pixel-art hint.
import type { ImageLayer, PatternDto, QuantizeParams } from '../ipc/types';

export const CHART_SIDE = Object.freeze({ min: 20, max: 240 });

/** Rounds to the nearest whole number, halves up. */
export function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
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

/** The params change for a new width or height; with the lock, the other side follows the aspect. */
export function sizePatch(which: 'width' | 'height', value: number, locked: boolean, aspect: number): Partial<QuantizeParams> {
  const v = roundHalfUp(value);
  if (!locked) return { [which]: v };
  return which === 'width' ? { width: v, height: side(roundHalfUp(v / aspect)) } : { height: v, width: side(roundHalfUp(v * aspect)) };
}

/** Nearest-neighbour, undithered, without clean-up, at the source's own size. */
export function pixelArtPreset(layer: ImageLayer, maxColors = 32): QuantizeParams {
  const p = layer.params;
  return {
    ...p,
    width: side(layer.source_width || p.width),
    height: side(layer.source_height || p.height),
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
  return (Object.keys(a) as (keyof QuantizeParams)[]).every((k) => Object.is(a[k], b[k])) && Object.keys(a).length === Object.keys(b).length;
}
