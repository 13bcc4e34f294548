// The screen router: which screen shows, and the image document the chart setup screen works on.
// Reactive state for the life of the page; no history, nothing stored.
import type { DocumentDto } from './ipc/types';

export type ScreenName = 'welcome' | 'staging' | 'editor' | 'materials' | 'export';

export type StagingIntent = 'new-project' | 'add-layer' | { kind: 'replace-layer'; layerId: string };

export interface Router {
  /** The screen shown; the root shows the export screen for any value it does not know. */
  readonly current: ScreenName;
  stagingDoc: DocumentDto | null;
  readonly stagingIntent: StagingIntent;
  go(screen: ScreenName): void;
  goStaging(doc: DocumentDto, intent?: StagingIntent): void;
}

export function createRouter(): Router {
  let current = $state<ScreenName>('welcome');
  let stagingDoc = $state<DocumentDto | null>(null);
  let stagingIntent = $state<StagingIntent>('new-project');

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
    go(screen: ScreenName) {
      current = screen;
    },
    goStaging(doc: DocumentDto, intent: StagingIntent = 'new-project') {
      stagingDoc = doc;
      stagingIntent = intent;
      current = 'staging';
    },
  };
}

export const router: Router = createRouter();
