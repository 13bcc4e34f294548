// The web view's local storage, where the interface keeps its few flags (keys starting "cv.").

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The page's local storage, or null where the page has none or may not reach it. */
export function pageStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
