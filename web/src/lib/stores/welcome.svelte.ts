// The welcome screen's ways into a project: a photo (chosen in the open dialog, the page's own
// picker or dropped), a blank canvas, a project file and the demos. Each reaches the core through
// the editor store (its document calls and project files) and ends in the chart setup or the
// editor; a failure is logged and shown in an alert whose first line names the action.
import type { FileBytes } from '../ipc/types';
import type { OpenDialogOptions } from '../../bridge/dialog/index';
import type { Router } from '../router.svelte';
import type { DocumentCalls } from './documents';
import type { ProjectFiles } from './files';
import { FILTERS, errorText } from '../ipc';
import { type Demo, type RgbaImage, creamImage } from '../model/demos';
import type { BlankCanvasOptions } from '../model/layers';

export type { BlankCanvasOptions };

export interface WelcomeDeps {
  /** Pictures imported into the core. */
  documents: DocumentCalls;
  /** A project opened, or a blank canvas made. */
  files: ProjectFiles;
  router: Router;
  /** The native open dialog: the chosen path, or null when cancelled. */
  openDialog: (options: OpenDialogOptions) => Promise<string | null>;
  encodePng: (image: RgbaImage) => Promise<Uint8Array | null>;
  alert: (text: string) => void;
  log?: (message: string, error: unknown) => void;
}

/** A file the page holds (dropped or picked): its bytes, type and name. */
export interface PageFile {
  name: string;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export class WelcomeActions {
  /** An import, an open, a blank canvas or a demo is running. */
  busy = $state(false);
  readonly #deps: WelcomeDeps;

  constructor(deps: WelcomeDeps) {
    this.#deps = deps;
  }

  /** "New from photo" in the program: the open dialog, then the chart setup. */
  async newFromPhoto(): Promise<void> {
    const { openDialog } = this.#deps;
    let path: string | null;
    try {
      path = await openDialog({ multiple: false, filters: [FILTERS.image] });
    } catch (error) {
      return this.#failed('image_import_path failed:', 'Failed to import image:', error);
    }
    if (path) await this.importPath(path);
  }

  /** A photo the program names by its path (chosen in the dialog, or dropped on the window). */
  async importPath(path: string): Promise<void> {
    const { documents, router } = this.#deps;
    await this.#busyWhile('image_import_path failed:', 'Failed to import image:', async () => {
      router.goStaging(await documents.importImagePath(path));
    });
  }

  /** A dropped photo, or one chosen in the page's own picker. */
  async importFile(file: PageFile): Promise<void> {
    const { documents, router } = this.#deps;
    await this.#busyWhile('image_import failed:', 'Failed to import image:', async () => {
      const bytes = new Uint8Array(await file.arrayBuffer());
      router.goStaging(await documents.importImage(bytes, file.type || 'image/png', file.name));
    });
  }

  /** "Open project" in the program: the spinner shows while the dialog is open. */
  async openProject(): Promise<void> {
    const { openDialog } = this.#deps;
    await this.#busyWhile('project_open failed:', 'Failed to open project:', async () => {
      const path = await openDialog({ multiple: false, filters: [FILTERS.project] });
      if (path) await this.#open(path);
    });
  }

  /** A project file chosen in the page's own picker. */
  async openProjectFile(file: PageFile): Promise<void> {
    await this.#busyWhile('project_open failed:', 'Failed to open project:', async () => {
      await this.#open(new Uint8Array(await file.arrayBuffer()));
    });
  }

  async createBlank(options: BlankCanvasOptions): Promise<void> {
    const { documents, files, router, encodePng } = this.#deps;
    await this.#busyWhile('blank canvas failed:', 'Failed to create blank canvas:', async () => {
      const png = await encodePng(creamImage());
      if (!png) return;
      const doc = await documents.importImage(png, 'image/png', 'blank.png');
      await files.loadBlankCanvas(doc, options);
      router.go('editor');
    });
  }

  async loadDemo(demo: Demo): Promise<void> {
    const { documents, router, encodePng } = this.#deps;
    const png = await encodePng(demo.draw());
    if (!png) return;
    await this.#busyWhile('loadDemo failed:', 'Failed to load demo:', async () => {
      const doc = await documents.importImage(png, 'image/png', demo.fileName);
      router.goStaging({ ...doc, params: { ...doc.params, ...demo.params } }, 'new-project', {
        keepParams: demo.keepParams,
      });
    });
  }

  async #open(source: string | FileBytes): Promise<void> {
    await this.#deps.files.openProject(source);
    this.#deps.router.go('editor');
  }

  async #busyWhile(logText: string, alertLine: string, work: () => Promise<void>): Promise<void> {
    this.busy = true;
    try {
      await work();
    } catch (error) {
      this.#failed(logText, alertLine, error);
    } finally {
      this.busy = false;
    }
  }

  #failed(logText: string, alertLine: string, error: unknown): void {
    (this.#deps.log ?? ((m, e) => console.error(m, e)))(logText, error);
    this.#deps.alert(`${alertLine}\n${errorText(error)}`);
  }
}
