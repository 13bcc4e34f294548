// Outline and knot proposals from an analysis image of the photograph (RGBA, w × h pixels): strong
// edges become backstitch segments between neighbouring grid vertices, small dark spots become
// French knots. Pure and synchronous; the chart setup screen decides when to ask.
import type { BackstitchDto, FrenchKnotDto } from '../ipc/types';
import { luma } from './colour';

export interface AnalysisImage {
  width: number;
  height: number;
  data: ArrayLike<number>;
}

export interface ChartGrid {
  cellW: number;
  cellH: number;
}

const QUANTILE_SAMPLES = 4096;

/** The sample quantile of a list: at most 4096 evenly spaced samples, sorted, the one at ⌊q·m⌋. */
export function quantile(values: ArrayLike<number>, q: number): number {
  const n = values.length;
  if (n === 0) return 0;
  const m = Math.min(n, QUANTILE_SAMPLES);
  const step = Math.max(1, Math.floor(n / m));
  const samples = new Float64Array(m);
  for (let k = 0; k < m; k++) samples[k] = values[k * step];
  samples.sort();
  return samples[Math.min(m - 1, Math.floor(q * m))];
}

function lumaOf(img: AnalysisImage): Float64Array {
  const out = new Float64Array(img.width * img.height);
  const d = img.data;
  for (let i = 0; i < out.length; i++) out[i] = luma(d[i * 4], d[i * 4 + 1], d[i * 4 + 2]);
  return out;
}

function vertexOf(x: number, y: number, img: AnalysisImage, grid: ChartGrid): [number, number] {
  const vx = Math.min(grid.cellW, Math.max(0, Math.round((x / img.width) * grid.cellW)));
  const vy = Math.min(grid.cellH, Math.max(0, Math.round((y / img.height) * grid.cellH)));
  return [vx, vy];
}

/** Backstitch segments along the image's strongest edges. */
export function proposeOutlines(
  img: AnalysisImage,
  sensitivity: number,
  grid: ChartGrid,
  colorCode: string,
): BackstitchDto[] {
  const { width: w, height: h } = img;
  if (w <= 0 || h <= 0 || grid.cellW <= 0 || grid.cellH <= 0) return [];
  const L = lumaOf(img);
  const mag = new Float64Array(w * h);
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const at = (dx: number, dy: number) => L[(y + dy) * w + x + dx];
      const gx = at(1, -1) + 2 * at(1, 0) + at(1, 1) - (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1));
      const gy = at(-1, 1) + 2 * at(0, 1) + at(1, 1) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1));
      mag[y * w + x] = Math.sqrt(gx * gx + gy * gy);
    }
  }
  const t = quantile(mag, 0.95 - 0.2 * sensitivity);
  const VW = grid.cellW + 1;
  const VH = grid.cellH + 1;
  const sums = new Float64Array(VW * VH);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const m = mag[y * w + x];
      if (m < t) continue;
      const [vx, vy] = vertexOf(x, y, img, grid);
      sums[vy * VW + vx] += m;
    }
  }
  let mean = 0;
  for (const s of sums) mean += s;
  mean /= sums.length;
  let variance = 0;
  for (const s of sums) variance += (s - mean) ** 2;
  const cut = mean + Math.sqrt(variance / sums.length) * (1.4 - 0.8 * sensitivity);
  // A vertex is on only with a sum above zero: on a flat image (every sum 0, equal to the cut) no
  // vertex is on, instead of every one.
  const on = (x: number, y: number) =>
    x >= 0 && y >= 0 && x < VW && y < VH && sums[y * VW + x] > 0 && sums[y * VW + x] >= cut;
  const out: BackstitchDto[] = [];
  const dirs: Array<[number, number]> = [
    [1, 0],
    [0, 1],
    [1, 1],
    [1, -1],
  ];
  for (let y = 0; y < VH; y++) {
    for (let x = 0; x < VW; x++) {
      if (!on(x, y)) continue;
      for (const [dx, dy] of dirs)
        if (on(x + dx, y + dy)) out.push({ a: [x, y], b: [x + dx, y + dy], color_code: colorCode });
    }
  }
  return out;
}

function blur5(src: Float64Array, w: number, h: number): Float64Array {
  const k = [1, 4, 6, 4, 1];
  const rows = new Float64Array(w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let s = 0;
      for (let i = -2; i <= 2; i++) s += k[i + 2] * src[y * w + Math.min(w - 1, Math.max(0, x + i))];
      rows[y * w + x] = s / 16;
    }
  }
  const out = new Float64Array(w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let s = 0;
      for (let i = -2; i <= 2; i++) s += k[i + 2] * rows[Math.min(h - 1, Math.max(0, y + i)) * w + x];
      out[y * w + x] = s / 16;
    }
  }
  return out;
}

/** French knots on the image's small dark spots, one per grid vertex at most. */
export function proposeKnots(
  img: AnalysisImage,
  sensitivity: number,
  grid: ChartGrid,
  colorCode: string,
): FrenchKnotDto[] {
  const { width: w, height: h } = img;
  if (w <= 0 || h <= 0 || grid.cellW <= 0 || grid.cellH <= 0) return [];
  const L = lumaOf(img);
  const B = blur5(L, w, h);
  const res = new Float64Array(w * h);
  for (let i = 0; i < res.length; i++) res[i] = B[i] - L[i];
  const t = quantile(res, 0.95 - 0.25 * sensitivity);
  const r = Math.max(2, Math.floor(Math.min(w / grid.cellW, h / grid.cellH) * 0.5));
  const out: FrenchKnotDto[] = [];
  const taken = new Set<number>();
  for (let y = r; y < h - r; y++) {
    for (let x = r; x < w - r; x++) {
      const v = res[y * w + x];
      // Only a pixel darker than its surroundings is a spot: a flat area (residual 0) has none.
      if (v < t || v <= 0) continue;
      let peak = true;
      for (let dy = -r; dy <= r && peak; dy++) {
        for (let dx = -r; dx <= r; dx++) {
          if ((dx || dy) && res[(y + dy) * w + x + dx] > v) {
            peak = false;
            break;
          }
        }
      }
      if (!peak) continue;
      const [vx, vy] = vertexOf(x, y, img, grid);
      const id = vy * (grid.cellW + 1) + vx;
      if (taken.has(id)) continue;
      taken.add(id);
      out.push({ x: vx, y: vy, color_code: colorCode });
    }
  }
  return out;
}
