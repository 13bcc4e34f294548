import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { CHART_SYMBOLS } from '../src/lib/chartSymbols';
import { FALLBACK_ICON, ICONS, iconMarkup } from '../src/lib/ui/icons';
import { logoBody, newLogoIdPrefix } from '../src/lib/ui/logo';

describe('icons', () => {
  it('draws every icon a screen names, and a circle of radius 6 for any other', () => {
    // The names the screens give <Icon>, written out or in their tables ("icon: 'viewGrid'").
    const screens = new URL('../src/', import.meta.url);
    const named = new Set<string>();
    for (const file of readdirSync(screens, { recursive: true, encoding: 'utf8' })) {
      if (!file.endsWith('.svelte')) continue;
      const text = readFileSync(new URL(file, screens), 'utf8');
      for (const m of text.matchAll(/<Icon name="([^"]+)"|\bicon: '([^']+)'/g)) named.add(m[1] ?? m[2]);
    }
    expect(named.size).toBeGreaterThan(0);
    for (const name of named) {
      expect(Object.hasOwn(ICONS, name), name).toBe(true);
      expect(iconMarkup(name), name).not.toBe(FALLBACK_ICON);
      expect(iconMarkup(name), name).toMatch(/^<(path|circle|rect|g|text) /);
    }
    expect(FALLBACK_ICON).toBe('<circle cx="12" cy="12" r="6"/>');
    for (const name of ['nope', 'toString', '__proto__', '']) expect(iconMarkup(name)).toBe(FALLBACK_ICON);
  });

  it('draws the accent parts in the thread colour with a fallback', () => {
    for (const name of ['needle', 'viewRealistic', 'folderRibbon']) {
      expect(iconMarkup(name)).toContain('var(--accent-thread, currentColor)');
    }
  });
});

describe('logo', () => {
  const file = readFileSync(new URL('../src/assets/logo.svg', import.meta.url), 'utf8');

  it('gives every drawing its own id prefix', () => {
    const a = newLogoIdPrefix();
    expect(a).toMatch(/^lg-[0-9a-z]{6}$/);
    const body = logoBody(a);
    for (const part of ['plate', 'wood', 'cloth', 'linen', 'heart']) expect(body).toContain(`id="${a}-${part}"`);
    expect(body).not.toContain('lg-XXXXXX');
    const ids = [...body.matchAll(/id="([^"]+)"/g)].map((m) => m[1]);
    expect(ids.every((id) => id.startsWith(`${a}-`))).toBe(true);
  });

  it('stitches the heart with 27 crosses, four of them in the deep red', () => {
    const heart = file.slice(file.indexOf('-heart"'), file.indexOf('</g>', file.indexOf('-heart"')));
    const crosses = heart.match(/<path d=/g) ?? [];
    expect(crosses).toHaveLength(27);
    expect(heart.match(/stroke="#7A1F30"/g)).toHaveLength(4);
  });
});

// The engine's alphabet as its header spells it: the char32_t literals of kChartAlphabet, either
// a character (U'A') or a \u escape (U'\u25A0').
function coreAlphabet(): string[] {
  const header = readFileSync(new URL('../../libs/cv_pattern/include/cv/chart_alphabet.hpp', import.meta.url), 'utf8');
  const start = header.indexOf('kChartAlphabet');
  const body = header.slice(header.indexOf('{', start) + 1, header.indexOf('};', start));
  const withoutComments = body.replace(/\/\/[^\n]*/g, '');
  return [...withoutComments.matchAll(/U'(\\u([0-9A-Fa-f]{4})|[^'\\])'/g)].map((m) =>
    m[2] ? String.fromCodePoint(parseInt(m[2], 16)) : m[1],
  );
}

describe('chart alphabet', () => {
  it("is the engine's list, symbol for symbol in the same order", () => {
    const core = coreAlphabet();
    expect(core).toHaveLength(99);
    expect([...CHART_SYMBOLS]).toEqual(core);
  });

  it('holds 99 distinct one-character symbols, the question mark not among them', () => {
    expect(new Set(CHART_SYMBOLS).size).toBe(99);
    expect(CHART_SYMBOLS.every((s) => [...s].length === 1)).toBe(true);
    expect(CHART_SYMBOLS).not.toContain('?');
  });
});
