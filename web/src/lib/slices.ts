// Long work split over the page's tasks: steps are taken until a slice of time has passed, then the
// page has its turn (input, drawing) before the next slice.

/** About this long is spent on steps before the page has its turn (ms). */
export const SLICE_MS = 40;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Takes the steps until they end, in slices of about `sliceMs`. */
export async function runInSlices(steps: Iterator<unknown>, sliceMs = SLICE_MS): Promise<void> {
  let start = performance.now();
  while (!steps.next().done) {
    if (performance.now() - start >= sliceMs) {
      await nextTask();
      start = performance.now();
    }
  }
}
