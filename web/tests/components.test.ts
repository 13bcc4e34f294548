// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import Icon from '../src/lib/ui/Icon.svelte';
import Logo from '../src/lib/ui/Logo.svelte';
import NeedleSpinner from '../src/lib/ui/NeedleSpinner.svelte';

const mounted: Array<Record<string, unknown>> = [];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function render(component: Component<any>, props: Record<string, unknown> = {}): HTMLElement {
  const target = document.body.appendChild(document.createElement('div'));
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

afterEach(() => {
  for (const m of mounted.splice(0)) unmount(m);
  document.body.innerHTML = '';
});

describe('Icon', () => {
  it('is hidden from assistive technology without a title and 22 px by default', () => {
    const svg = render(Icon, { name: 'save' }).querySelector('svg')!;
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('role')).toBeNull();
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual([
      '22',
      '22',
      '0 0 24 24',
    ]);
    expect([svg.getAttribute('stroke'), svg.getAttribute('stroke-width'), svg.getAttribute('fill')]).toEqual([
      'currentColor',
      '1.6',
      'none',
    ]);
  });

  it('carries the role "img" and a title element when titled', () => {
    const svg = render(Icon, { name: 'open', size: 16, title: 'Open project' }).querySelector('svg')!;
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('aria-hidden')).toBeNull();
    expect(svg.querySelector('title')?.textContent).toBe('Open project');
    expect(svg.getAttribute('width')).toBe('16');
  });

  it('draws a circle of radius 6 for an unknown name', () => {
    const svg = render(Icon, { name: 'kettle' }).querySelector('svg')!;
    const shapes = [...svg.children].filter((c) => c.tagName !== 'title');
    expect(shapes.map((c) => c.outerHTML)).toEqual(['<circle cx="12" cy="12" r="6"></circle>']);
  });
});

describe('Logo', () => {
  it('labels the drawing and gives each logo its own definitions', () => {
    const a = render(Logo).querySelector('svg')!;
    const b = render(Logo, { size: 28, title: 'Home' }).querySelector('svg')!;
    expect([a.getAttribute('width'), a.getAttribute('aria-label'), a.getAttribute('class')]).toEqual([
      '64',
      'Corvane Studio',
      'cv-logo',
    ]);
    expect([b.getAttribute('width'), b.getAttribute('aria-label')]).toEqual(['28', 'Home']);
    const plate = (svg: SVGElement) => svg.querySelector('[id$="-plate"]')!.id;
    expect(plate(a)).not.toBe(plate(b));
    // Every reference inside a logo points at its own definitions.
    for (const svg of [a, b]) {
      const prefix = plate(svg).replace(/-plate$/, '');
      for (const m of svg.innerHTML.matchAll(/url\(#([^)]+)\)/g)) expect(m[1].startsWith(`${prefix}-`)).toBe(true);
    }
  });
});

describe('NeedleSpinner', () => {
  it('shows its label, "Generating pattern…" by default', () => {
    expect(render(NeedleSpinner).textContent?.trim()).toBe('Generating pattern…');
    const inline = render(NeedleSpinner, { label: 'Updating…', size: 'inline' });
    expect(inline.querySelector('.cv-spinner')!.classList.contains('inline')).toBe(true);
    expect(inline.querySelector('svg')!.getAttribute('width')).toBe('18');
  });
});
