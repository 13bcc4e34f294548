/// <reference types="svelte" />
/// <reference types="vite/client" />

/** The shell's IPC bridge, injected at document start in the program's window. */
interface CvBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Tells the window whether the page holds unsaved changes (it asks before closing then). */
  setUnsaved?(unsaved: boolean): void;
}

interface Window {
  __CV_BRIDGE__?: CvBridge;
}
