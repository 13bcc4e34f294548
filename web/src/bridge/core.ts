// Call bridge: sends one named command with its argument object to the core over the shell's
// IPC bridge. The promise resolves with the decoded JSON reply and rejects with the shell's
// plain error text (a command's own failure, or the message naming a refused argument).
//
// A bridge that takes the arguments' JSON text in pieces and answers with the answer's text in
// pieces (`invokePieces`) is given the text written here and its answer read here, both in slices
// between the page's other work and never put together whole: a project of a million stitches is
// tens of megabytes each way, which would otherwise be written and read in tasks of seconds.
import { parseInSlices, stringifyInSlices } from '../lib/jsonSlices';

export type InvokeArgs = Record<string, unknown>;

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  const bridge = globalThis.window?.__CV_BRIDGE__;
  if (!bridge) return Promise.reject(`Command ${cmd} needs the desktop program's bridge`);
  if (typeof bridge.invokePieces === 'function') return invokePieces<T>(bridge, cmd, args ?? {});
  return (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args)) as Promise<T>;
}

async function invokePieces<T>(bridge: CvBridge, cmd: string, args: InvokeArgs): Promise<T> {
  let pieces: string[];
  try {
    pieces = await stringifyInSlices(args);
  } catch (e) {
    throw String(e instanceof Error ? e.message : e);
  }
  const answer = await bridge.invokePieces!(cmd, pieces);
  let envelope: unknown;
  try {
    envelope = await parseInSlices(answer);
  } catch {
    throw answer.join('');
  }
  if (envelope !== null && typeof envelope === 'object' && !Array.isArray(envelope)) {
    if (Object.hasOwn(envelope, 'err')) throw (envelope as { err: unknown }).err;
    if (Object.hasOwn(envelope, 'ok')) return (envelope as { ok: T }).ok;
  }
  throw answer.join('');
}
