// Long work split over the page's tasks.
import { describe, expect, it } from 'vitest';
import { runInSlices } from '../src/lib/slices';

describe('runInSlices', () => {
  it('takes every step, and gives the page its turn once a slice has passed', async () => {
    const order: string[] = [];
    setTimeout(() => order.push('page'), 0);
    function* steps() {
      for (let i = 0; i < 6; i++) {
        const start = performance.now();
        while (performance.now() - start < 10);
        order.push(`step ${i}`);
        yield;
      }
    }
    await runInSlices(steps(), 25);
    expect(order.filter((o) => o !== 'page')).toEqual(['step 0', 'step 1', 'step 2', 'step 3', 'step 4', 'step 5']);
    // Three steps of 10 ms fill a slice of 25 ms (fewer when the machine is slow): the page's
    // timer runs after one to three of them.
    expect(order.indexOf('page')).toBeGreaterThanOrEqual(1);
    expect(order.indexOf('page')).toBeLessThanOrEqual(3);
  });
});
