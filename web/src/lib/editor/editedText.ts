// Text typed into a field whose every change recomposes the chart: the field keeps what is typed
// and shows each key at once, while the project takes the text at most once a frame (the last text
// of the frame), and at once when the field is left or before anything else reads the project. A
// key then costs the page next to nothing, however long the chart takes to compose: keys never
// queue up behind the work, so a click that follows them cannot come before them.

/** When a frame comes: `requestAnimationFrame` in the page, a hand-driven clock in the tests. */
export interface FrameClock {
  request(run: () => void): number;
  cancel(id: number): void;
}

export const animationFrames: FrameClock = {
  request: (run) => requestAnimationFrame(run),
  cancel: (id) => cancelAnimationFrame(id),
};

export interface EditedText {
  /** The field's whole text after a key: taken at the next frame, unless a later text is by then. */
  typed(text: string): void;
  /** Takes the text still waiting, now (nothing when none is). */
  flush(): void;
  /** Some typed text has not been taken yet. */
  readonly pending: boolean;
}

/** An edited text whose texts `take` stores in the project, on the frames of `clock`. */
export function editedText(take: (text: string) => void, clock: FrameClock = animationFrames): EditedText {
  let waiting: { text: string } | null = null;
  let frame: number | null = null;

  function flush(): void {
    if (frame !== null) clock.cancel(frame);
    frame = null;
    const w = waiting;
    waiting = null;
    if (w) take(w.text);
  }

  return {
    typed(text: string): void {
      waiting = { text };
      frame ??= clock.request(() => {
        frame = null;
        flush();
      });
    },
    flush,
    get pending(): boolean {
      return waiting !== null;
    },
  };
}

/**
 * The texts waiting in fields, for the project's owner to take before it changes or hands out the
 * project: each field holds its flush while it has one waiting.
 */
export class WaitingTexts {
  readonly #flushes = new Set<() => void>();

  /** Holds a field's flush; answers the release. */
  hold(flush: () => void): () => void {
    this.#flushes.add(flush);
    return () => void this.#flushes.delete(flush);
  }

  /** Takes every text still waiting. */
  settle(): void {
    for (const flush of [...this.#flushes]) flush();
  }
}
