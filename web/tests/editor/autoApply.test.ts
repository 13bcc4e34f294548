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

  function host(target: () => string | null = () => 'layer-a') {
    const calls: Array<{ id: string; params: number; done: ReturnType<typeof deferred> }> = [];
    const busy: boolean[] = [];
    let params = 0;
    const auto = new AutoApply({
      target,
      generate: (id) => {
        const done = deferred();
        calls.push({ id, params, done });
        return done.promise;
      },
      setBusy: (b) => busy.push(b),
      delay: () => 450,
    });
    return { auto, calls, busy, setParams: (p: number) => (params = p) };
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
    const { auto, calls, busy, setParams } = host();
    auto.changed(true);
    vi.advanceTimersByTime(450);
    expect(calls).toHaveLength(1);
    for (const p of [1, 2, 3]) {
      setParams(p);
      void auto.generate();
    }
    expect(calls).toHaveLength(1);
    calls[0].done.resolve();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].params).toBe(3);
    calls[1].done.resolve();
    await vi.advanceTimersByTimeAsync(10);
    expect(calls).toHaveLength(2);
    expect(busy).toEqual([true, false, true, false]);
  });

  it('generates for the layer active when the run starts; a failure is logged and clears busy', async () => {
    let active: string | null = 'layer-a';
    const { auto, calls, busy } = host(() => active);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const run = auto.generate();
    active = 'layer-b';
    calls[0].done.reject('image: broken');
    await run;
    expect(calls[0].id).toBe('layer-a');
    expect(log).toHaveBeenCalledWith('pattern_generate failed:', 'image: broken');
    expect(busy).toEqual([true, false]);
    active = null;
    await auto.generate();
    expect(calls).toHaveLength(1);
  });

  it('drops a waiting timer when the chart no longer needs it, or when the editor goes', () => {
    const { auto, calls } = host();
    auto.changed(true);
    auto.changed(false);
    vi.advanceTimersByTime(1000);
    auto.changed(true);
    auto.dispose();
    vi.advanceTimersByTime(1000);
    expect(calls).toHaveLength(0);
  });

  it('sweeps the needle in over 2.4 s', () => {
    expect([needleProgressAt(0), needleProgressAt(1200), needleProgressAt(2400), needleProgressAt(5000)]).toEqual([0, 0.5, 1, 1]);
  });
});
