// The screen router: which screen shows, and the image document the chart setup screen works on.
// Reactive state for the life of the page; no history, nothing stored.
import type { DocumentDto } from './ipc/types';

export type ScreenName = 'welcome' | 'staging' | 'editor' | 'materials' | 'export';

export type StagingIntent = 'new-project' | 'add-layer' | { kind: 'replace-layer'; layerId: string };

export interface StagingOptions {
  /** Open the chart setup with the document's own parameters, even for a small source. */
  keepParams?: boolean;
}

export interface Router {
  /** The screen shown; the root shows the export screen for any value it does not know. */
  readonly current: ScreenName;
  stagingDoc: DocumentDto | null;
  readonly stagingIntent: StagingIntent;
  readonly stagingOptions: Readonly<StagingOptions>;
  go(screen: ScreenName): void;
  goStaging(doc: DocumentDto, intent?: StagingIntent, options?: StagingOptions): void;
}

export function createRouter(): Router {
  let current = $state<ScreenName>('welcome');
  let stagingDoc = $state.raw<DocumentDto | null>(null);
  let stagingIntent = $state<StagingIntent>('new-project');
  let stagingOptions = $state.raw<Readonly<StagingOptions>>({});

  return {
    get current() {
      return current;
    },
    get stagingDoc() {
      return stagingDoc;
    },
    set stagingDoc(doc: DocumentDto | null) {
      stagingDoc = doc;
    },
    get stagingIntent() {
      return stagingIntent;
    },
    get stagingOptions() {
      return stagingOptions;
    },
    go(screen: ScreenName) {
      current = screen;
    },
    goStaging(doc: DocumentDto, intent: StagingIntent = 'new-project', options: StagingOptions = {}) {
      stagingDoc = doc;
      stagingIntent = intent;
      stagingOptions = { ...options };
      current = 'staging';
    },
  };
}
