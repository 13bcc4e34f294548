// Keys typed before a click that reach the page after it.
//
// The window hands the page its keys one at a time, each once the page has taken the one before,
// and a click at once: while the page is busy (a key's chart being drawn), a click made after the
// last keys can reach it before them, move the focus, and the keys would land wherever the click
// put it, or nowhere. Every event carries the time the person made it (`timeStamp`: the window
// system's time of the key or the button, not of its delivery), so the page can put them back in
// the order they were made: a key made before the pointer went down on another place belongs to
// the text field that had the focus then, and is typed there, where its caret was.
//
// Only keys that type (a character, Backspace, Delete) are carried over; any other key, and every
// key made after the click, goes where the focus is, as ever.

type TextField = HTMLInputElement | HTMLTextAreaElement;

/** What a field left by a click held then, brought up to date by each key carried over to it. */
interface LeftField {
  field: TextField;
  /** When the pointer went down elsewhere. */
  at: number;
  text: string;
  start: number;
  end: number;
}

// Fields that go away once left (a layer name's field): their keys go to what they hand over.
const continuations = new WeakMap<TextField, (text: string) => void>();

/**
 * Has the keys made in `field` before a click elsewhere, but taken after it, go to `carry` with
 * the field's whole text, once the field is no longer in the page (while it is, they are typed
 * into it). For a field that is taken down when it loses the focus.
 */
export function carryLateKeys(field: TextField, carry: (text: string) => void): void {
  continuations.set(field, carry);
}

const TEXT_INPUTS = new Set(['text', 'search', 'url', 'email', 'tel', 'password']);

function textField(e: Element | null): TextField | null {
  if (e instanceof HTMLTextAreaElement) return e.readOnly || e.disabled ? null : e;
  if (e instanceof HTMLInputElement && TEXT_INPUTS.has(e.type)) return e.readOnly || e.disabled ? null : e;
  return null;
}

/** The text a typing key makes of `text` with `start`–`end` selected, and the caret after it. */
export function typedInto(
  text: string,
  start: number,
  end: number,
  key: string,
): { text: string; caret: number } | null {
  if (key === 'Backspace' || key === 'Delete') {
    if (start !== end) return { text: text.slice(0, start) + text.slice(end), caret: start };
    if (key === 'Backspace') {
      if (start === 0) return { text, caret: 0 };
      // One character back, a whole one (a pair of surrogates counts as one).
      const back =
        start >= 2 && /[\uDC00-\uDFFF]/.test(text[start - 1]) && /[\uD800-\uDBFF]/.test(text[start - 2]) ? 2 : 1;
      return { text: text.slice(0, start - back) + text.slice(start), caret: start - back };
    }
    if (start >= text.length) return { text, caret: start };
    const ahead = /[\uD800-\uDBFF]/.test(text[start]) && /[\uDC00-\uDFFF]/.test(text[start + 1] ?? '') ? 2 : 1;
    return { text: text.slice(0, start) + text.slice(start + ahead), caret: start };
  }
  if ([...key].length !== 1) return null;
  return { text: text.slice(0, start) + key + text.slice(end), caret: start + key.length };
}

function typingKey(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return false;
  return e.key === 'Backspace' || e.key === 'Delete' || [...e.key].length === 1;
}

/**
 * Watches `target` (the page's window) for keys made before a click that come after it, and types
 * them into the field they were made in. `timeOf` answers when an event was made (its
 * `timeStamp`). Answers the undo.
 */
export function keepLateKeys(target: Window, timeOf: (e: Event) => number = (e) => e.timeStamp): () => void {
  const doc = target.document;
  let left: LeftField | null = null;

  function onPointerDown(e: Event): void {
    const field = textField(doc.activeElement);
    left =
      field && e.target !== field
        ? {
            field,
            at: timeOf(e),
            text: field.value,
            start: field.selectionStart ?? field.value.length,
            end: field.selectionEnd ?? field.value.length,
          }
        : null;
  }

  function onKeyDown(e: KeyboardEvent): void {
    const l = left;
    if (!l) return;
    if (timeOf(e) >= l.at) {
      // Keys made after the click: nothing made before it is still on its way.
      left = null;
      return;
    }
    if (doc.activeElement === l.field || !typingKey(e)) return;
    const typed = typedInto(l.text, l.start, l.end, e.key);
    if (!typed) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    l.text = typed.text;
    l.start = l.end = typed.caret;
    const carry = continuations.get(l.field);
    if (l.field.isConnected) {
      l.field.value = typed.text;
      l.field.setSelectionRange(typed.caret, typed.caret);
      const inputType =
        e.key === 'Backspace' ? 'deleteContentBackward' : e.key === 'Delete' ? 'deleteContentForward' : 'insertText';
      l.field.dispatchEvent(
        new InputEvent('input', { bubbles: true, inputType, data: inputType === 'insertText' ? e.key : null }),
      );
      l.field.dispatchEvent(new Event('change', { bubbles: true }));
    } else if (carry) {
      carry(typed.text);
    }
  }

  target.addEventListener('pointerdown', onPointerDown, true);
  target.addEventListener('keydown', onKeyDown, true);
  return () => {
    target.removeEventListener('pointerdown', onPointerDown, true);
    target.removeEventListener('keydown', onKeyDown, true);
  };
}
