// An action that reports an element's content-box size whenever it changes (nothing where the page
// cannot observe sizes).
export function measure(node: HTMLElement, report: (width: number, height: number) => void) {
  if (typeof ResizeObserver === 'undefined') return {};
  const observer = new ResizeObserver(() => report(node.clientWidth, node.clientHeight));
  observer.observe(node);
  report(node.clientWidth, node.clientHeight);
  return { destroy: () => observer.disconnect() };
}

/**
 * An action that keeps an element's text inside its width: while a word is wider than the element,
 * the font steps down by half a pixel (to 6 px at least; engines round small sizes differently, so
 * each step is measured). Checked whenever the element's size changes and once the fonts load.
 */
export function fitText(node: HTMLElement) {
  const fit = () => {
    node.style.fontSize = '';
    let size = parseFloat(getComputedStyle(node).fontSize);
    while (node.scrollWidth > node.clientWidth && size > 6) {
      size -= 0.5;
      node.style.fontSize = `${size}px`;
    }
  };
  fit();
  void document.fonts?.ready.then(fit);
  if (typeof ResizeObserver === 'undefined') return {};
  const observer = new ResizeObserver(fit);
  observer.observe(node);
  return { destroy: () => observer.disconnect() };
}
