// Call bridge: sends one named command with its argument object to the core over the shell's
// IPC bridge. The promise resolves with the decoded JSON reply and rejects with the shell's
// plain error text (a command's own failure, or the message naming a refused argument).

export type InvokeArgs = Record<string, unknown>;

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  const bridge = globalThis.window?.__CV_BRIDGE__;
  if (!bridge) return Promise.reject(`Command ${cmd} needs the desktop program's bridge`);
  return (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args)) as Promise<T>;
}
