import { describe, expect, it } from 'vitest';
import { type FrameClock, WaitingTexts, editedText } from '../../src/lib/editor/editedText';

/** A clock whose frames come when the test says. */
function handClock() {
  const waiting = new Map<number, () => void>();
  let next = 1;
  const clock: FrameClock = {
    request: (run) => (waiting.set(next, run), next++),
    cancel: (id) => void waiting.delete(id),
  };
  const frame = () => {
    const runs = [...waiting.values()];
    waiting.clear();
    for (const run of runs) run();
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
