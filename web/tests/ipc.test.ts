import { afterEach, describe, expect, it, vi } from 'vitest';
import { MESSAGES, desktopOnlyMessage, dialog, errorText, ipc, isDesktop, loadShellOpener } from '../src/lib/ipc';
import type {
  ExportPdfRecord,
  ImageLayerDto,
  LayerDto,
  MaterialsRecord,
  PatternDto,
  ProjectDto,
  QuantizeParams,
  SymbolLayer,
  SymbolLayerDto,
  TextLayer,
  TextLayerDto,
} from '../src/lib/ipc';
import { installBridge, removeBridge } from './fakeBridge';
import { PARAMS } from './model/fixtures';

afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

const params: QuantizeParams = { ...PARAMS, width: 80, height: 60, seed: 42 };
const chart: PatternDto = { width: 1, height: 1, cells: [0], palette: [], brand: 'dmc' };
const backstitch = { a: [0, 0] as [number, number], b: [1, 1] as [number, number], color_code: '310' };
const knot = { x: 2, y: 3, color_code: '321' };
const pdfArgs: ExportPdfRecord = {
  doc_id: 'doc-1',
  path: '/out/a.pdf',
  paper: 'a4',
  fabric_count: 14,
  overlap_stitches: 2,
  cells_per_page_x: 50,
  cells_per_page_y: 70,
  title: 'Fox',
};
const materialsArgs: MaterialsRecord = {
  doc_id: 'doc-1',
  fabric_kind: 'aida',
  fabric_count: 14,
  stitching_mode: 'over_2',
  strands_full: 2,
  strands_backstitch: 1,
  strands_french_knot: 2,
  loss_factor: 'recommended',
  custom_loss_value: null,
  brand: 'cosmo',
};
const blankLayer = { id: 'layer-1', name: 'Paint 1', visible: true, offset_x: 0, offset_y: 0, kind: 'blank' as const };

// One row per operation form: what the facade must hand to the bridge, exactly.
const desktopCases: Array<{ what: string; run: () => Promise<unknown>; sent: unknown[] }> = [
  { what: 'palette.dmc', run: () => ipc.palette.dmc(), sent: ['dmc_palette'] },
  {
    what: 'palette.forBrand',
    run: () => ipc.palette.forBrand('madeira'),
    sent: ['palette_for_brand', { args: { brand: 'madeira' } }],
  },
  {
    what: 'palette.equivalents',
    run: () => ipc.palette.equivalents('dmc', ['310', 'blanc']),
    sent: ['thread_equivalents', { args: { brand: 'dmc', codes: ['310', 'blanc'] } }],
  },
  {
    what: 'image.import with a file name',
    run: () => ipc.image.import(new Uint8Array([0, 255, 7]), 'image/png', 'fox.png'),
    sent: ['image_import', { args: { bytes: [0, 255, 7], mime_type: 'image/png', filename: 'fox.png' } }],
  },
  {
    what: 'image.import from an ArrayBuffer without a file name',
    run: () => ipc.image.import(new Uint8Array([1, 2]).buffer, 'image/jpeg'),
    sent: ['image_import', { args: { bytes: [1, 2], mime_type: 'image/jpeg', filename: null } }],
  },
  {
    what: 'image.importPath',
    run: () => ipc.image.importPath('/photos/fox.jpg'),
    sent: ['image_import_path', { args: { path: '/photos/fox.jpg' } }],
  },
  {
    what: 'image.transform',
    run: () => ipc.image.transform('doc-1', 'rotate_cw'),
    sent: ['image_transform', { args: { doc_id: 'doc-1', op: 'rotate_cw' } }],
  },
  {
    what: 'pattern.generate',
    run: () => ipc.pattern.generate('doc-1', params),
    sent: ['pattern_generate', { args: { doc_id: 'doc-1', params } }],
  },
  {
    what: 'pattern.recolor',
    run: () => ipc.pattern.recolor('doc-1', '310', '321'),
    sent: ['pattern_recolor', { args: { doc_id: 'doc-1', from_code: '310', to_code: '321' } }],
  },
  {
    what: 'pattern.recolor leaves out an undefined member',
    run: () => ipc.pattern.recolor('doc-1', '310', undefined as unknown as string),
    sent: ['pattern_recolor', { args: { doc_id: 'doc-1', from_code: '310' } }],
  },
  {
    what: 'pattern.setSymbol',
    run: () => ipc.pattern.setSymbol('doc-1', '310', '★'),
    sent: ['pattern_set_symbol', { args: { doc_id: 'doc-1', code: '310', symbol: '★' } }],
  },
  { what: 'document.new', run: () => ipc.document.new(), sent: ['document_new'] },
  {
    what: 'document.open has no "args" wrapper',
    run: () => ipc.document.open('/p/fox.cvstudio'),
    sent: ['document_open', { path: '/p/fox.cvstudio' }],
  },
  {
    what: 'document.copy',
    run: () => ipc.document.copy('doc-1'),
    sent: ['document_copy', { args: { doc_id: 'doc-1' } }],
  },
  {
    what: 'document.save with only id and path',
    run: () => ipc.document.save({ docId: 'doc-1', path: '/p/a.cvstudio' }),
    sent: [
      'document_save',
      { args: { doc_id: 'doc-1', path: '/p/a.cvstudio', title: null, author: null, fabric_count: null } },
    ],
  },
  {
    what: 'document.save with every field',
    run: () => ipc.document.save({ docId: 'doc-1', path: '/p/a', title: 'Fox', author: 'Ann', fabric_count: 0 }),
    sent: ['document_save', { args: { doc_id: 'doc-1', path: '/p/a', title: 'Fox', author: 'Ann', fabric_count: 0 } }],
  },
  {
    what: 'project.save: canvas as [width, height], absent author as null',
    run: () =>
      ipc.project.save({
        path: '/p/fox.cvstudio',
        title: 'Fox',
        fabric_count: 14,
        brand: 'anchor',
        canvas: { width: 120, height: 96 },
        layers: [blankLayer],
      }),
    sent: [
      'project_save',
      {
        args: {
          title: 'Fox',
          author: null,
          fabric_count: 14,
          brand: 'anchor',
          canvas: [120, 96],
          layers: [blankLayer],
          path: '/p/fox.cvstudio',
        },
      },
    ],
  },
  {
    what: 'export.pdf with no chart and empty overlays',
    run: () => ipc.export.pdf(pdfArgs, undefined, [], []),
    sent: ['export_pdf', { args: pdfArgs }],
  },
  {
    what: 'export.pdf with a chart and overlays',
    run: () => ipc.export.pdf(pdfArgs, chart, [backstitch], [knot]),
    sent: [
      'export_pdf',
      { args: { ...pdfArgs, master_pattern: chart, backstitches: [backstitch], french_knots: [knot] } },
    ],
  },
  {
    what: 'materials.calculate with knots only',
    run: () => ipc.materials.calculate(materialsArgs, chart, [], [knot]),
    sent: ['materials_calculate', { args: { ...materialsArgs, master_pattern: chart, french_knots: [knot] } }],
  },
  {
    what: 'materials.calculate with null chart and absent lists',
    run: () => ipc.materials.calculate({ ...materialsArgs, custom_loss_value: undefined }, null),
    sent: ['materials_calculate', { args: (({ custom_loss_value: _, ...rest }) => rest)(materialsArgs) }],
  },
];

describe('ipc in desktop mode', () => {
  it.each(desktopCases)('$what', async ({ run, sent }) => {
    const bridge = installBridge(() => 'reply');
    await run();
    expect(bridge.calls).toStrictEqual([sent]);
  });

  it('keeps the argument keys of project.save in their order', async () => {
    const bridge = installBridge();
    await ipc.project.save({
      layers: [],
      canvas: { width: 1, height: 2 },
      brand: 'dmc',
      fabric_count: 14,
      author: 'Ann',
      title: 'T',
      path: '/p',
    });
    const args = (bridge.calls[0][1] as { args: object }).args;
    expect(Object.keys(args)).toEqual(['title', 'author', 'fabric_count', 'brand', 'canvas', 'layers', 'path']);
  });

  it('does not change the record that export.pdf is given', async () => {
    installBridge();
    const args = { ...pdfArgs };
    await ipc.export.pdf(args, chart, [backstitch], [knot]);
    expect(args).toStrictEqual(pdfArgs);
  });

  it('resolves with the reply and rejects with the shell error unchanged', async () => {
    const palette = [{ code: '310', name: 'Black', rgb: [0, 0, 0] }];
    installBridge((cmd) => {
      if (cmd === 'palette_for_brand') return palette;
      throw 'document not found: doc-9';
    });
    await expect(ipc.palette.forBrand('dmc')).resolves.toBe(palette);
    await expect(ipc.image.transform('doc-9', 'flip_h')).rejects.toBe('document not found: doc-9');
  });

  it.each([
    {
      what: 'document.open given bytes',
      run: () => ipc.document.open(new Uint8Array([1])),
      message: MESSAGES.documentOpenDesktop,
    },
    { what: 'project.open given bytes', run: () => ipc.project.open([1, 2]), message: MESSAGES.projectOpenDesktop },
    {
      what: 'project.save with an empty path',
      run: () =>
        ipc.project.save({
          path: '',
          title: 'T',
          fabric_count: 14,
          brand: 'dmc',
          canvas: { width: 1, height: 1 },
          layers: [],
        }),
      message: MESSAGES.projectSaveNoPath,
    },
    {
      what: 'project.save without a path',
      run: () =>
        ipc.project.save({
          title: 'T',
          fabric_count: 14,
          brand: 'dmc',
          canvas: { width: 1, height: 1 },
          layers: [],
        } as never),
      message: MESSAGES.projectSaveNoPath,
    },
  ])('refuses $what before sending anything', async ({ run, message }) => {
    const bridge = installBridge();
    await expect(run()).rejects.toThrow(new Error(message));
    expect(bridge.calls).toEqual([]);
  });
});

describe('ipc in browser mode', () => {
  it.each([
    ['palette.dmc', () => ipc.palette.dmc()],
    ['palette.forBrand', () => ipc.palette.forBrand('dmc')],
    ['palette.equivalents', () => ipc.palette.equivalents('dmc', ['310'])],
    ['image.import', () => ipc.image.import([1], 'image/png')],
    ['image.transform', () => ipc.image.transform('doc-1', 'flip_v')],
    ['pattern.generate', () => ipc.pattern.generate('doc-1', params)],
    ['pattern.recolor', () => ipc.pattern.recolor('doc-1', '1', '2')],
    ['pattern.setSymbol', () => ipc.pattern.setSymbol('doc-1', '1', 'A')],
    ['document.open', () => ipc.document.open(new Uint8Array([1]))],
    ['document.copy', () => ipc.document.copy('doc-1')],
    ['document.save', () => ipc.document.save({ docId: 'doc-1', path: '/a' })],
    [
      'project.save',
      () =>
        ipc.project.save({
          path: '/a',
          title: 'T',
          fabric_count: 14,
          brand: 'dmc',
          canvas: { width: 1, height: 1 },
          layers: [],
        }),
    ],
    ['project.open', () => ipc.project.open(new ArrayBuffer(2))],
    ['export.pdf', () => ipc.export.pdf(pdfArgs)],
    ['materials.calculate', () => ipc.materials.calculate(materialsArgs)],
    ['dialog.open', () => dialog.open({})],
    ['dialog.save', () => dialog.save({})],
  ] as const)('%s says it needs the desktop program', async (operation, run) => {
    await expect(run()).rejects.toThrow(new Error(desktopOnlyMessage(operation)));
  });

  it.each([
    { what: 'image.importPath', run: () => ipc.image.importPath('/a.png'), message: MESSAGES.importPathInBrowser },
    {
      what: 'document.open given a path',
      run: () => ipc.document.open('/a.cvstudio'),
      message: MESSAGES.documentOpenWeb,
    },
    { what: 'project.open given a path', run: () => ipc.project.open('/a.cvstudio'), message: MESSAGES.projectOpenWeb },
  ])('$what fails with its own message', async ({ run, message }) => {
    await expect(run()).rejects.toThrow(new Error(message));
  });

  it('answers document.new without the core', async () => {
    const before = Date.now();
    const id = await ipc.document.new();
    const ms = Number(/^doc-(\d+)$/.exec(id)?.[1]);
    expect(ms).toBeGreaterThanOrEqual(before);
    expect(ms).toBeLessThanOrEqual(Date.now());
  });

  it('tests for the bridge afresh at every call', async () => {
    expect(isDesktop()).toBe(false);
    await expect(ipc.palette.forBrand('anchor')).rejects.toThrow(desktopOnlyMessage('palette.forBrand'));
    const bridge = installBridge(() => []);
    await expect(ipc.palette.forBrand('anchor')).resolves.toEqual([]);
    removeBridge();
    await expect(ipc.palette.forBrand('anchor')).rejects.toThrow(desktopOnlyMessage('palette.forBrand'));
    expect(bridge.calls).toHaveLength(1);
  });
});

describe('project.open', () => {
  const common = { name: 'L', visible: true, offset_x: -2, offset_y: 3 };
  const reply: ProjectDto = {
    title: 'Fox',
    author: null,
    fabric_count: 14,
    brand: 'madeira',
    canvas: [80, 60],
    layers: [
      {
        id: 'a',
        ...common,
        pixel_edits: { '1,2': '310', '3,4': null },
        backstitches: [backstitch],
        french_knots: [knot],
        kind: 'image',
        backend_doc_id: 'doc-7',
        params,
        pattern: null,
        source_preview: 'data:image/png;base64,AA==',
        source_width: 640,
        source_height: 480,
      },
      { id: 'b', ...common, kind: 'weird', extra: 1 } as unknown as LayerDto,
      {
        id: 'c',
        ...common,
        kind: 'text',
        content: 'Hi',
        font: 'Inter',
        size: 12,
        weight: '700',
        align: null,
        color_code: '321',
      },
      {
        id: 'd',
        ...common,
        kind: 'text',
        content: 'Yo',
        font: 'Inter',
        size: 8,
        weight: '400',
        align: 'center',
        color_code: '1',
      },
      { id: 'e', ...common, kind: 'symbol', symbol_id: 'heart_classic', size: 2, color_code: '666' },
      { id: 'f', ...common, pixel_edits: null, backstitches: null, kind: 'blank' } as LayerDto,
    ],
  };

  async function open() {
    const bridge = installBridge(() => structuredClone(reply));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const project = await ipc.project.open('/p/fox.cvstudio');
    return { bridge, warn, project };
  }

  it('sends the path under "args" and maps the project record', async () => {
    const { bridge, project } = await open();
    expect(bridge.calls).toStrictEqual([['project_open', { args: { path: '/p/fox.cvstudio' } }]]);
    expect(project.canvas).toStrictEqual({ width: 80, height: 60 });
    expect([project.title, project.author, project.fabric_count, project.brand]).toEqual(['Fox', null, 14, 'madeira']);
  });

  it('hands over, with the same project, the notices of the reply that are texts', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cases: Array<[unknown, string[]]> = [
      [undefined, []],
      [
        ['The chart of the layer “Sky” was damaged.', 'Another.'],
        ['The chart of the layer “Sky” was damaged.', 'Another.'],
      ],
      [
        ['One', 7, null, 'Two'],
        ['One', 'Two'],
      ],
      ['not a list', []],
    ];
    for (const [sent, expected] of cases) {
      const bridge = installBridge(() => ({ ...structuredClone(reply), notices: sent }));
      const opened = await ipc.project.openWithNotices('/p.cvstudio');
      expect(opened.notices).toStrictEqual(expected);
      expect(opened.project).toStrictEqual(await ipc.project.open('/p.cvstudio'));
      expect(bridge.calls).toStrictEqual([
        ['project_open', { args: { path: '/p.cvstudio' } }],
        ['project_open', { args: { path: '/p.cvstudio' } }],
      ]);
    }
  });

  it('drops a layer of unknown kind with a warning and keeps the order of the others', async () => {
    const { project, warn } = await open();
    expect(project.layers.map((l) => l.id)).toEqual(['a', 'c', 'd', 'e', 'f']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('project.open: dropping layer with unknown kind', 'weird', reply.layers[1]);
  });

  it('builds each kind with exactly its fields', async () => {
    const { project } = await open();
    const [image, text, centred, symbol, blank] = project.layers;
    const base = { ...common };
    expect(image).toStrictEqual({
      id: 'a',
      ...base,
      pixel_edits: { '1,2': '310', '3,4': null },
      backstitches: [backstitch],
      french_knots: [knot],
      kind: 'image',
      backend_doc_id: 'doc-7',
      params,
      pattern: null,
      source_preview: 'data:image/png;base64,AA==',
      source_width: 640,
      source_height: 480,
    });
    expect(text).toStrictEqual({
      id: 'c',
      ...base,
      pixel_edits: {},
      backstitches: [],
      french_knots: [],
      kind: 'text',
      content: 'Hi',
      font: 'Inter',
      size: 12,
      weight: '700',
      color_code: '321',
    });
    expect('align' in text).toBe(false);
    expect(centred).toMatchObject({ kind: 'text', align: 'center' });
    expect(symbol).toStrictEqual({
      id: 'e',
      ...base,
      pixel_edits: {},
      backstitches: [],
      french_knots: [],
      kind: 'symbol',
      symbol_id: 'heart_classic',
      size: 2,
      color_code: '666',
    });
    expect(blank).toStrictEqual({
      id: 'f',
      ...base,
      pixel_edits: {},
      backstitches: [],
      french_knots: [],
      kind: 'blank',
    });
  });

  it('makes parameters read from a file fit to be sent again', async () => {
    const image = reply.layers[0] as ImageLayerDto;
    const cases: Array<[Partial<ImageLayerDto['params']>, Partial<QuantizeParams>]> = [
      [
        { brightness: null, contrast: null, saturation: null },
        { brightness: 0, contrast: 0, saturation: 0 },
      ],
      [
        { brightness: 0.25, seed: 2 ** 53 - 1 },
        { brightness: 0.25, seed: 2 ** 53 - 1 },
      ],
      [{ seed: 18446744073709551615 }, { seed: 0 }],
      [{ seed: 2 ** 53 }, { seed: 0 }],
    ];
    for (const [stored, expected] of cases) {
      installBridge(() => ({ ...reply, layers: [{ ...image, params: { ...params, ...stored } }] }));
      const project = await ipc.project.open('/p.cvstudio');
      expect(project.layers[0]).toMatchObject({ kind: 'image', params: { ...params, ...expected } });
    }
  });

  it('bounds the sizes a file sets before anything is drawn', async () => {
    const text = reply.layers[2] as TextLayerDto;
    const symbol = reply.layers[4] as SymbolLayerDto;
    const cases: Array<{
      canvas: [number, number];
      text: number | null;
      symbol: number;
      want: [number, number, number, number];
    }> = [
      { canvas: [0, 4_000_000_000], text: 0.25, symbol: 0, want: [1, 2000, 1, 1] },
      { canvas: [2000, 1], text: 300, symbol: 100_000, want: [2000, 1, 256, 64] },
      { canvas: [80, 60], text: null, symbol: 3, want: [80, 60, 8, 3] },
      { canvas: [80, 60], text: 9.5, symbol: 64, want: [80, 60, 9.5, 64] },
    ];
    for (const c of cases) {
      installBridge(() => ({
        ...reply,
        canvas: c.canvas,
        layers: [
          { ...text, size: c.text },
          { ...symbol, size: c.symbol },
        ],
      }));
      const p = await ipc.project.open('/p.cvstudio');
      const [t, s] = p.layers as [TextLayer, SymbolLayer];
      expect([p.canvas.width, p.canvas.height, t.size, s.size]).toEqual(c.want);
    }
  });

  it('passes a rejection of the core through', async () => {
    installBridge(() => {
      throw 'doc: unsupported project version 2';
    });
    await expect(ipc.project.open('/old.cvstudio')).rejects.toBe('doc: unsupported project version 2');
  });
});

describe('dialog bridge', () => {
  it('sends the frozen options and turns a cancel into null', async () => {
    const bridge = installBridge((cmd) => (cmd === 'plugin:dialog|open' ? '/photos/fox.png' : null));
    const options = {
      multiple: false,
      filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'heic'] }],
    };
    await expect(dialog.open(options)).resolves.toBe('/photos/fox.png');
    await expect(dialog.save({ title: 'Export PDF', defaultPath: 'Fox.pdf' })).resolves.toBeNull();
    expect(bridge.calls).toStrictEqual([
      ['plugin:dialog|open', { options }],
      ['plugin:dialog|save', { options: { title: 'Export PDF', defaultPath: 'Fox.pdf' } }],
    ]);
    for (const [, args] of bridge.calls) expect(Object.isFrozen((args as { options: object }).options)).toBe(true);
  });

  it.each([
    { buttons: undefined, wire: undefined },
    { buttons: 'OkCancel', wire: 'OkCancel' },
    { buttons: { ok: 'Go', cancel: 'Stop' }, wire: { OkCancelCustom: ['Go', 'Stop'] } },
    { buttons: { yes: 'Y', no: 'N', cancel: 'C' }, wire: { YesNoCancelCustom: ['Y', 'N', 'C'] } },
    { buttons: { ok: 'Fine' }, wire: { OkCustom: 'Fine' } },
  ])('message sends buttons $buttons as $wire', async ({ buttons, wire }) => {
    const bridge = installBridge(() => true);
    await dialog.message('Saved', { title: 'Corvane Studio', kind: 'info', buttons });
    const expected: Record<string, unknown> = { message: 'Saved', title: 'Corvane Studio', kind: 'info' };
    if (wire !== undefined) expected.buttons = wire;
    expect(bridge.calls).toStrictEqual([['plugin:dialog|message', expected]]);
  });
});

describe('link-opening module', () => {
  it('is loaded once and sends the address to the link service', async () => {
    const bridge = installBridge(() => null);
    const shell = await loadShellOpener();
    expect(await loadShellOpener()).toBe(shell);
    await shell.open('https://example.org/help');
    expect(bridge.calls).toStrictEqual([['plugin:shell|open', { path: 'https://example.org/help' }]]);
  });
});

describe('errorText', () => {
  it.each([
    [new Error(MESSAGES.projectSaveNoPath), MESSAGES.projectSaveNoPath],
    ['io: No such file or directory (os error 2)', 'io: No such file or directory (os error 2)'],
  ])('shows %s as its text', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
