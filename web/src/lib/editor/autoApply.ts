// Regenerating image layers' charts: every out-of-date visible layer in turn, after changes have
// paused for a moment (auto-apply), or the layers asked for at once. At most one generation runs
// at a time; changes that arrive meanwhile are taken up when it ends, with whatever parameters
// are current then, and a reply is stored on the layer it was made for (the store's
// `generateLayer`).

export interface AutoApplyHost {
  /**
   * The layer to regenerate automatically next, or null: none is out of date, the ones that are
   * wait for a change after a failed generation, or auto-apply is off.
   */
  next(): string | null;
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
  /** Layers asked for by name (Apply, Ctrl+R), generated before the automatic ones. */
  #asked: string[] = [];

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
   * Something the charts depend on changed. When a layer should be regenerated automatically the
   * timer starts again; otherwise a waiting timer is dropped. While a call runs no timer starts:
   * what is due then is taken up as soon as the call ends (a reply landing is a change too).
   */
  changed(wanted: boolean): void {
    this.cancel();
    if (!wanted || this.#inFlight) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.generate();
    }, this.#host.delay());
  }

  cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  /**
   * Generates the layers asked for, in that order, then every layer the host names as due, one
   * call at a time. While a call runs, the request is noted and taken up when it ends; so at most
   * one call runs, and changes made meanwhile lead to one more call with the newest parameters.
   */
  async generate(layerIds: readonly string[] = []): Promise<void> {
    for (const id of layerIds) if (!this.#asked.includes(id)) this.#asked.push(id);
    if (this.#inFlight) return;
    this.#inFlight = true;
    try {
      for (;;) {
        const id = this.#asked.shift() ?? this.#host.next();
        if (id === null) break;
        this.#host.setBusy(true);
        try {
          await this.#host.generate(id);
        } catch (error) {
          console.error('pattern_generate failed:', error);
        } finally {
          this.#host.setBusy(false);
        }
      }
    } finally {
      this.#inFlight = false;
    }
  }
}

/** The needle animation's progress after `elapsed` ms: the chart is stitched in over 2.4 s. */
export function needleProgressAt(elapsed: number): number {
  return Math.min(1, Math.max(0, elapsed / 2400));
}
