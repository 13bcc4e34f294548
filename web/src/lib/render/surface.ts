// Small off-screen drawing surfaces of the page, whose pixels can be read back: an OffscreenCanvas
// where there is one, else a detached canvas element; null where the page has neither or cannot
// make one of that size.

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
