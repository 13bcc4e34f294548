// @ts-check
// The top frame's guard against leaving the interface for about:blank or about:srcdoc: the top
// frame's own document cancels every navigation of its own to another address, before the page's
// scripts run and with the functions it uses held from then (a page script that replaces them
// later changes nothing here). The window injects this text into the top frame at document start
// with the mark of `own` replaced by the interface's origin.
(() => {
  /**
   * The parts of the navigation interface the guard uses (not in the DOM types here).
   * @typedef {{ addEventListener(type: 'navigate', listener: (e: Event) => void): void }} Navigation
   * @typedef {{ NavigateEvent: { prototype: object }, NavigationDestination: { prototype: object } }} NavigationTypes
   */
  const scope = /** @type {{ navigation?: Navigation } & Partial<NavigationTypes>} */ (
    /** @type {unknown} */ (globalThis)
  );
  if (window.top !== window || typeof scope.navigation === 'undefined') return;
  const navigation = scope.navigation;
  const { NavigateEvent, NavigationDestination } = /** @type {NavigationTypes} */ (scope);
  const own = '@CV_ORIGIN@';
  /** @type {(f: Function) => any} */
  const uncurry = (f) => Function.prototype.call.bind(f);
  /**
   * @param {object} proto
   * @param {string} name
   */
  const getter = (proto, name) =>
    uncurry(
      /** @type {Function} */ (/** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(proto, name)).get),
    );
  /** @type {(e: Event) => object} */
  const destination = getter(NavigateEvent.prototype, 'destination');
  /** @type {(d: object) => string} */
  const address = getter(NavigationDestination.prototype, 'url');
  /** @type {(e: Event) => boolean} */
  const cancelable = getter(Event.prototype, 'cancelable');
  /** @type {(e: Event) => void} */
  const cancel = uncurry(Event.prototype.preventDefault);
  /** @type {(text: string, start: string) => boolean} */
  const starts = uncurry(String.prototype.startsWith);
  navigation.addEventListener('navigate', (e) => {
    const to = address(destination(e));
    if (to === own || starts(to, own + '/')) return;
    if (cancelable(e)) cancel(e);
  });
})();
