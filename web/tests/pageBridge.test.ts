// The page side of the bridge, run as the window runs it (its text with the two marks replaced)
// against a scripted message channel.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const SCRIPT = readFileSync(new URL('../src/bridge/pageBridge.js', import.meta.url), 'utf8');
const KEY = 'k3y';
const FRAME = 'cv://localhost/';

/** The bridge of a page whose window answers each message with `answer` (in a later task). */
function pageWith(pieceLength: number, answer: (message: string) => string) {
  const posted: string[] = [];
  const page: Record<string, unknown> & { __CV_BRIDGE__?: CvBridge } = {
    location: { href: FRAME },
    webkit: {
      messageHandlers: {
        cv: {
          postMessage(message: string) {
            posted.push(message);
            return new Promise((resolve) => setTimeout(() => resolve(answer(message)), 0));
          },
        },
      },
    },
  };
  page.top = page;
  new Function('window', SCRIPT.replace('@CV_BRIDGE_KEY@', KEY).replace('@CV_BRIDGE_PIECE@', String(pieceLength)))(
    page,
  );
  return { bridge: page.__CV_BRIDGE__!, posted };
}

const piecesOf = (posted: string[]) => posted.map((m) => m.slice(m.indexOf('\n') + 1));
const kindsOf = (posted: string[]) => posted.map((m) => m.slice(0, m.indexOf('\n')));

describe('the page side of the bridge', () => {
  it('sends a short call whole and a long one in full pieces that make the same message', async () => {
    const tail = `,"key":"${KEY}","frame":"${FRAME}","cmd":"save"}`;
    const whole = `{"args":{"a":[1,2,3],"b":"${'x'.repeat(40)}"}${tail}`;
    const texts = ['{"a":', '[1,', '2,', '3]', ',"b":', `"${'x'.repeat(40)}"`, '}'];

    const short = pageWith(1000, () => '{"ok":true}');
    expect(await short.bridge.invokePieces!('save', texts)).toEqual(['{"ok":true}']);
    expect(short.posted).toEqual([whole]);

    const long = pageWith(16, (m) => (m.includes(' last\n') ? '{"ok":1}' : '{"ok":null}'));
    expect(await long.bridge.invokePieces!('save', texts)).toEqual(['{"ok":1}']);
    const pieces = piecesOf(long.posted);
    expect(pieces.join('')).toBe(whole);
    // Many short texts go together: every piece but the last is full.
    expect(pieces.slice(0, -1).every((p) => p.length === 16)).toBe(true);
    const kinds = kindsOf(long.posted);
    expect(kinds[0]).toBe(`cv-piece ${KEY} first`);
    expect(kinds.slice(1, -1).every((k) => k === `cv-piece ${KEY} more`)).toBe(true);
    expect(kinds.at(-1)).toBe(`cv-piece ${KEY} last`);
  });

  it('keeps a character of two code units in one piece', async () => {
    const { bridge, posted } = pageWith(10, (m) => (m.includes(' last\n') ? '{"ok":0}' : '{"ok":null}'));
    await bridge.invokePieces!('c', ['"😀b"']);
    const pieces = piecesOf(posted);
    expect(pieces[0]).toBe('{"args":"');
    expect(pieces[1].startsWith('😀b"')).toBe(true);
  });

  it('sends the calls in the order they were made and stops a call whose piece is refused', async () => {
    // The second call is short: it would go at once if it did not wait for the first.
    const { bridge, posted } = pageWith(80, (m) => {
      if (m.includes('zzz')) return '{"err":"too long"}';
      return m.includes(' last\n') || !m.startsWith('cv-piece') ? '{"ok":"done"}' : '{"ok":null}';
    });
    const first = bridge.invokePieces!('first', ['"', 'y'.repeat(200), '"']);
    const second = bridge.invoke('second', { n: 1 });
    const refused = bridge.invokePieces!('third', ['"', 'z'.repeat(200), '"']);
    expect(await first).toEqual(['{"ok":"done"}']);
    expect(await second).toBe('done');
    expect(await refused).toEqual(['{"err":"too long"}']);
    const sent = piecesOf(posted).join('');
    expect(sent.startsWith(`{"args":"${'y'.repeat(200)}"`)).toBe(true);
    expect(sent.indexOf('"first"')).toBeLessThan(sent.indexOf('"second"'));
    expect(sent.indexOf('"second"')).toBeLessThan(sent.indexOf('zzz'));
    // The refused call's first piece was its last message.
    expect(posted.at(-1)!.startsWith(`cv-piece ${KEY} first`)).toBe(true);
  });

  it('asks for a long answer piece by piece', async () => {
    const { bridge, posted } = pageWith(1000, (m) =>
      m.startsWith('cv-next ') ? 'cv-piece 7 last\n:[1,2]}' : 'cv-piece 7 more\n{"ok"',
    );
    expect(await bridge.invokePieces!('c', ['{}'])).toEqual(['{"ok"', ':[1,2]}']);
    expect(posted.at(-1)).toBe(`cv-next ${KEY} 7`);
    expect(await bridge.invoke('c')).toEqual([1, 2]);
  });

  it('rejects with the window refusal and with arguments that are not texts', async () => {
    const { bridge } = pageWith(1000, () => '{"err":"Command c not found"}');
    await expect(bridge.invoke('c')).rejects.toBe('Command c not found');
    await expect(bridge.invokePieces!('c', [1 as unknown as string])).rejects.toBe(
      'the arguments must be a JSON text in pieces',
    );
  });
});
