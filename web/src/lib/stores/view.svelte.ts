// The editor's view and tool settings: how the canvas shows the chart (mode, zoom, the needle
// animation), the style attributes of the page, and which tool and thread the stitcher works with.
// The screens write the plain fields; the rules (zoom limits, the theme applied at once, what a newly
// opened project starts with) are kept here.
import type { PaintMode } from '../model/edits';
import type { ThreadKey } from '../model/threads';
import { DEFAULT_EXPORT_OPTIONS, type ExportOptions } from '../model/exportPages';

export type { PaintMode };

export type Theme = 'light' | 'dark';
export type Wood = 'walnut' | 'oak' | 'mahogany';
export type Accent = 'red' | 'indigo' | 'moss';
export type ViewMode = 'realistic' | 'grid' | 'original';
export type ThreadTool = 'color' | 'symbol';

export const ZOOM = Object.freeze({ min: 25, max: 800 });

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export class ViewStore {
  #zoom = $state(100);
  #theme = $state<Theme>('light');
  #wood = $state<Wood>('walnut');
  #accent = $state<Accent>('red');
  #exportOptions = $state.raw<Readonly<ExportOptions>>(DEFAULT_EXPORT_OPTIONS);

  /** Canvas view mode. */
  mode = $state<ViewMode>('realistic');
  /** The thread the legend highlights (the renderer dims the others); see `highlightIdx`. */
  highlightThread = $state<ThreadKey | null>(null);
  /** The thread selected in the legend. */
  selectedThread = $state<ThreadKey | null>(null);
  /** What the legend changes on the selected thread. */
  selectedTool = $state<ThreadTool>('color');
  /** The canvas tool, or null. */
  paintMode = $state<PaintMode | null>(null);
  /** The thread that paint, backstitch and knot use. */
  paintColorCode = $state<ThreadKey | null>(null);
  /** A long operation runs (set by the screens). */
  busy = $state(false);
  /** 0–1: the columns the renderer draws (the editor's needle animation). */
  needleProgress = $state(1);
  /** Regenerate automatically when parameters change. */
  autoApply = $state(true);
  /** `patchSize` keeps the source aspect. */
  aspectLocked = $state(true);

  readonly #root: () => HTMLElement | null;

  /** `root`: the element that carries the theme attributes. */
  constructor(root: () => HTMLElement | null = () => globalThis.document?.documentElement ?? null) {
    this.#root = root;
  }

  /** The PDF export's options as last chosen: the export screen starts from them while the program runs. */
  get exportOptions(): Readonly<ExportOptions> {
    return this.#exportOptions;
  }
  set exportOptions(options: Readonly<ExportOptions>) {
    this.#exportOptions = Object.freeze({ ...options });
  }

  /** Canvas zoom in per cent, kept within 25–800. */
  get zoom(): number {
    return this.#zoom;
  }
  set zoom(v: number) {
    this.#zoom = Number.isFinite(v) ? clamp(v, ZOOM.min, ZOOM.max) : this.#zoom;
  }
  get theme(): Theme {
    return this.#theme;
  }
  set theme(v: Theme) {
    this.#theme = v;
    this.applyTheme();
  }
  get wood(): Wood {
    return this.#wood;
  }
  set wood(v: Wood) {
    this.#wood = v;
    this.applyTheme();
  }
  get accent(): Accent {
    return this.#accent;
  }
  set accent(v: Accent) {
    this.#accent = v;
    this.applyTheme();
  }

  applyTheme(): void {
    const el = this.#root();
    if (!el) return;
    el.setAttribute('data-theme', this.#theme);
    el.setAttribute('data-wood', this.#wood);
    el.setAttribute('data-accent', this.#accent);
  }

  /**
   * What a newly opened project starts with: no canvas tool or tool thread, no highlighted or
   * selected thread, zoom 100, the whole chart drawn. The view mode, the legend's tool, the two
   * switches, the theme and `busy` are kept.
   */
  startProject(): void {
    this.paintMode = null;
    this.paintColorCode = null;
    this.highlightThread = null;
    this.selectedThread = null;
    this.#zoom = 100;
    this.needleProgress = 1;
  }
}
