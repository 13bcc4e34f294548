// The materials screen's rules: the fabric, brand and loss tables, cell sizes, the recommended
// strands, the screen's choices and how they follow one another, the argument record of
// `materials_calculate`, and how the report is written out (stitch tags, skein bar, the "also
// recommended" list, the notes). Pure, no Svelte.
import type {
  FabricKind,
  LossFactor,
  MaterialsBrand,
  MaterialsRecord,
  MaterialsReport,
  MaterialsStitches,
  StitchingMode,
} from '../ipc/types';
import { oneDecimal } from './params';
import { isBrand } from './threads';

export interface FabricOption {
  value: FabricKind;
  label: string;
  counts: readonly number[];
  /** Offers "over 1" / "over 2". */
  modes: boolean;
}

export const FABRICS: readonly FabricOption[] = Object.freeze([
  { value: 'aida', label: 'Aida', counts: [6, 8, 11, 14, 16, 18, 20, 22], modes: false },
  { value: 'evenweave', label: 'Evenweave', counts: [25, 28, 32, 36, 40], modes: true },
  { value: 'linen', label: 'Linen', counts: [25, 28, 32, 36, 40], modes: true },
  { value: 'hardanger', label: 'Hardanger', counts: [22], modes: false },
]);

export interface BrandOption {
  value: MaterialsBrand;
  label: string;
  skeinMetres: number;
}

export const THREAD_BRANDS: readonly BrandOption[] = Object.freeze([
  { value: 'dmc', label: 'DMC Mouliné', skeinMetres: 8 },
  { value: 'anchor', label: 'Anchor Stranded', skeinMetres: 8 },
  { value: 'madeira', label: 'Madeira Mouliné', skeinMetres: 10 },
  { value: 'cosmo', label: 'Cosmo (Lecien)', skeinMetres: 8 },
]);

export type LossChoice = Exclude<LossFactor, 'custom'>;

export interface LossOption {
  value: LossChoice;
  big: string;
  label: string;
  line: string;
}

export const LOSSES: readonly LossOption[] = Object.freeze([
  { value: 'optimistic', big: '+10%', label: 'Optimistic', line: 'experienced' },
  { value: 'recommended', big: '+20%', label: 'Recommended', line: 'industry default' },
  { value: 'conservative', big: '+35%', label: 'Conservative', line: "won't run out" },
]);

export type ThreadSort = 'skeins' | 'code' | 'stitches';

export function fabricOf(kind: FabricKind): FabricOption {
  return FABRICS.find((f) => f.value === kind) ?? FABRICS[0];
}

export function brandOption(brand: MaterialsBrand): BrandOption {
  return THREAD_BRANDS.find((b) => b.value === brand) ?? THREAD_BRANDS[0];
}

export function lossOption(loss: LossChoice): LossOption {
  return LOSSES.find((l) => l.value === loss) ?? LOSSES[1];
}

/** The count kept for a kind: the count itself when the kind offers it, else the list's middle entry. */
export function fittedCount(kind: FabricKind, count: number): number {
  const counts = fabricOf(kind).counts;
  return counts.includes(count) ? count : counts[Math.floor(counts.length / 2)];
}

/** Millimetres per stitch: evenweave and linen are stitched over two threads unless "over 1". */
export function cellSizeMm(kind: FabricKind, mode: StitchingMode, count: number): number {
  if (fabricOf(kind).modes && mode === 'over_2') return 25.4 / (count / 2);
  return 25.4 / count;
}

export interface Strands {
  full: number;
  backstitch: number;
  knot: number;
}

export const STRANDS = Object.freeze({ min: 1, max: 6 });

/** The strands that suit a cloth: crosses, backstitch, French knots. */
export function recommendedStrands(kind: FabricKind, count: number): Strands {
  const s = (full: number, backstitch: number, knot: number): Strands => ({ full, backstitch, knot });
  if (kind === 'hardanger') return s(1, 1, 1);
  if (kind === 'evenweave' || kind === 'linen') return count >= 36 ? s(1, 1, 1) : s(2, 1, 2);
  if (count <= 8) return s(6, 2, 3);
  if (count <= 11) return s(3, 2, 2);
  if (count <= 16) return s(2, 1, 2);
  return s(1, 1, 1);
}

export function sameStrands(a: Strands, b: Strands): boolean {
  return a.full === b.full && a.backstitch === b.backstitch && a.knot === b.knot;
}

/** The strand steppers: which strands, the label, the line under it. */
export const STRAND_ROWS: ReadonlyArray<readonly [keyof Strands, string, string]> = Object.freeze([
  ['full', 'Crosses', 'full · half · quarter · ¾'],
  ['backstitch', 'Backstitch', 'outlines and detail'],
  ['knot', 'French knots', 'knots wrapped 2 times'],
] as const);

/** The choices of the screen that make the argument record. */
export interface MaterialsChoices {
  kind: FabricKind;
  count: number;
  mode: StitchingMode;
  strands: Strands;
  loss: LossChoice;
  brand: MaterialsBrand;
}

/** The materials brand a chart's brand opens the screen with: its own, DMC for anything else. */
export function materialsBrandOf(chartBrand: string | null | undefined): MaterialsBrand {
  return isBrand(chartBrand) ? chartBrand : 'dmc';
}

/** The choices the screen opens with: 14-count Aida over 2, its strands, the recommended loss. */
export function openingChoices(chartBrand: string | null | undefined): MaterialsChoices {
  return {
    kind: 'aida',
    count: 14,
    mode: 'over_2',
    strands: recommendedStrands('aida', 14),
    loss: 'recommended',
    brand: materialsBrandOf(chartBrand),
  };
}

/** Another cloth: the count falls back to the kind's middle count, and the strands follow both. */
export function withKind(c: MaterialsChoices, kind: FabricKind): MaterialsChoices {
  return withCount({ ...c, kind }, c.count);
}

/** Another count (fitted to the cloth); the strands follow. */
export function withCount(c: MaterialsChoices, count: number): MaterialsChoices {
  const fitted = fittedCount(c.kind, count);
  return { ...c, count: fitted, strands: recommendedStrands(c.kind, fitted) };
}

export function sameChoices(a: MaterialsChoices, b: MaterialsChoices): boolean {
  return (
    a.kind === b.kind &&
    a.count === b.count &&
    a.mode === b.mode &&
    sameStrands(a.strands, b.strands) &&
    a.loss === b.loss &&
    a.brand === b.brand
  );
}

/** One stepper pressed: the strands changed by `by`, unless that leaves 1–6. */
export function withStrandStep(c: MaterialsChoices, which: keyof Strands, by: number): MaterialsChoices {
  const v = c.strands[which] + by;
  return v < STRANDS.min || v > STRANDS.max ? c : { ...c, strands: { ...c.strands, [which]: v } };
}

/** The `materials_calculate` record (without the composed chart and overlays), keys in sending order. */
export function materialsRecord(docId: string, c: MaterialsChoices): MaterialsRecord {
  return {
    doc_id: docId,
    fabric_kind: c.kind,
    fabric_count: c.count,
    stitching_mode: c.mode,
    strands_full: c.strands.full,
    strands_backstitch: c.strands.backstitch,
    strands_french_knot: c.strands.knot,
    loss_factor: c.loss,
    custom_loss_value: null,
    brand: c.brand,
  };
}

// --- Writing the report out -------------------------------------------------------------------

/** A whole number with the web view locale's thousands separators. */
export function thousands(n: number | null | undefined, locale?: string): string {
  return n == null ? '—' : n.toLocaleString(locale);
}

/** Millimetres as centimetres with one decimal. */
export function cm(mm: number | null | undefined): string {
  return mm == null ? '—' : oneDecimal(mm / 10);
}

export function inches(mm: number | null | undefined): string {
  return mm == null ? '—' : oneDecimal(mm / 25.4);
}

/** "aida · 14 ct", and for evenweave and linen " · over 2" or " · over 1". */
export function fabricBadge(kind: FabricKind, count: number, mode: StitchingMode): string {
  const base = `${kind} · ${count} ct`;
  return fabricOf(kind).modes ? `${base} · ${mode === 'over_1' ? 'over 1' : 'over 2'}` : base;
}

export function countLabel(kind: FabricKind, mode: StitchingMode, count: number): string {
  return `${count} ct (${cellSizeMm(kind, mode, count).toFixed(2)} mm / cell)`;
}

/** "Evenweave (over 2)", "Linen (over 1)", "Hardanger", "Aida". */
export function fabricName(kind: FabricKind, mode: StitchingMode): string {
  const f = fabricOf(kind);
  return f.modes ? `${f.label} (${mode === 'over_1' ? 'over 1' : 'over 2'})` : f.label;
}

/** The thread's stitch tags, each only when above 0. */
export function stitchTags(s: MaterialsStitches, locale?: string): string[] {
  const tags: string[] = [];
  if (s.full > 0) tags.push(`${thousands(s.full, locale)} full`);
  if (s.half > 0) tags.push(`${s.half} half`);
  if (s.three_quarter > 0) tags.push(`${s.three_quarter} ¾`);
  if (s.quarter > 0) tags.push(`${s.quarter} ¼`);
  if ((s.backstitch_total_length_mm ?? 0) > 0) tags.push(`${cm(s.backstitch_total_length_mm)} cm backstitch`);
  if (s.french_knots > 0) tags.push(`${s.french_knots} french knot${s.french_knots > 1 ? 's' : ''}`);
  return tags;
}

/** The skeins a thread uses, to two decimals. */
export function skeinsExact(n: number | null | undefined): string {
  return n == null ? '—' : n.toFixed(2);
}

/** Evenweave and linen show the linen cloth; Aida and Hardanger the Aida one. */
export function linenLike(kind: FabricKind): boolean {
  return kind === 'linen' || kind === 'evenweave';
}

/** The arrow after the header of the column the list is sorted by. */
export function sortArrow(sort: ThreadSort, column: ThreadSort): string {
  return sort === column ? ' ▼' : '';
}

/** A note of the report as a notice: the large-pattern note informs, every other one warns. */
export function warningTone(code: string): 'info' | 'warn' {
  return code === 'LARGE_PATTERN' ? 'info' : 'warn';
}

export function skeinWord(n: number): string {
  return n === 1 ? 'skein' : 'skeins';
}

/** How full the skein bar is, in per cent: the part of the last skein used (a whole skein: full). */
export function skeinBarPercent(exact: number | null | undefined): number {
  if (exact == null || !(exact > 0)) return 0;
  const f = exact - Math.floor(exact);
  if (f === 0) return 100;
  return Math.min(100, Math.max(8, f * 100));
}

/** The smallest hoop, in cm, whose inner ring holds the design. */
export function hoopCm(widthMm: number | null | undefined): number {
  return Math.max(15, Math.ceil((widthMm ?? 0) / 10) + 4);
}

export interface Supply {
  name: string;
  line: string;
}

export function alsoRecommended(report: Pick<MaterialsReport, 'pattern_info' | 'fabric_required'>): Supply[] {
  const list: Supply[] = [
    {
      name: 'Embroidery hoop',
      line: `≥ ${hoopCm(report.pattern_info.width_mm)} cm; the design fits inside the inner ring`,
    },
    { name: 'Sharp embroidery scissors', line: 'small, pointed, for snipping floss tails' },
  ];
  if (report.fabric_required.count >= 18) list.push({ name: 'Needle threader', line: 'essential at this count' });
  list.push(
    { name: 'Water-soluble marker or HB pencil', line: 'to mark the centre and gridlines' },
    { name: 'Edge tape or overcasting', line: 'stop the linen from fraying as you stitch' },
  );
  return list;
}

/** Today's date as the sheet's stamp writes it: "14 December 2026". */
export function sheetDate(now: Date = new Date()): string {
  return now.toLocaleDateString('en-GB', { day: 'numeric', month: 'long', year: 'numeric' });
}
