// The analysis image of the proposals: a document's picture drawn at a given size (without keeping
// its aspect) and read back as RGBA pixels. The last decoded picture is kept, since the proposals
// are asked for again after every change of the chart setup.
import type { AnalysisImage } from '../model/proposals';
import { pageContext } from './surface';

let last: { src: string; image: Promise<HTMLImageElement> } | null = null;

function decoded(src: string): Promise<HTMLImageElement> {
  if (last?.src !== src) {
    const img = new Image();
    img.src = src;
    const image = img.decode().then(() => img);
    // A failed decode is not kept: the next request tries again.
    image.catch(() => {
      if (last?.image === image) last = null;
    });
    last = { src, image };
  }
  return last.image;
}

export async function analysisImage(src: string, width: number, height: number): Promise<AnalysisImage> {
  if (!src) throw new Error('the document has no picture');
  const img = await decoded(src);
  const ctx = pageContext(width, height);
  if (!ctx) throw new Error(`no drawing surface of ${width} × ${height}`);
  ctx.drawImage(img, 0, 0, width, height);
  const { data } = ctx.getImageData(0, 0, width, height);
  return { width, height, data };
}
