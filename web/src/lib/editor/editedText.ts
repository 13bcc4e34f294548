// Text typed into a field whose every change recomposes the chart: the field keeps what is typed
// and shows each key at once, while the project takes the text at most once a frame (the last text
// of the frame), and at once when the field is left or before anything else reads the project. A
// key itself then costs the page next to nothing, however long the chart takes to compose.
//
// The window hands the page its keys one at a time, each once the page has taken the one before:
// a page that spends every frame composing takes the keys more slowly than they are typed, and a
// click then reaches it before the last of them. So while keys keep coming, the texts typed are
// taken no more often than leaves the page twice as long for the keys as the last take cost it
// (a take of 10 ms at most every 30 ms): on a fast machine that is each frame, on a slow or busy
// one every few frames, and the chart follows the field a little later instead of the keys.

/** When a frame comes: `requestAnimationFrame` in the page, a hand-driven clock in the tests. */
export interface FrameClock {
  request(run: () => void): number;
  cancel(id: number): void;
  /** The time, in milliseconds. */
  now(): number;
  /** Runs `then` once the page has done the work of this turn (the frame drawn included). */
  afterTurn(then: () => void): void;
}

// One channel for every field: a message posted in a frame comes once the frame is drawn.
let turnEnds: { channel: MessageChannel; waiting: Array<() => void> } | null = null;

export const animationFrames: FrameClock = {
  request: (run) => requestAnimationFrame(run),
  cancel: (id) => cancelAnimationFrame(id),
  now: () => performance.now(),
  afterTurn(then) {
    if (!turnEnds) {
      const ends = { channel: new MessageChannel(), waiting: [] as Array<() => void> };
      ends.channel.port1.onmessage = () => ends.waiting.shift()?.();
      turnEnds = ends;
    }
    turnEnds.waiting.push(then);
    turnEnds.channel.port2.postMessage(null);
  },
};

/** The time left for keys after a take, as a share of what the take cost. */
const KEYS_SHARE = 2;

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
  // No text is taken at a frame before this time (see the module comment).
  let notBefore = -Infinity;

  function flush(): void {
    if (frame !== null) clock.cancel(frame);
    frame = null;
    const w = waiting;
    waiting = null;
    if (w) take(w.text);
  }

  function atFrame(): void {
    frame = null;
    const start = clock.now();
    if (start < notBefore) {
      frame = clock.request(atFrame);
      return;
    }
    flush();
    clock.afterTurn(() => {
      const end = clock.now();
      notBefore = end + KEYS_SHARE * (end - start);
    });
  }

  return {
    typed(text: string): void {
      waiting = { text };
      frame ??= clock.request(atFrame);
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
