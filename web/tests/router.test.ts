import { describe, expect, it } from 'vitest';
import { createRouter } from '../src/lib/router.svelte';
import type { DocumentDto } from '../src/lib/ipc';

const doc = { id: 'doc-1', title: 'Fox' } as DocumentDto;
const other = { id: 'doc-2', title: 'Owl' } as DocumentDto;

describe('router', () => {
  it('starts on the welcome screen with no staging document and a new project', () => {
    const r = createRouter();
    expect([r.current, r.stagingDoc, r.stagingIntent]).toEqual(['welcome', null, 'new-project']);
  });

  it('goStaging sets the document and the intent and shows the chart setup', () => {
    const r = createRouter();
    r.goStaging(doc, { kind: 'replace-layer', layerId: 'layer-x-1' });
    expect([r.current, r.stagingDoc, r.stagingIntent]).toEqual([
      'staging',
      doc,
      { kind: 'replace-layer', layerId: 'layer-x-1' },
    ]);
  });

  it('goStaging without an intent starts a new project, also after an earlier add-layer', () => {
    const r = createRouter();
    r.goStaging(doc, 'add-layer');
    r.go('editor');
    r.goStaging(other);
    expect([r.current, r.stagingDoc, r.stagingIntent]).toEqual(['staging', other, 'new-project']);
  });

  it('goStaging carries its options only to the staging it starts', () => {
    const r = createRouter();
    r.goStaging(doc, 'new-project', { keepParams: true });
    expect(r.stagingOptions).toEqual({ keepParams: true });
    r.goStaging(other);
    expect(r.stagingOptions).toEqual({});
  });

  it('go changes only the screen; stagingDoc is writable', () => {
    const r = createRouter();
    r.goStaging(doc, 'add-layer');
    r.go('materials');
    expect([r.current, r.stagingDoc, r.stagingIntent]).toEqual(['materials', doc, 'add-layer']);
    r.stagingDoc = null;
    expect(r.stagingDoc).toBeNull();
  });
});
