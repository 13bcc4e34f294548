// Actions that report sizes and positions of elements.

/** An action that reports an element's content-box size whenever it changes (nothing where the page cannot observe sizes). */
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

/** The nearest ancestor of an element that scrolls its content vertically, or null (the page). */
export function scrollingAncestor(node: HTMLElement): HTMLElement | null {
  for (let el = node.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return el;
  }
  return null;
}

/**
 * An action that reports which part of an element its scrolling ancestor (or the page) shows: how
 * far below the element's top the view begins (negative while the element starts lower down) and
 * the view's height; again whenever the ancestor scrolls or it, its content or the element change
 * size.
 */
export function scrolledView(node: HTMLElement, report: (top: number, height: number) => void) {
  const scroller = scrollingAncestor(node);
  const update = () => {
    const viewTop = scroller ? scroller.getBoundingClientRect().top + scroller.clientTop : 0;
    const height = scroller ? scroller.clientHeight : window.innerHeight;
    report(viewTop - node.getBoundingClientRect().top, height);
  };
  const target: HTMLElement | Window = scroller ?? window;
  target.addEventListener('scroll', update, { passive: true });
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
  for (const el of [scroller, scroller?.firstElementChild, node]) if (el) observer?.observe(el);
  update();
  return {
    destroy: () => {
      target.removeEventListener('scroll', update);
      observer?.disconnect();
    },
  };
}
