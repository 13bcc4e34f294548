// @ts-check
// Tells the window that a frame has taken a key press, so that a click waits for the keys typed
// before it. The window injects this text into every frame as a classic script, first of all,
// and it keeps its own reference to the channel.
(() => {
  /** @typedef {{ postMessage(message: unknown): Promise<unknown> }} Channel */
  const handlers = /** @type {{ webkit?: { messageHandlers?: Record<string, Channel | undefined> } }} */ (
    /** @type {unknown} */ (window)
  ).webkit?.messageHandlers;
  const channel = handlers && handlers.cvkeys;
  if (!channel) return;
  /** @type {(channel: Channel, message: unknown) => Promise<unknown>} */
  const post = Function.prototype.call.bind(channel.postMessage);
  window.addEventListener('keydown', () => post(channel, 0), true);
})();
