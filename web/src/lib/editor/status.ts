// Texts of the editor's status bar and of the size hints, and the life of a toast.
import { oneDecimal } from '../model/params';

/** A toast shows for this long after it was raised. */
export const TOAST_MS = 4000;
/** How often the status bar looks at the clock while a toast exists. */
export const TOAST_TICK_MS = 250;

/** Size on the fabric: cells ÷ count × 2.54 cm, one decimal each. */
export function fabricCm(width: number, height: number, count: number): string {
  const c = count > 0 ? count : 14;
  return `${oneDecimal((width / c) * 2.54)} × ${oneDecimal((height / c) * 2.54)} cm`;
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
    fabricCm(chart.width, chart.height, fabricCount ?? 14),
    `${Math.floor(zoom + 0.5)}%`,
  ];
}

/** The toast's text while it shows, else "". */
export function visibleToast(text: string, at: number, now: number): string {
  return text !== '' && now - at < TOAST_MS ? text : '';
}
