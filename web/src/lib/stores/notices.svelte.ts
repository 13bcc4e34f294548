// What the editor tells the stitcher besides the chart: the status message of the status bar (a newer
// one replaces an older one), what the core told of the project file last opened (shown until
// dismissed or another project is loaded), the two-layer hint (shown until dismissed, remembered in
// local storage) and the warning that the chart alphabet ran out (once per page).
import { type KeyValueStorage, pageStorage } from '../pageStorage';

export const COACHMARK_KEY = 'cv.coachmark.multilayer.v1';
export const EXHAUSTED_MESSAGE = 'Symbol library exhausted — some threads use “?”. Consider trimming the palette.';

export class NoticeStore {
  #statusToast = $state('');
  #statusToastAt = $state(0);
  #fileNotices = $state<readonly string[]>([]);
  #multiLayerCoachmark = $state(false);
  #exhaustedWarned = false;
  readonly #storage: () => KeyValueStorage | null;

  /** `storage`: local storage (null: none; reading and writing it may throw). */
  constructor(storage: () => KeyValueStorage | null = pageStorage) {
    this.#storage = storage;
  }

  /** A status message; writing it also sets `statusToastAt` to now. */
  get statusToast(): string {
    return this.#statusToast;
  }
  set statusToast(v: string) {
    this.#statusToast = v;
    this.#statusToastAt = Date.now();
  }
  get statusToastAt(): number {
    return this.#statusToastAt;
  }
  get multiLayerCoachmark(): boolean {
    return this.#multiLayerCoachmark;
  }

  /**
   * What the core told of the project file last opened, one sentence each (a chart that was damaged
   * in the file and is being made again, a version kept from an interrupted save). They say what
   * happened to the stitcher's work, so they stay until dismissed, unlike a status message.
   */
  get fileNotices(): readonly string[] {
    return this.#fileNotices;
  }

  /** A project file was opened with these notices (none: nothing stays from an earlier file). */
  fileOpened(notices: readonly string[]): void {
    this.#fileNotices = [...notices];
  }

  /** The notices were read, or the project they belong to is no longer the open one. */
  dismissFileNotices(): void {
    if (this.#fileNotices.length > 0) this.#fileNotices = [];
  }

  /** The project reached two layers: the hint shows unless it was dismissed before. */
  offerMultilayerCoachmark(): void {
    if (!this.#coachmarkDismissed()) this.#multiLayerCoachmark = true;
  }

  dismissMultilayerCoachmark(): void {
    this.#multiLayerCoachmark = false;
    try {
      this.#storage()?.setItem(COACHMARK_KEY, '1');
    } catch {
      // A storage that refuses the write is ignored.
    }
  }

  /** The compositor ran out of symbols: said once after the page is loaded, however often it happens. */
  symbolsExhausted(): void {
    if (this.#exhaustedWarned) return;
    this.#exhaustedWarned = true;
    this.statusToast = EXHAUSTED_MESSAGE;
  }

  #coachmarkDismissed(): boolean {
    try {
      const storage = this.#storage();
      return !storage || storage.getItem(COACHMARK_KEY) === '1';
    } catch {
      return true;
    }
  }
}
