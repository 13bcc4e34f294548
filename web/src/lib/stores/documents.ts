// Documents that are not (yet) part of the project: the pictures the welcome screen imports and the
// chart setup turns and previews. The core keeps them; nothing here is stored in the interface.
import type { DocumentDto, FileBytes, PatternDto, QuantizeParams, TransformOp } from '../ipc/types';
import { ipc } from '../ipc';

export class DocumentCalls {
  importImage(bytes: FileBytes, mimeType: string, filename?: string | null): Promise<DocumentDto> {
    return ipc.image.import(bytes, mimeType, filename);
  }
  importImagePath(path: string): Promise<DocumentDto> {
    return ipc.image.importPath(path);
  }
  transformDocument(docId: string, op: TransformOp): Promise<DocumentDto> {
    return ipc.image.transform(docId, op);
  }
  previewChart(docId: string, params: QuantizeParams): Promise<PatternDto> {
    return ipc.pattern.generate(docId, params);
  }
}
