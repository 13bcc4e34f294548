// The editor's Save and Open: which dialog is asked, when the question before unsaved work is
// discarded comes, what is saved and opened, and what the status toast then says.
import { describe, expect, it, vi } from 'vitest';
import type { EditorProject } from '../src/lib/ipc/types';
import { FILTERS } from '../src/lib/ipc';
import { discardQuestion } from '../src/lib/editor/unsaved';
import { EditorActions } from '../src/lib/stores/editorActions';

interface Setup {
  desktop?: boolean;
  title?: string;
  filePath?: string | null;
  unsaved?: boolean;
  dialogPath?: string | null;
  agree?: boolean;
  fail?: string;
}

function editor(setup: Setup = {}) {
  const project = { title: setup.title ?? 'Rose' } as EditorProject;
  const notices = { statusToast: '' };
  const followFileName = vi.fn();
  const opened = { project, filePath: setup.filePath ?? null, unsaved: setup.unsaved ?? false, followFileName };
  const saveProject = vi.fn(async (path: string) => {
    if (setup.fail) throw setup.fail;
    opened.unsaved = false;
    return path || 'downloaded';
  });
  const openProject = vi.fn(async (source: unknown) => {
    if (setup.fail) throw setup.fail;
    return { title: source === '/p/empty.cvstudio' ? '' : 'Opened one' } as EditorProject;
  });
  const saveDialog = vi.fn(async () => setup.dialogPath ?? null);
  const openDialog = vi.fn(async () => setup.dialogPath ?? null);
  const confirm = vi.fn(() => setup.agree ?? false);
  const log = vi.fn();
  const actions = new EditorActions({
    opened,
    files: { saveProject, openProject },
    notices,
    isDesktop: () => setup.desktop ?? true,
    saveDialog,
    openDialog,
    confirm,
    log,
  });
  return { actions, notices, saveProject, openProject, saveDialog, openDialog, confirm, log, followFileName };
}

describe('EditorActions.saveBeforeClose', () => {
  it('answers true only once the project is written and nothing is left unsaved', async () => {
    const cases = [
      { dialogPath: '/p/kept.cvstudio', fail: undefined, saved: true, toast: 'Saved → /p/kept.cvstudio' },
      { dialogPath: null, fail: undefined, saved: false, toast: '' },
      { dialogPath: '/p/full.cvstudio', fail: 'disk full', saved: false, toast: 'Save failed: disk full' },
    ];
    for (const c of cases) {
      const e = editor({ unsaved: true, dialogPath: c.dialogPath, fail: c.fail });
      expect(await e.actions.saveBeforeClose()).toBe(c.saved);
      expect(e.saveDialog).toHaveBeenCalledTimes(1);
      expect(e.notices.statusToast).toBe(c.toast);
    }
  });
});

describe('EditorActions.save', () => {
  it('proposes the file it came from, else a name from the title, and tells where it was saved', async () => {
    const cases = [
      { filePath: '/p/kept.cvstudio', proposed: '/p/kept.cvstudio' },
      { filePath: null, proposed: 'Rose.cvstudio' },
    ];
    for (const c of cases) {
      const e = editor({ filePath: c.filePath, dialogPath: '/p/new.cvstudio' });
      await e.actions.save();
      expect(e.saveDialog).toHaveBeenCalledWith({
        title: 'Save pattern',
        defaultPath: c.proposed,
        filters: [FILTERS.project],
      });
      expect(e.saveProject).toHaveBeenCalledWith('/p/new.cvstudio');
      expect(e.notices.statusToast).toBe('Saved → /p/new.cvstudio');
    }
  });

  it('saves as a new file named after the title, and names the pattern after the file before it is written', async () => {
    const e = editor({ filePath: '/p/kept.cvstudio', dialogPath: '/p/Parrots for Grandma.cvstudio' });
    e.followFileName.mockImplementation(() => expect(e.saveProject).not.toHaveBeenCalled());
    await e.actions.saveAs();
    expect(e.saveDialog).toHaveBeenCalledWith({
      title: 'Save pattern',
      defaultPath: 'Rose.cvstudio',
      filters: [FILTERS.project],
    });
    expect(e.followFileName).toHaveBeenCalledWith('/p/Parrots for Grandma.cvstudio');
    expect(e.saveProject).toHaveBeenCalledWith('/p/Parrots for Grandma.cvstudio');
    // Cancelled: nothing is renamed.
    const cancelled = editor({ dialogPath: null });
    await cancelled.actions.saveAs();
    expect(cancelled.followFileName).not.toHaveBeenCalled();
  });

  it('saves without a dialog in a browser, and not at all when the dialog is cancelled', async () => {
    const browser = editor({ desktop: false });
    await browser.actions.save();
    expect(browser.saveDialog).not.toHaveBeenCalled();
    expect(browser.saveProject).toHaveBeenCalledWith('');
    expect(browser.notices.statusToast).toBe('');

    const cancelled = editor({ dialogPath: null });
    await cancelled.actions.save();
    expect(cancelled.saveProject).not.toHaveBeenCalled();
    expect(cancelled.notices.statusToast).toBe('');
  });

  it('tells and logs a failed save', async () => {
    const e = editor({ dialogPath: '/p/x.cvstudio', fail: 'io: disk full' });
    await e.actions.save();
    expect(e.notices.statusToast).toBe('Save failed: io: disk full');
    expect(e.log).toHaveBeenCalledWith('project_save failed:', 'io: disk full');
  });
});

describe('EditorActions.open', () => {
  it('asks before unsaved work is discarded only once a file is chosen, and opens only when agreed', async () => {
    const cancelled = editor({ unsaved: true, dialogPath: null });
    await cancelled.actions.open();
    expect(cancelled.confirm).not.toHaveBeenCalled();

    const refused = editor({ unsaved: true, dialogPath: '/p/other.cvstudio', agree: false });
    await refused.actions.open();
    expect(refused.confirm).toHaveBeenCalledWith(discardQuestion('open', 'Rose'));
    expect(refused.openProject).not.toHaveBeenCalled();

    const agreed = editor({ unsaved: true, dialogPath: '/p/other.cvstudio', agree: true });
    await agreed.actions.open();
    expect(agreed.openDialog).toHaveBeenCalledWith({ multiple: false, filters: [FILTERS.project] });
    expect(agreed.openProject).toHaveBeenCalledWith('/p/other.cvstudio');
    expect(agreed.notices.statusToast).toBe('Opened Opened one');

    const saved = editor({ unsaved: false, dialogPath: '/p/empty.cvstudio' });
    await saved.actions.open();
    expect(saved.confirm).not.toHaveBeenCalled();
    expect(saved.notices.statusToast).toBe('Opened /p/empty.cvstudio');
  });

  it('tells and logs a failed open', async () => {
    const e = editor({ dialogPath: '/p/bad.cvstudio', fail: 'doc: not a project file' });
    await e.actions.open();
    expect(e.notices.statusToast).toBe('Open failed: doc: not a project file');
    expect(e.log).toHaveBeenCalledWith('project_open failed:', 'doc: not a project file');
  });
});
