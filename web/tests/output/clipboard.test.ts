// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { copyText } from '../../src/lib/clipboard';

afterEach(() => {
  document.body.innerHTML = '';
});

/** A page whose copy command reports the selected text of the focused text area. */
function pageWithCopy(works: boolean) {
  const copied: string[] = [];
  document.execCommand = ((command: string) => {
    const area = document.activeElement as HTMLTextAreaElement | null;
    if (command !== 'copy' || !works || area?.tagName !== 'TEXTAREA') return false;
    copied.push(area.value.slice(area.selectionStart, area.selectionEnd));
    return true;
  }) as typeof document.execCommand;
  return copied;
}

describe('copying text', () => {
  it('uses the clipboard where the page may', async () => {
    const writes: string[] = [];
    const copied = pageWithCopy(true);
    const result = await copyText('a\nb', { clipboard: { writeText: async (t) => void writes.push(t) }, document });
    expect(result).toEqual({ ok: true, via: 'clipboard' });
    expect([writes, copied]).toEqual([['a\nb'], []]);
  });

  it('falls back to a selected text area and the copy command when the clipboard refuses or is missing', async () => {
    const copied = pageWithCopy(true);
    const button = document.body.appendChild(document.createElement('button'));
    button.focus();
    const refused = {
      writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')),
    };
    expect(await copyText('# Materials — Rose\n- 310 — 3 skeins (Black)', { clipboard: refused, document })).toEqual({
      ok: true,
      via: 'copy-command',
    });
    expect(await copyText('plain', { clipboard: null, document })).toEqual({ ok: true, via: 'copy-command' });
    expect(copied).toEqual(['# Materials — Rose\n- 310 — 3 skeins (Black)', 'plain']);
    // The text area is gone and the focus is back where it was.
    expect(document.querySelector('textarea')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('reports the clipboard refusal when the copy command fails as well', async () => {
    pageWithCopy(false);
    const refused = {
      writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')),
    };
    expect(await copyText('x', { clipboard: refused, document })).toEqual({
      ok: false,
      error: 'Write permission denied.',
    });
    expect(await copyText('x', { clipboard: null, document })).toEqual({
      ok: false,
      error: 'the page has no clipboard',
    });
  });
});
