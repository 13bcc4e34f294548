// The chart brand: the brand with the most stitched cells over the visible image layers that have
// a chart, each counted under its own parameters' brand; a later brand wins only with strictly more,
// so a tie goes to the brand met first from the bottom. Without such a layer, the project's brand.
import type { Brand, EditorProject, PatternDto } from '../ipc/types';
import { rebrandLayer } from './edits';

const stitched = new WeakMap<PatternDto, number>();

function stitchedCells(p: PatternDto): number {
  let n = stitched.get(p);
  if (n === undefined) {
    n = 0;
    for (const c of p.cells) if (c >= 0) n++;
    stitched.set(p, n);
  }
  return n;
}

export function chartBrand(project: EditorProject): Brand {
  const sums = new Map<Brand, number>();
  for (const layer of project.layers) {
    if (layer.kind !== 'image' || !layer.visible || !layer.pattern) continue;
    const b = layer.params.brand;
    sums.set(b, (sums.get(b) ?? 0) + stitchedCells(layer.pattern));
  }
  let best: Brand | null = null;
  let most = -1;
  for (const [b, n] of sums) {
    if (n > most) {
      best = b;
      most = n;
    }
  }
  return best ?? project.brand;
}

/**
 * The project under another brand. Text, symbol and blank layers hold their codes in the project's
 * brand, so their codes are rewritten to keep naming the same threads.
 */
export function rebrandProject(project: EditorProject, to: Brand): EditorProject {
  if (project.brand === to) return project;
  const from = project.brand;
  return {
    ...project,
    brand: to,
    layers: project.layers.map((l) => (l.kind === 'image' ? l : rebrandLayer(l, from, to))),
  };
}

/** The project under the brand its stitches vote for (`chartBrand`). */
export function underChartBrand(project: EditorProject): EditorProject {
  const brand = chartBrand(project);
  return brand === project.brand ? project : rebrandProject(project, brand);
}

/** A patch of the project's own fields; a new brand first rewrites the layers held in the project's brand. */
export function patchedProject(project: EditorProject, patch: Partial<EditorProject>): EditorProject {
  const base = patch.brand && patch.brand !== project.brand ? rebrandProject(project, patch.brand) : project;
  return { ...base, ...patch, layers: patch.layers ?? base.layers };
}
