// The core facade `ipc`: the one way the screens and stores reach the native core. In the desktop
// program every operation is one named command over the shell's IPC bridge; in a plain browser
// there is no core, and the operations that need it fail at once with a message saying so.
import type {
  BackstitchWireIn,
  Brand,
  DocumentDto,
  DocumentSaveRecord,
  EditorProject,
  ExportPdfRecord,
  FileBytes,
  FrenchKnotWireIn,
  MaterialsRecord,
  MaterialsReport,
  OpenedProject,
  PaletteEntryDto,
  PatternDto,
  PatternWireIn,
  ProjectDto,
  ProjectSaveRecord,
  QuantizeParams,
  ThreadEquivalentsDto,
  TransformOp,
} from './types';
import type { MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from '../../bridge/dialog/index';
import {
  MESSAGES,
  bytesToArray,
  composeChartRecord,
  defined,
  desktopOnlyMessage,
  isFileBytes,
  openedProjectFromDto,
  projectSaveArgs,
} from './argsAndReplies';

export type * from './types';
export { MESSAGES, desktopOnlyMessage } from './argsAndReplies';

/** Desktop mode: the shell's bridge object is on the window. Asked afresh every time. */
export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window != null && window.__CV_BRIDGE__ != null;
}

// The shell's script modules, each a chunk of its own, loaded on first use and then kept for the
// life of the page. The link-opening service's module is listed with them; no screen opens links.
const ON_DEMAND = {
  core: () => import('../../bridge/core'),
  dialog: () => import('../../bridge/dialog/index'),
  shell: () => import('../../bridge/shell/index'),
};
type OnDemand = typeof ON_DEMAND;
const loaded: Partial<Record<keyof OnDemand, Promise<unknown>>> = {};

function load<K extends keyof OnDemand>(name: K): ReturnType<OnDemand[K]> {
  loaded[name] ??= ON_DEMAND[name]();
  return loaded[name] as ReturnType<OnDemand[K]>;
}

const loadCore = () => load('core');
const loadDialog = () => load('dialog');

/** The link-opening service's script interface; offered for later use, loaded on demand. */
export function loadShellOpener(): ReturnType<OnDemand['shell']> {
  return load('shell');
}

async function send<T>(cmd: string, args?: object): Promise<T> {
  const core = await loadCore();
  return core.invoke<T>(cmd, args as Record<string, unknown> | undefined);
}

function requireDesktop(operation: string): void {
  if (!isDesktop()) throw new Error(desktopOnlyMessage(operation));
}

/** The text to show for a rejection: the core's plain string or the facade's own message. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export const ipc = {
  palette: {
    async dmc(): Promise<PaletteEntryDto[]> {
      requireDesktop('palette.dmc');
      return send('dmc_palette');
    },
    async forBrand(brand: Brand): Promise<PaletteEntryDto[]> {
      requireDesktop('palette.forBrand');
      return send('palette_for_brand', { args: defined({ brand }) });
    },
    /** Each code's equivalents in the other brands, in the order asked (unknown codes have none). */
    async equivalents(brand: Brand, codes: readonly string[]): Promise<ThreadEquivalentsDto[]> {
      requireDesktop('palette.equivalents');
      return send('thread_equivalents', { args: defined({ brand, codes }) });
    },
  },

  image: {
    async import(bytes: FileBytes, mimeType: string, filename?: string | null): Promise<DocumentDto> {
      requireDesktop('image.import');
      return send('image_import', {
        args: defined({ bytes: bytesToArray(bytes), mime_type: mimeType, filename: filename ?? null }),
      });
    },
    async importPath(path: string): Promise<DocumentDto> {
      if (!isDesktop()) throw new Error(MESSAGES.importPathInBrowser);
      return send('image_import_path', { args: defined({ path }) });
    },
    async transform(docId: string, op: TransformOp): Promise<DocumentDto> {
      requireDesktop('image.transform');
      return send('image_transform', { args: defined({ doc_id: docId, op }) });
    },
  },

  pattern: {
    async generate(docId: string, params: QuantizeParams): Promise<PatternDto> {
      requireDesktop('pattern.generate');
      return send('pattern_generate', { args: defined({ doc_id: docId, params }) });
    },
    async recolor(docId: string, fromCode: string, toCode: string): Promise<PatternDto> {
      requireDesktop('pattern.recolor');
      return send('pattern_recolor', { args: defined({ doc_id: docId, from_code: fromCode, to_code: toCode }) });
    },
    async setSymbol(docId: string, code: string, symbol: string): Promise<PatternDto> {
      requireDesktop('pattern.setSymbol');
      return send('pattern_set_symbol', { args: defined({ doc_id: docId, code, symbol }) });
    },
  },

  document: {
    async new(): Promise<string> {
      if (!isDesktop()) return `doc-${Date.now()}`;
      return send('document_new');
    },
    async open(source: string | FileBytes): Promise<DocumentDto> {
      if (isDesktop()) {
        if (typeof source !== 'string') throw new Error(MESSAGES.documentOpenDesktop);
        return send('document_open', { path: source });
      }
      if (!isFileBytes(source)) throw new Error(MESSAGES.documentOpenWeb);
      throw new Error(desktopOnlyMessage('document.open'));
    },
    /**
     * A new core document holding what `docId` holds: the picture as stored (at its own size), the
     * params and the chart as they stand; changes to either leave the other alone.
     */
    async copy(docId: string): Promise<DocumentDto> {
      requireDesktop('document.copy');
      return send('document_copy', { args: defined({ doc_id: docId }) });
    },
    async save(record: DocumentSaveRecord): Promise<string> {
      requireDesktop('document.save');
      return send('document_save', {
        args: defined({
          doc_id: record.docId,
          path: record.path,
          title: record.title ?? null,
          author: record.author ?? null,
          fabric_count: record.fabric_count ?? null,
        }),
      });
    },
  },

  project: {
    async save(record: ProjectSaveRecord): Promise<string> {
      requireDesktop('project.save');
      if (typeof record.path !== 'string' || record.path === '') throw new Error(MESSAGES.projectSaveNoPath);
      return send('project_save', { args: projectSaveArgs(record) });
    },
    async open(source: string | FileBytes): Promise<EditorProject> {
      return (await ipc.project.openWithNotices(source)).project;
    },
    /** As `open`, with what the core told of the file beside the project (the editor shows it). */
    async openWithNotices(source: string | FileBytes): Promise<OpenedProject> {
      if (isDesktop()) {
        if (typeof source !== 'string') throw new Error(MESSAGES.projectOpenDesktop);
        const reply = await send<ProjectDto>('project_open', { args: { path: source } });
        return openedProjectFromDto(reply);
      }
      if (!isFileBytes(source)) throw new Error(MESSAGES.projectOpenWeb);
      throw new Error(desktopOnlyMessage('project.open'));
    },
  },

  export: {
    async pdf(
      args: ExportPdfRecord,
      masterPattern?: PatternWireIn | null,
      backstitches?: readonly BackstitchWireIn[] | null,
      frenchKnots?: readonly FrenchKnotWireIn[] | null,
    ): Promise<string> {
      requireDesktop('export.pdf');
      return send('export_pdf', { args: composeChartRecord(args, masterPattern, backstitches, frenchKnots) });
    },
  },

  materials: {
    async calculate(
      args: MaterialsRecord,
      masterPattern?: PatternWireIn | null,
      backstitches?: readonly BackstitchWireIn[] | null,
      frenchKnots?: readonly FrenchKnotWireIn[] | null,
    ): Promise<MaterialsReport> {
      requireDesktop('materials.calculate');
      return send('materials_calculate', {
        args: composeChartRecord(args, masterPattern, backstitches, frenchKnots),
      });
    },
  },
};

/**
 * Tells the window whether the open project has unsaved changes, so that closing it asks first.
 * The window keeps the last state it was told; a page that never tells it is closed without asking.
 */
export function reportUnsaved(unsaved: boolean): void {
  if (!isDesktop()) return;
  try {
    window.__CV_BRIDGE__?.setUnsaved?.(unsaved);
  } catch {
    // A bridge without it (an older shell) closes without asking, as before.
  }
}

/** The native dialogs (desktop mode only). A cancelled dialog resolves with null. */
export const dialog = {
  async open(options: OpenDialogOptions): Promise<string | null> {
    requireDesktop('dialog.open');
    return (await loadDialog()).open(options);
  },
  async save(options: SaveDialogOptions): Promise<string | null> {
    requireDesktop('dialog.save');
    return (await loadDialog()).save(options);
  },
  /** Resolves with the result text of the button pressed. */
  async message(text: string, options?: MessageDialogOptions): Promise<string> {
    requireDesktop('dialog.message');
    return (await loadDialog()).message(text, options);
  },
};

/** Dialog filters used by the screens. */
export const FILTERS = Object.freeze({
  // Only what the core decodes: offering HEIC would let a photo be chosen that cannot be opened.
  image: { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] },
  project: { name: 'Corvane pattern', extensions: ['cvstudio'] },
  pdf: { name: 'PDF', extensions: ['pdf'] },
});
