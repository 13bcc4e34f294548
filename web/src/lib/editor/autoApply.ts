// Regenerating the active image layer's chart: after parameter changes have paused for a moment
// (auto-apply) or at once when asked. At most one generation runs at a time; changes that arrive
// meanwhile ask for exactly one more run, with whatever parameters are current when it starts.

export interface AutoApplyHost {
  /** The active image layer to generate, when it has parameters and a document; else null. */
  target(): string | null;
  /** Generates that layer's chart and stores it on that layer (the store's `generateLayer`). */
  generate(layerId: string): Promise<unknown>;
  /** Marks a generation as running (the store's `busy`). */
  setBusy(busy: boolean): void;
  /** The pause after the last change: 450 ms in the desktop program, 200 ms in a browser. */
  delay(): number;
}

export class AutoApply {
  readonly #host: AutoApplyHost;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #inFlight = false;
  #rerun = false;

  constructor(host: AutoApplyHost) {
    this.#host = host;
  }

  /** A call is running. */
  get running(): boolean {
    return this.#inFlight;
  }

  /** A timer is waiting. */
  get pending(): boolean {
    return this.#timer !== null;
  }

  /**
   * Something the chart depends on changed. When it should be regenerated automatically (a
   * document and parameters, out of date, auto-apply on) the timer starts again; otherwise a
   * waiting timer is dropped.
   */
  changed(wanted: boolean): void {
    this.cancel();
    if (!wanted) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.generate();
    }, this.#host.delay());
  }

  cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** Generates now, or notes one rerun when a call is already running. */
  async generate(): Promise<void> {
    const id = this.#host.target();
    if (id === null) return;
    if (this.#inFlight) {
      this.#rerun = true;
      return;
    }
    this.#inFlight = true;
    this.#host.setBusy(true);
    try {
      await this.#host.generate(id);
    } catch (error) {
      console.error('pattern_generate failed:', error);
    } finally {
      this.#host.setBusy(false);
      this.#inFlight = false;
    }
    if (this.#rerun) {
      this.#rerun = false;
      await this.generate();
    }
  }

  /** Leaving the editor: no timer keeps running for it. */
  dispose(): void {
    this.cancel();
    this.#rerun = false;
  }
}

/** The needle animation's progress after `elapsed` ms: the chart is stitched in over 2.4 s. */
export function needleProgressAt(elapsed: number): number {
  return Math.min(1, Math.max(0, elapsed / 2400));
}
