/// <reference types="svelte" />
/// <reference types="vite/client" />

/** The shell's IPC bridge, injected at document start in the program's window. */
interface CvBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /**
   * As `invoke`, with the argument object's JSON text in pieces (none of which splits a character
   * of two code units); resolves with the answer's text in pieces, {"ok": <reply>} or {"err": <message>}.
   */
  invokePieces?(cmd: string, args: readonly string[]): Promise<string[]>;
  /** Tells the window whether the page holds unsaved changes (it asks before closing then). */
  setUnsaved?(unsaved: boolean): void;
}

interface Window {
  __CV_BRIDGE__?: CvBridge;
}
