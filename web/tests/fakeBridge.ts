// A stand-in for the shell's bridge object: records every call and answers from a handler.
export interface FakeBridge {
  calls: unknown[][];
  reply: (cmd: string, args?: Record<string, unknown>) => unknown;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

export function installBridge(reply: FakeBridge['reply'] = () => null): FakeBridge {
  const bridge: FakeBridge = {
    calls: [],
    reply,
    invoke(...callArgs: [string, Record<string, unknown>?]) {
      bridge.calls.push(callArgs);
      try {
        return Promise.resolve(bridge.reply(...callArgs));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  const g = globalThis as { window?: { __CV_BRIDGE__?: unknown } };
  g.window ??= {};
  g.window.__CV_BRIDGE__ = bridge;
  return bridge;
}

export function removeBridge(): void {
  const g = globalThis as { window?: { __CV_BRIDGE__?: unknown } };
  if (g.window) delete g.window.__CV_BRIDGE__;
}
