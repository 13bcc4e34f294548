// @vitest-environment jsdom
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import CollapsibleSection from '../src/lib/ui/CollapsibleSection.svelte';
import LabelledSlider from '../src/lib/ui/LabelledSlider.svelte';

const mounted: Array<Record<string, unknown>> = [];

afterEach(() => {
  for (const m of mounted.splice(0)) unmount(m);
  document.body.innerHTML = '';
});

function target(): HTMLElement {
  return document.body.appendChild(document.createElement('div'));
}

const body = createRawSnippet(() => ({ render: () => '<p class="content">Inside</p>' }));

describe('CollapsibleSection', () => {
  it('starts open, shows its title, and its body exists only while open', () => {
    const el = target();
    mounted.push(mount(CollapsibleSection, { target: el, props: { title: 'Chart size', children: body } }));
    flushSync();
    const header = el.querySelector<HTMLButtonElement>('.section-header')!;
    expect(header.textContent).toContain('Chart size');
    expect(header.querySelector('.disclosure')!.textContent).toBe('▶');
    expect(header.querySelector('.disclosure')!.classList.contains('open')).toBe(true);
    expect(el.querySelector('.section-body .content')?.textContent).toBe('Inside');

    header.click();
    flushSync();
    expect(el.querySelector('.section-body')).toBeNull();
    expect(header.querySelector('.disclosure')!.classList.contains('open')).toBe(false);
    expect(header.getAttribute('aria-expanded')).toBe('false');

    header.click();
    flushSync();
    expect(el.querySelector('.section-body .content')).not.toBeNull();
  });

  it('binds open both ways', () => {
    const state = $state({ open: false });
    const el = target();
    mounted.push(
      mount(CollapsibleSection, {
        target: el,
        props: {
          title: 'Advanced',
          children: body,
          get open() {
            return state.open;
          },
          set open(v: boolean) {
            state.open = v;
          },
        },
      }),
    );
    flushSync();
    expect(el.querySelector('.section-body')).toBeNull();
    el.querySelector<HTMLButtonElement>('.section-header')!.click();
    flushSync();
    expect(state.open).toBe(true);
    expect(el.querySelector('.section-body')).not.toBeNull();
    state.open = false;
    flushSync();
    expect(el.querySelector('.section-body')).toBeNull();
  });
});

describe('LabelledSlider', () => {
  function slider(props: Record<string, unknown>) {
    const el = target();
    mounted.push(mount(LabelledSlider, { target: el, props: props as never }));
    flushSync();
    return {
      el,
      input: el.querySelector<HTMLInputElement>('input[type="range"]')!,
      badge: () => el.querySelector('.slider-value')!.textContent,
      thumb: () => el.querySelector<HTMLElement>('.slider-thumb')!.style.left,
      fill: () => el.querySelector<HTMLElement>('.slider-fill')!.style.width,
    };
  }

  it('shows its label and value, and places fill and thumb at the value’s fraction', () => {
    const s = slider({
      label: 'Width',
      min: 20,
      max: 240,
      value: 75,
      formatter: (v: number) => `${v} st`,
      onchange: () => {},
    });
    expect(s.el.querySelector('.slider-label')!.textContent).toContain('Width');
    expect(s.badge()).toBe('75 st');
    expect(s.thumb()).toBe('25%');
    expect(s.fill()).toBe('25%');
    expect([s.input.min, s.input.max, s.input.step, s.input.value]).toEqual(['20', '240', '1', '75']);
    expect(s.input.getAttribute('aria-label')).toBe('Width');
  });

  it('formats as plain number text by default and keeps the thumb on the rail', () => {
    const cases: Array<[number, number, number, string, string]> = [
      // value, min, max, badge, thumb
      [0.25, -0.5, 0.5, '0.25', '75%'],
      [-3, 0, 3, '-3', '0%'],
      [9, 0, 3, '9', '100%'],
      [1, 1, 1, '1', '0%'],
    ];
    for (const [value, min, max, badge, thumb] of cases) {
      const s = slider({ label: 'x', min, max, step: 0.01, value, onchange: () => {} });
      expect([s.badge(), s.thumb()]).toEqual([badge, thumb]);
    }
  });

  it('reports every input event as a floating-point number and shows only the value it is given', async () => {
    const onchange = vi.fn();
    const s = slider({ label: 'Brightness', min: -0.5, max: 0.5, step: 0.01, value: 0, onchange });
    for (const v of ['0.13', '0.27', '-0.4']) {
      s.input.value = v;
      s.input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    expect(onchange.mock.calls).toEqual([[0.13], [0.27], [-0.4]]);
    // The owner did not take the value: the slider still shows 0, the native input too.
    await Promise.resolve();
    flushSync();
    expect([s.badge(), s.thumb(), s.input.value]).toEqual(['0', '50%', '0']);
  });

  it('follows a value changed by its owner', () => {
    const state = $state({ value: 30 });
    const el = target();
    mounted.push(
      mount(LabelledSlider, {
        target: el,
        props: {
          label: 'Colours',
          min: 2,
          max: 64,
          get value() {
            return state.value;
          },
          onchange: (v: number) => (state.value = Math.round(v)),
        },
      }),
    );
    flushSync();
    const input = el.querySelector<HTMLInputElement>('input')!;
    input.value = '50';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(el.querySelector('.slider-value')!.textContent).toBe('50');
    expect(el.querySelector<HTMLElement>('.slider-thumb')!.style.left).toBe(`${(48 / 62) * 100}%`);
  });
});
