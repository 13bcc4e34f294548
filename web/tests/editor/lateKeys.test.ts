// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { carryLateKeys, keepLateKeys, typedInto } from '../../src/lib/editor/lateKeys';

// Events made at a time the test gives (jsdom's own `timeStamp` is when the event object was made).
const MADE = Symbol('made');
type Stamped = Event & { [MADE]?: number };
const madeAt = (e: Event) => (e as Stamped)[MADE] ?? 0;
function stamped<E extends Event>(e: E, at: number): E {
  (e as Stamped)[MADE] = at;
  return e;
}

/** A key as the page takes it: keydown to the focused element, its character typed unless cancelled. */
function key(k: string, at: number, mods: KeyboardEventInit = {}): boolean {
  const target = document.activeElement ?? document.body;
  const down = stamped(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }), at);
  const typed = target.dispatchEvent(down);
  const text = target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type === 'text');
  if (typed && text && [...k].length === 1 && !mods.ctrlKey && !mods.metaKey) {
    const s = target.selectionStart ?? 0;
    target.setRangeText(k, s, target.selectionEnd ?? s, 'end');
    target.dispatchEvent(new InputEvent('input', { bubbles: true, data: k }));
  }
  return typed;
}

/** A press of the pointer on `target` at `at`, the focus moving there (or to the body). */
function pointerDown(target: HTMLElement, at: number): void {
  target.dispatchEvent(stamped(new Event('pointerdown', { bubbles: true }), at));
  if (target.tabIndex >= 0 || target instanceof HTMLInputElement) target.focus();
  else (document.activeElement as HTMLElement | null)?.blur();
}

let undo: () => void;
let field: HTMLTextAreaElement;
let slider: HTMLInputElement;
let inputs: string[];

beforeEach(() => {
  document.body.innerHTML =
    '<textarea></textarea><input type="range"><input type="text" id="other"><div id="plain"></div>';
  field = document.querySelector('textarea')!;
  slider = document.querySelector('input[type=range]')!;
  inputs = [];
  field.addEventListener('input', () => inputs.push(field.value));
  undo = keepLateKeys(window, madeAt);
});
afterEach(() => undo());

function typeOver(text: string, selected: [number, number]): void {
  field.value = text;
  field.focus();
  field.setSelectionRange(...selected);
}

describe('keys made before a click that come after it', () => {
  it.each([
    {
      what: 'go to the field they were made in, at its caret',
      to: () => slider,
      start: 'Lena 19',
      sel: [7, 7],
      late: ['8', '4'],
      text: 'Lena 1984',
    },
    { what: 'replace what was selected', to: () => slider, start: 'Text', sel: [0, 4], late: ['L', 'e'], text: 'Le' },
    {
      what: 'reach the field when the click lands on something that takes no focus',
      to: () => document.getElementById('plain')!,
      start: 'ab',
      sel: [2, 2],
      late: ['c'],
      text: 'abc',
    },
    {
      what: 'never land in another text field clicked',
      to: () => document.getElementById('other')!,
      start: 'ab',
      sel: [1, 1],
      late: ['x'],
      text: 'axb',
    },
    {
      what: 'delete backwards and forwards as typed',
      to: () => slider,
      start: 'abcd',
      sel: [2, 2],
      late: ['Backspace', 'Delete'],
      text: 'ad',
    },
    {
      what: 'take a whole character of two code units back',
      to: () => slider,
      start: 'a😀',
      sel: [3, 3],
      late: ['Backspace'],
      text: 'a',
    },
  ])('$what', ({ to, start, sel, late, text }) => {
    typeOver(start, sel as [number, number]);
    const other = to();
    pointerDown(other, 100);
    for (const [i, k] of late.entries()) expect(key(k, 50 + i)).toBe(false);
    expect(field.value).toBe(text);
    expect(inputs.at(-1)).toBe(text);
    if (other instanceof HTMLInputElement && other.type === 'text') expect(other.value).toBe('');
  });

  it('leaves keys made after the click, and every key after them, where the focus is', () => {
    typeOver('ab', [2, 2]);
    const other = document.getElementById('other') as HTMLInputElement;
    pointerDown(other, 100);
    expect(key('c', 150)).toBe(true);
    // A key stamped earlier after one made after the click is no longer carried back.
    expect(key('d', 60)).toBe(true);
    expect([field.value, other.value]).toEqual(['ab', 'cd']);
  });

  it('leaves shortcuts and keys that do not type alone', () => {
    typeOver('ab', [2, 2]);
    pointerDown(slider, 100);
    for (const [k, mods] of [
      ['a', { ctrlKey: true }],
      ['z', { metaKey: true }],
      ['Enter', {}],
      ['ArrowLeft', {}],
      ['Escape', {}],
    ] as Array<[string, KeyboardEventInit]>)
      expect(key(k, 50, mods)).toBe(true);
    expect(field.value).toBe('ab');
  });

  it('hands the whole text to the field’s continuation once the field is gone', () => {
    const name = document.getElementById('other') as HTMLInputElement;
    const carried: string[] = [];
    carryLateKeys(name, (text) => carried.push(text));
    name.value = 'Lena 19';
    name.focus();
    name.setSelectionRange(7, 7);
    pointerDown(slider, 100);
    name.remove();
    key('8', 40);
    key('4', 70);
    expect(carried).toEqual(['Lena 198', 'Lena 1984']);
  });

  it('types in place when the click gives the field back its focus', () => {
    typeOver('ab', [2, 2]);
    pointerDown(field, 100);
    expect(key('c', 50)).toBe(true);
    expect(field.value).toBe('abc');
    expect(inputs).toEqual(['abc']);
  });
});

describe('typedInto', () => {
  it.each([
    ['ab', 1, 1, 'x', 'axb', 2],
    ['ab', 0, 2, 'x', 'x', 1],
    ['ab', 0, 0, 'Backspace', 'ab', 0],
    ['ab', 2, 2, 'Delete', 'ab', 2],
    ['ab', 0, 2, 'Delete', '', 0],
    ['😀b', 0, 0, 'Delete', 'b', 0],
    ['a', 1, 1, '😀', 'a😀', 3],
  ] as const)('%j [%i, %i] + %s → %j', (text, start, end, k, out, caret) => {
    expect(typedInto(text, start, end, k)).toEqual({ text: out, caret });
  });

  it('answers nothing for a key that types nothing', () => {
    expect(typedInto('ab', 1, 1, 'Shift')).toBeNull();
  });
});
