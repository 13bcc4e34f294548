// An action that reports an element's content-box size whenever it changes (nothing where the page
// cannot observe sizes).
export function measure(node: HTMLElement, report: (width: number, height: number) => void) {
  if (typeof ResizeObserver === 'undefined') return {};
  const observer = new ResizeObserver(() => report(node.clientWidth, node.clientHeight));
  observer.observe(node);
  report(node.clientWidth, node.clientHeight);
  return { destroy: () => observer.disconnect() };
}
