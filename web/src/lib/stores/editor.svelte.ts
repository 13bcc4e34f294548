// The editor store: the interface's single owner of the open project. For now it carries the
// three style attributes of the look; the project, layers and tools join it with the editor.

export type Theme = 'light' | 'dark';
export type Wood = 'walnut' | 'oak' | 'mahogany';
export type Accent = 'red' | 'indigo' | 'moss';

export interface EditorStore {
  theme: Theme;
  wood: Wood;
  accent: Accent;
  applyTheme(): void;
}

export function createEditorStore(root: () => HTMLElement | null = () => globalThis.document?.documentElement ?? null): EditorStore {
  let theme = $state<Theme>('light');
  let wood = $state<Wood>('walnut');
  let accent = $state<Accent>('red');

  const store: EditorStore = {
    get theme() {
      return theme;
    },
    set theme(value: Theme) {
      theme = value;
      store.applyTheme();
    },
    get wood() {
      return wood;
    },
    set wood(value: Wood) {
      wood = value;
      store.applyTheme();
    },
    get accent() {
      return accent;
    },
    set accent(value: Accent) {
      accent = value;
      store.applyTheme();
    },
    applyTheme() {
      const el = root();
      if (!el) return;
      el.setAttribute('data-theme', theme);
      el.setAttribute('data-wood', wood);
      el.setAttribute('data-accent', accent);
    },
  };
  return store;
}

export const editor: EditorStore = createEditorStore();
