import { describe, expect, it } from 'vitest';
import { type FrameClock, WaitingTexts, editedText } from '../../src/lib/editor/editedText';

/** A clock whose frames come, whose time passes and whose turns end when the test says. */
function handClock() {
  const waiting = new Map<number, () => void>();
  let turnEnds: Array<() => void> = [];
  let next = 1;
  let time = 0;
  const clock: FrameClock = {
    request: (run) => (waiting.set(next, run), next++),
    cancel: (id) => void waiting.delete(id),
    now: () => time,
    afterTurn: (then) => void turnEnds.push(then),
  };
  /** A frame at `at` ms (time moves on to it), its turn ending `cost` ms later. */
  const frame = (at = time, cost = 0) => {
    time = at;
    const runs = [...waiting.values()];
    waiting.clear();
    for (const run of runs) run();
    time += cost;
    const ends = turnEnds;
    turnEnds = [];
    for (const end of ends) end();
  };
  return { clock, frame, requested: () => waiting.size };
}

describe('edited text', () => {
  it('stores the last text of each frame, once, in order', () => {
    const { clock, frame, requested } = handClock();
    const stored: string[] = [];
    const edit = editedText((t) => stored.push(t), clock);
    for (const t of ['L', 'Le', 'Len']) edit.typed(t);
    expect(requested()).toBe(1);
    expect([stored, edit.pending]).toEqual([[], true]);
    frame();
    edit.typed('Lena');
    frame();
    frame();
    expect([stored, edit.pending]).toEqual([['Len', 'Lena'], false]);
  });

  it('while keys keep coming, stores at the frames that leave the keys twice the time the last store took', () => {
    const { clock, frame } = handClock();
    const stored: string[] = [];
    const edit = editedText((t) => stored.push(t), clock);
    edit.typed('L');
    frame(0, 10);
    // Stored at 0 for 10 ms: the next store at a frame from 30 ms on.
    edit.typed('Le');
    frame(16, 1);
    edit.typed('Len');
    expect(stored).toEqual(['L']);
    frame(32, 40);
    expect(stored).toEqual(['L', 'Len']);
    // 40 ms: none before 152 ms, but a flush (the field left) stores at once.
    edit.typed('Lena');
    frame(150);
    expect([stored, edit.pending]).toEqual([['L', 'Len'], true]);
    edit.flush();
    expect([stored, edit.pending]).toEqual([['L', 'Len', 'Lena'], false]);
    edit.typed('Lena ');
    frame(160);
    expect(stored.at(-1)).toBe('Lena ');
  });

  it('stores what waits at once on a flush, and nothing more at the frame', () => {
    const { clock, frame, requested } = handClock();
    const stored: string[] = [];
    const edit = editedText((t) => stored.push(t), clock);
    edit.flush();
    edit.typed('Lena 1');
    edit.typed('Lena 19');
    edit.flush();
    expect([stored, requested()]).toEqual([['Lena 19'], 0]);
    frame();
    edit.flush();
    expect(stored).toEqual(['Lena 19']);
  });

  it('is flushed by whoever settles the waiting texts, even from inside a store that settles again', () => {
    const { clock } = handClock();
    const waiting = new WaitingTexts();
    const stored: string[] = [];
    // The store settles the waiting texts before each change, the change a flush makes too.
    const store = (t: string) => (waiting.settle(), stored.push(t));
    const content = editedText(store, clock);
    const name = editedText(store, clock);
    const releases = [waiting.hold(() => content.flush()), waiting.hold(() => name.flush())];
    content.typed('Lena 1984');
    name.typed('Title');
    waiting.settle();
    // The content's change takes the name waiting first, then applies.
    expect([stored, content.pending, name.pending]).toEqual([['Title', 'Lena 1984'], false, false]);
    for (const release of releases) release();
    content.typed('x');
    waiting.settle();
    expect(content.pending).toBe(true);
  });
});
