// Writing text to the clipboard: the asynchronous clipboard where the page may use it, else (it is
// missing or refuses) the older way through a selected, hidden text area and the copy command.

export type CopyResult = { ok: true; via: 'clipboard' | 'copy-command' } | { ok: false; error: string };

interface CopyEnvironment {
  clipboard?: Pick<Clipboard, 'writeText'> | null;
  document?: Document | null;
}

function pageEnvironment(): CopyEnvironment {
  return {
    clipboard: typeof navigator !== 'undefined' ? (navigator.clipboard ?? null) : null,
    document: typeof document !== 'undefined' ? document : null,
  };
}

function reason(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error && typeof error.message === 'string' && error.message)
    return error.message;
  return String(error);
}

/** Copies through a hidden text area; answers whether the page's copy command took it. */
function copyCommand(doc: Document, text: string): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '-9999px';
  area.style.opacity = '0';
  const focused = doc.activeElement as HTMLElement | null;
  doc.body.appendChild(area);
  try {
    area.focus();
    area.select();
    area.setSelectionRange(0, text.length);
    return doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
    focused?.focus?.();
  }
}

export async function copyText(text: string, env: CopyEnvironment = pageEnvironment()): Promise<CopyResult> {
  let refused = 'the page has no clipboard';
  if (env.clipboard?.writeText) {
    try {
      await env.clipboard.writeText(text);
      return { ok: true, via: 'clipboard' };
    } catch (error) {
      refused = reason(error);
    }
  }
  if (env.document && copyCommand(env.document, text)) return { ok: true, via: 'copy-command' };
  return { ok: false, error: refused };
}
