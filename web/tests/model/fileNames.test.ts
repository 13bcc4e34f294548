import { describe, expect, it } from 'vitest';
import { NAME_MAX_BYTES, plainFileStem, proposedFileName } from '../../src/lib/model/fileNames';
import { pdfFileName } from '../../src/lib/model/exportPages';

const bytes = (s: string) => new TextEncoder().encode(s).length;

describe('proposed file names', () => {
  it.each([
    ['Rose', 'Rose'],
    ['Lena 1984 — Rosen im Schnee', 'Lena 1984 — Rosen im Schnee'],
    ['', 'pattern'],
    [null, 'pattern'],
    [undefined, 'pattern'],
    ['/some/folder/autostart\nname', 'some folder autostart name'],
    ['AC/DC', 'AC DC'],
    ['C:\\Users\\me\\evil', 'C: Users me evil'],
    ['tab\there\r\nnext\u2028line\u2029', 'tab here  next line'],
    ['\u0000\u0001\u001f\u007f\u0080\u0085\u009f', 'pattern'],
    ['Rose\u202Efdp.exe', 'Rosefdp.exe'],
    ['\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069h\u200Ei\u200Fj\u061Ck', 'abcdefghijk'],
    ['\u202E', 'pattern'],
    ['.', 'pattern'],
    ['..', 'pattern'],
    ['../../etc/passwd', 'etc passwd'],
    ['.hidden', 'hidden'],
    ['  . .Rose. ', 'Rose.'],
    ['\u3000\u00A0Rose\uFEFF\u2003', 'Rose'],
    ['\uD800Rose\uDC00', '\uFFFDRose\uFFFD'],
    ['x'.repeat(2500), 'x'.repeat(200)],
    ['é'.repeat(150), 'é'.repeat(100)],
    ['a'.repeat(199) + 'é', 'a'.repeat(199)],
    ['a' + '😀'.repeat(60), 'a' + '😀'.repeat(49)],
    ['a'.repeat(199) + ' b', 'a'.repeat(199)],
    [' '.repeat(300) + 'Rose', 'Rose'],
  ] as const)('turns the title %j into the plain name %j', (title, stem) => {
    expect(plainFileStem(title)).toBe(stem);
    expect(proposedFileName(title, 'cvstudio')).toBe(`${stem}.cvstudio`);
    expect(pdfFileName(title)).toBe(`${stem}.pdf`);
    expect(bytes(stem)).toBeLessThanOrEqual(NAME_MAX_BYTES);
    expect(stem).not.toMatch(/[/\\\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\u2028\u2029]/);
    expect(stem).not.toMatch(/^[.\s]|\s$/);
  });
});
