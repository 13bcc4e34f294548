// PNG bytes of an RGBA picture, encoded by the page's own canvas; null where the page cannot.
import type { RgbaImage } from '../model/demos';
import { pageContext } from './surface';

export async function encodePng(image: RgbaImage): Promise<Uint8Array | null> {
  const ctx = pageContext(image.width, image.height);
  if (!ctx) return null;
  try {
    ctx.putImageData(new ImageData(new Uint8ClampedArray(image.data), image.width, image.height), 0, 0);
    const canvas = ctx.canvas;
    const blob =
      'convertToBlob' in canvas
        ? await canvas.convertToBlob({ type: 'image/png' })
        : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
  } catch {
    return null;
  }
}
