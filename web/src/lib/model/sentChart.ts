// The composed chart as the core takes it with an export or a materials calculation. On the wire a
// chart has one brand: a thread of another brand goes with that brand's display name before its
// code ("Anchor 403"), in its palette entry and in every overlay that uses it. Overlays go without
// the layer id the store keeps on them.
import type { BackstitchWireIn, FrenchKnotWireIn, PatternWireIn } from '../ipc/types';
import type { Composition } from './compose';
import { type ThreadKey, codeIn } from './threads';

export interface WireChart {
  pattern: PatternWireIn;
  backstitches: BackstitchWireIn[];
  french_knots: FrenchKnotWireIn[];
}

export function wireChart(c: Composition): WireChart {
  const brand = c.pattern.brand;
  // A million overlays share a few threads: each thread's text is made once.
  const codes = new Map<ThreadKey, string>();
  const codeOf = (key: ThreadKey): string => {
    let code = codes.get(key);
    if (code === undefined) codes.set(key, (code = codeIn(key, brand)));
    return code;
  };
  return {
    pattern: {
      width: c.pattern.width,
      height: c.pattern.height,
      cells: c.pattern.cells,
      palette: c.pattern.palette.map((t) => ({
        code: codeIn(t.key, brand),
        name: t.name,
        rgb: t.rgb,
        symbol: t.symbol,
        stitch_count: t.stitch_count,
        equivalents: t.equivalents,
      })),
      brand,
    },
    backstitches: c.backstitches.map((s) => ({ a: s.a, b: s.b, color_code: codeOf(s.key) })),
    french_knots: c.french_knots.map((k) => ({ x: k.x, y: k.y, color_code: codeOf(k.key) })),
  };
}

/** A visible image layer whose chart the composed chart still lacks, and why when it failed. */
export interface AwaitedChart {
  name: string;
  error: string | null;
}

/** What export and materials say instead of working from a chart that lacks a layer's chart. */
export function awaitedChartText(wait: AwaitedChart): string {
  return wait.error === null
    ? `Waiting for the chart of ${wait.name}…`
    : `Could not make the chart of ${wait.name}: ${wait.error}`;
}
