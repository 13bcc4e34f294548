import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoApply, needleProgressAt } from '../../src/lib/editor/autoApply';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('auto-apply', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A stand-in for the store: layers out of date (bottom first) with a parameter version each; a
  // reply clears a layer only when its parameters did not change during the call, and a failure
  // keeps it from being due until it changes again.
  function host(outOfDate: string[] = ['layer-a']) {
    const calls: Array<{ id: string; params: number; done: ReturnType<typeof deferred> }> = [];
    const busy: boolean[] = [];
    const stale = new Map(outOfDate.map((id) => [id, 0]));
    const failed = new Set<string>();
    let active: string | null = null;
    const auto = new AutoApply({
      next: () =>
        [...stale.keys()]
          .filter((id) => !failed.has(id))
          .sort((a, b) => Number(b === active) - Number(a === active))[0] ?? null,
      generate: async (id) => {
        const done = deferred();
        const params = stale.get(id) ?? 0;
        calls.push({ id, params, done });
        try {
          await done.promise;
        } catch (error) {
          failed.add(id);
          throw error;
        }
        if (stale.get(id) === params) stale.delete(id);
      },
      setBusy: (b) => busy.push(b),
      delay: () => 450,
    });
    const change = (id: string) => {
      stale.set(id, (stale.get(id) ?? 0) + 1);
      failed.delete(id);
    };
    return { auto, calls, busy, stale, change, activate: (id: string | null) => (active = id) };
  }

  it('generates once, 450 ms after the last of five changes 100 ms apart', () => {
    const { auto, calls } = host();
    for (let i = 0; i < 5; i++) {
      auto.changed(true);
      vi.advanceTimersByTime(100);
    }
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(349);
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(calls).toHaveLength(1);
  });

  it('runs exactly once more, with the newest parameters, however many changes arrive during a run', async () => {
    const { auto, calls, busy, change } = host();
    auto.changed(true);
    vi.advanceTimersByTime(450);
    expect(calls).toHaveLength(1);
    for (let i = 0; i < 3; i++) {
      change('layer-a');
      auto.changed(true);
      void auto.generate();
    }
    // No timer runs beside a call: what is due is taken up when it ends.
    expect(auto.pending).toBe(false);
    expect(calls).toHaveLength(1);
    calls[0].done.resolve();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].params).toBe(3);
    calls[1].done.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    expect(busy).toEqual([true, false, true, false]);
  });

  it('regenerates every layer out of date in turn, one call at a time, the active one first', async () => {
    const { auto, calls, stale, activate } = host(['lower', 'middle', 'upper']);
    activate('upper');
    auto.changed(true);
    vi.advanceTimersByTime(450);
    const order: string[] = [];
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(calls).toHaveLength(i + 1));
      order.push(calls[i].id);
      calls[i].done.resolve();
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(order).toEqual(['upper', 'lower', 'middle']);
    expect([calls.length, stale.size, auto.running]).toEqual([3, 0, false]);
  });

  it('logs a failure, clears busy, and goes on with the next layer; the failed one waits for its next change', async () => {
    const { auto, calls, busy, change } = host(['lower', 'upper']);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const run = auto.generate();
    calls[0].done.reject('image: broken');
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(log).toHaveBeenCalledWith('pattern_generate failed:', 'image: broken');
    calls[1].done.resolve();
    await run;
    expect(calls.map((c) => c.id)).toEqual(['lower', 'upper']);
    expect(busy).toEqual([true, false, true, false]);
    await auto.generate();
    expect(calls).toHaveLength(2);
    // Its next change makes it due again.
    change('lower');
    void auto.generate();
    expect(calls.map((c) => c.id)).toEqual(['lower', 'upper', 'lower']);
    calls[2].done.resolve();
  });

  it('generates the layers asked for first, a failed one too, and each once', async () => {
    const { auto, calls } = host(['lower']);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    void auto.generate();
    calls[0].done.reject('image: broken');
    await vi.waitFor(() => expect(log).toHaveBeenCalled());
    void auto.generate(['active', 'lower', 'active']);
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    calls[1].done.resolve();
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    calls[2].done.resolve();
    await vi.advanceTimersByTimeAsync(10);
    expect(calls.map((c) => c.id)).toEqual(['lower', 'active', 'lower']);
  });

  it('drops a waiting timer when nothing is due any more, and does nothing without a layer due', async () => {
    const { auto, calls } = host([]);
    auto.changed(true);
    auto.changed(false);
    vi.advanceTimersByTime(1000);
    expect(auto.pending).toBe(false);
    await auto.generate();
    expect(calls).toHaveLength(0);
  });

  it('sweeps the needle in over 2.4 s', () => {
    expect([needleProgressAt(0), needleProgressAt(1200), needleProgressAt(2400), needleProgressAt(5000)]).toEqual([
      0, 0.5, 1, 1,
    ]);
  });
});
