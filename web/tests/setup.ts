// vi.waitFor gives up after one second unless told otherwise. A store's chain of awaited calls can
// take longer than that on a busy machine, and these waits only stand for "eventually": a wait
// that names no limit of its own gets ten seconds.
import { vi } from 'vitest';

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, options === undefined ? { timeout: 10_000 } : options)) as typeof vi.waitFor;
