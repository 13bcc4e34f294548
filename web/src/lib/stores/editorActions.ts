// The editor's ways to and from a project file: Save (the save dialog on the program, the page's
// own download in a browser) and Open (the open dialog, after asking before unsaved work is
// discarded). Each reaches the core through the project files; what became of it is told in the
// status bar's toast, and a failure is logged.
import type { OpenDialogOptions, SaveDialogOptions } from '../../bridge/dialog/index';
import { FILTERS, dialog, errorText, isDesktop } from '../ipc';
import { discardQuestion } from '../editor/unsaved';
import { proposedFileName } from '../model/fileNames';
import type { ProjectFiles } from './files';
import type { NoticeStore } from './notices.svelte';
import type { ProjectStore } from './project.svelte';

export interface EditorActionsDeps {
  /** The open project: what is saved, the file it came from, whether it has unsaved changes. */
  opened: Pick<ProjectStore, 'project' | 'filePath' | 'unsaved' | 'followFileName'>;
  /** The project saved and opened. */
  files: Pick<ProjectFiles, 'saveProject' | 'openProject'>;
  /** Where the outcome is told (`statusToast`). */
  notices: Pick<NoticeStore, 'statusToast'>;
  /** True in the program, false in a browser. */
  isDesktop: () => boolean;
  /** The native save dialog: the chosen path, or null when cancelled. */
  saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
  /** The native open dialog: the chosen path, or null when cancelled. */
  openDialog: (options: OpenDialogOptions) => Promise<string | null>;
  /** Asks the stitcher a yes-or-no question. */
  confirm: (question: string) => boolean;
  log?: (message: string, error: unknown) => void;
}

export class EditorActions {
  readonly #deps: EditorActionsDeps;

  constructor(deps: EditorActionsDeps) {
    this.#deps = deps;
  }

  /** Asks before unsaved changes are discarded; true when there are none or the stitcher agrees. */
  mayDiscard(action: 'new' | 'open'): boolean {
    const { opened, confirm } = this.#deps;
    return !opened.unsaved || confirm(discardQuestion(action, opened.project?.title ?? ''));
  }

  /** "Save": the dialog proposes the file it came from or was last saved to, else a name made from its title. */
  async save(): Promise<void> {
    await this.#save(false);
  }

  /**
   * Save asked for by the window's question before it closes: as "Save"; true once the project is
   * written and nothing is left unsaved (a cancelled or failed save answers false, the window stays).
   */
  async saveBeforeClose(): Promise<boolean> {
    await this.#save(false);
    return !this.#deps.opened.unsaved;
  }

  /** "Save as": the dialog proposes a new file named after the pattern's title. */
  async saveAs(): Promise<void> {
    await this.#save(true);
  }

  async #save(asNew: boolean): Promise<void> {
    const { opened, files, notices, isDesktop, saveDialog } = this.#deps;
    const p = opened.project;
    if (!p) return;
    const fileName = (!asNew && opened.filePath) || proposedFileName(p.title, 'cvstudio');
    try {
      if (!isDesktop()) {
        await files.saveProject('');
        return;
      }
      const path = await saveDialog({ title: 'Save pattern', defaultPath: fileName, filters: [FILTERS.project] });
      if (!path) return;
      // A pattern not named by the stitcher takes the name of the file it is saved as.
      opened.followFileName(path);
      const written = await files.saveProject(path);
      notices.statusToast = `Saved → ${written}`;
    } catch (error) {
      this.#log('project_save failed:', error);
      notices.statusToast = `Save failed: ${errorText(error)}`;
    }
  }

  /** "Open": the open dialog, then the question before unsaved work is discarded. */
  async open(): Promise<void> {
    const { files, notices, openDialog } = this.#deps;
    try {
      const path = await openDialog({ multiple: false, filters: [FILTERS.project] });
      if (!path || !this.mayDiscard('open')) return;
      const project = await files.openProject(path);
      notices.statusToast = `Opened ${project.title || path}`;
    } catch (error) {
      this.#log('project_open failed:', error);
      notices.statusToast = `Open failed: ${errorText(error)}`;
    }
  }

  #log(message: string, error: unknown): void {
    (this.#deps.log ?? ((m, e) => console.error(m, e)))(message, error);
  }
}

/** The actions of this page: the program's dialogs (the page's own download in a browser). */
export function pageEditorActions(stores: Pick<EditorActionsDeps, 'opened' | 'files' | 'notices'>): EditorActions {
  return new EditorActions({
    ...stores,
    isDesktop,
    saveDialog: (options) => dialog.save(options),
    openDialog: (options) => dialog.open(options),
    confirm: (question) => confirm(question),
  });
}
