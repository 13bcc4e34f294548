// Texts of the editor's status bar and of the size hints, and the life of a toast.
import { DEFAULT_FABRIC_COUNT, fabricCm } from '../model/staging';

/** A toast shows for this long after it was raised. */
export const TOAST_MS = 4000;
/** How often the status bar looks at the clock while a toast exists. */
export const TOAST_TICK_MS = 250;

/** Size on the fabric, "w × h cm" (one decimal each); a count that is not above 0 counts as the default. */
export function fabricSize(width: number, height: number, count: number): string {
  const c = count > 0 ? count : DEFAULT_FABRIC_COUNT;
  return `${fabricCm(width, c)} × ${fabricCm(height, c)} cm`;
}

// One formatter for the page: making one per number is slow enough to show in a paint stroke.
let digits: Intl.NumberFormat | null = null;

/** A count with the locale's digit grouping. */
export function grouped(n: number): string {
  digits ??= new Intl.NumberFormat();
  return digits.format(n);
}

export interface ChartSummary {
  width: number;
  height: number;
  palette: ReadonlyArray<{ stitch_count: number }>;
}

/** The status bar's chart summary: size, stitches, colours, size in cm and zoom; or "No pattern yet". */
export function statusParts(chart: ChartSummary | null, fabricCount: number | null, zoom: number): string[] {
  if (!chart) return ['No pattern yet'];
  const total = chart.palette.reduce((sum, t) => sum + t.stitch_count, 0);
  return [
    `${chart.width}×${chart.height} st`,
    `${grouped(total)} stitches`,
    `${chart.palette.length} colors`,
    fabricSize(chart.width, chart.height, fabricCount ?? DEFAULT_FABRIC_COUNT),
    `${Math.floor(zoom + 0.5)}%`,
  ];
}

/** The toast's text while it shows, else "". */
export function visibleToast(text: string, at: number, now: number): string {
  return text !== '' && now - at < TOAST_MS ? text : '';
}
