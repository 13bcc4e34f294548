// The program's manners as plain rules: the zoom ladder and fit to window, the key map and how
// tooltips name keys, the window's title, and the pattern's name following the file it is saved as.
import { describe, expect, it } from 'vitest';
import { ZOOM_LADDER, baseCellSize, cellPxFor, fitZoom, ladderStep } from '../../src/lib/editor/canvas';
import { buttonZoom } from '../../src/lib/editor/canvasInput';
import { keyLabel, onMac, shortcutOf, withKey } from '../../src/lib/editor/shortcuts';
import { fileStem, windowTitle } from '../../src/lib/model/fileNames';
import { createAppStores } from '../../src/lib/stores/context';
import { blank, project } from '../model/fixtures';

describe('zoom ladder', () => {
  it('multiplies by about 1.25 a step, so 100 % to 800 % takes nine clicks and back takes nine', () => {
    for (let i = 1; i < ZOOM_LADDER.length; i++) {
      const ratio = ZOOM_LADDER[i] / ZOOM_LADDER[i - 1];
      expect(ratio).toBeGreaterThan(1.2);
      expect(ratio).toBeLessThan(1.3);
    }
    const walk = (from: number, button: 'in' | 'out', to: number) => {
      let z = from;
      let clicks = 0;
      while (z !== to && clicks < 100) ((z = buttonZoom(button, z)), clicks++);
      return clicks;
    };
    expect(walk(100, 'in', 800)).toBe(9);
    expect(walk(800, 'out', 100)).toBe(9);
    expect(walk(100, 'out', 25)).toBe(6);
  });

  it("steps from a zoom between stops (a wheel's) to the next stop that way, never by a sliver", () => {
    expect([ladderStep('in', 110), ladderStep('out', 110), ladderStep('in', 99), ladderStep('out', 101)]).toEqual([
      125, 100, 125, 80,
    ]);
  });

  it('fits the whole chart in the viewport, a large chart below 100 % and a small one above', () => {
    const vp = { width: 900, height: 600 };
    for (const chart of [
      { width: 500, height: 300 },
      { width: 40, height: 30 },
      { width: 7, height: 90 },
    ]) {
      const cell = cellPxFor(baseCellSize(chart, vp), fitZoom(chart, vp));
      const fitsW = chart.width * cell <= vp.width + 1e-9;
      const fitsH = chart.height * cell <= vp.height + 1e-9;
      expect(fitsW && fitsH).toBe(true);
      // One of the sides fills its room.
      expect(Math.max((chart.width * cell) / vp.width, (chart.height * cell) / vp.height)).toBeCloseTo(1);
    }
    expect(fitZoom({ width: 1000, height: 300 }, vp)).toBeLessThan(100);
    expect(fitZoom({ width: 5, height: 5 }, vp)).toBeGreaterThan(100);
    expect(fitZoom({ width: 5000, height: 5000 }, vp)).toBe(25);
    expect(fitZoom(null, vp)).toBe(100);
  });
});

describe('keys', () => {
  const press = (
    key: string,
    more: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {},
  ) => shortcutOf({ key, ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, ...more });

  it('maps the keys every desktop program has, and gives Regenerate none', () => {
    const table: Array<[string, object, string | null]> = [
      ['s', {}, 'save'],
      ['S', { shiftKey: true }, 'saveAs'],
      ['o', {}, 'open'],
      ['n', {}, 'new'],
      ['e', {}, 'export'],
      ['=', {}, 'zoomIn'],
      ['+', { shiftKey: true }, 'zoomIn'],
      ['-', {}, 'zoomOut'],
      ['0', {}, 'zoomFit'],
      ['s', { ctrlKey: false, metaKey: true }, 'save'],
      // Ctrl+R is only kept from reloading the page.
      ['r', {}, 'swallow'],
      ['R', { shiftKey: true }, 'swallow'],
      ['s', { ctrlKey: false }, null],
      ['s', { altKey: true }, null],
      ['x', {}, null],
      ['N', { shiftKey: true }, null],
    ];
    for (const [key, more, want] of table) expect([key, more, press(key, more)]).toEqual([key, more, want]);
  });

  it('names Ctrl in tooltips on Linux and ⌘ on a Mac', () => {
    expect(onMac('Linux x86_64')).toBe(false);
    expect(onMac('MacIntel')).toBe(true);
    expect([withKey('Save', 'S', { mac: false }), keyLabel('S', { shift: true, mac: false })]).toEqual([
      'Save (Ctrl+S)',
      'Ctrl+Shift+S',
    ]);
    expect([withKey('Save', 'S', { mac: true }), keyLabel('S', { shift: true, mac: true })]).toEqual([
      'Save (⌘S)',
      '⇧⌘S',
    ]);
  });
});

describe('window title and the pattern name', () => {
  it("shows the project's name, marked while unsaved, and the program's name alone without a project", () => {
    expect(windowTitle(null, null, false)).toBe('Corvane Studio');
    expect(windowTitle({ title: 'Rose' }, '/p/x.cvstudio', false)).toBe('Rose — Corvane Studio');
    expect(windowTitle({ title: 'Rose' }, null, true)).toBe('*Rose — Corvane Studio');
    expect(windowTitle({ title: ' ' }, '/p/Parrots.cvstudio', false)).toBe('Parrots — Corvane Studio');
    expect(windowTitle({ title: '' }, null, true)).toBe('*Untitled — Corvane Studio');
    expect([
      fileStem('/p/Parrots for Grandma.cvstudio'),
      fileStem('C:\\p\\a.b.pdf'),
      fileStem('/p/.hidden'),
      fileStem(null),
    ]).toEqual(['Parrots for Grandma', 'a.b', '.hidden', '']);
  });

  it('takes the name of the file a picture is saved as, until the stitcher names the pattern', () => {
    const { opened } = createAppStores();
    opened.loadProject({ ...project([blank('paint')]), title: 'kodim23' });
    opened.followFileName('/p/Parrots for Grandma.cvstudio');
    expect(opened.project!.title).toBe('Parrots for Grandma');
    expect(opened.unsaved).toBe(true);
    opened.nameProject('For Grandma', '  Ann ');
    expect([opened.project!.title, opened.project!.author]).toEqual(['For Grandma', 'Ann']);
    opened.followFileName('/p/copy.cvstudio');
    expect(opened.project!.title).toBe('For Grandma');
    opened.nameProject('For Grandma', '');
    expect(opened.project!.author).toBeNull();

    // A file whose title is its own name follows its next name; one titled otherwise keeps its title.
    opened.loadProject({ ...project([blank('paint')]), title: 'rose' });
    opened.openedFrom('/p/rose.cvstudio');
    opened.followFileName('/p/rose 2.cvstudio');
    expect(opened.project!.title).toBe('rose 2');
    opened.loadProject({ ...project([blank('paint')]), title: 'Rose' });
    opened.openedFrom('/p/rose-final.cvstudio');
    opened.followFileName('/p/other.cvstudio');
    expect(opened.project!.title).toBe('Rose');
    // A title that is no plain file name keeps itself when saved under its proposed name.
    opened.loadProject({ ...project([blank('paint')]), title: 'Rose / Tulip' });
    opened.followFileName('/p/Rose   Tulip.cvstudio');
    opened.followFileName('/p/Rose   Tulip.cvstudio');
    expect(opened.project!.title).toBe('Rose / Tulip');
  });
});
