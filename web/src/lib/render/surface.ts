// Small off-screen drawing surfaces of the page, whose pixels can be read back: an OffscreenCanvas
// where there is one, else a detached canvas element; null where the page has neither or cannot
// make one of that size.
import type { ChartContext } from './chart';

export interface PixelBlock {
  readonly width: number;
  readonly height: number;
  readonly data: Uint8ClampedArray;
}

/** A small drawing surface whose pixels can be read back. */
export interface Surface extends ChartContext {
  getImageData(x: number, y: number, w: number, h: number): PixelBlock;
}

export type SurfaceMaker = (w: number, h: number) => Surface | null;

export function pageContext(w: number, h: number): OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null {
  try {
    if (typeof OffscreenCanvas !== 'undefined') {
      return new OffscreenCanvas(Math.max(1, w), Math.max(1, h)).getContext('2d', { willReadFrequently: true });
    }
    if (typeof document !== 'undefined') {
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, w);
      canvas.height = Math.max(1, h);
      return canvas.getContext('2d', { willReadFrequently: true });
    }
  } catch {
    // A bitmap the page cannot make draws nothing.
  }
  return null;
}

// The last surface made for each size: the looks of a chart are drawn one after the other, each
// cleared first, so that a new cell size makes a surface or two instead of one per thread.
const surfaces = new Map<string, Surface | null>();

/** Surfaces of the page, kept by size. */
export const pageSurface: SurfaceMaker = (w, h) => {
  const key = `${w}x${h}`;
  if (!surfaces.has(key)) {
    if (surfaces.size > 8) surfaces.clear();
    surfaces.set(key, pageContext(w, h));
  }
  return surfaces.get(key) ?? null;
};
