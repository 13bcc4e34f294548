// Script interface of the shell's dialog service. Each call is a "plugin:dialog|…" command over
// the call bridge; a cancelled dialog resolves with null.
import { invoke } from '../core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageButtons =
  string | { ok: string; cancel: string } | { yes: string; no: string; cancel: string } | { ok: string };

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: MessageButtons;
}

export type MessageButtonsWire =
  | string
  | { OkCancelCustom: [string, string] }
  | { YesNoCancelCustom: [string, string, string] }
  | { OkCustom: string };

/** The wire form of a buttons value: text unchanged, the label records tagged by their shape. */
export function buttonsToWire(buttons: MessageButtons | undefined): MessageButtonsWire | undefined {
  if (buttons === undefined || typeof buttons === 'string') return buttons;
  if ('yes' in buttons) return { YesNoCancelCustom: [buttons.yes, buttons.no, buttons.cancel] };
  if ('cancel' in buttons) return { OkCancelCustom: [buttons.ok, buttons.cancel] };
  return { OkCustom: buttons.ok };
}

function withoutUndefined(record: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) if (value !== undefined) out[key] = value;
  return out;
}

export async function open(options: OpenDialogOptions = {}): Promise<string | null> {
  const path = await invoke<string | null>('plugin:dialog|open', { options: Object.freeze({ ...options }) });
  return path ?? null;
}

export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  const path = await invoke<string | null>('plugin:dialog|save', { options: Object.freeze({ ...options }) });
  return path ?? null;
}

export function message(text: string, options: MessageDialogOptions = {}): Promise<string> {
  return invoke<string>(
    'plugin:dialog|message',
    withoutUndefined({
      message: String(text),
      title: options.title,
      kind: options.kind,
      buttons: buttonsToWire(options.buttons),
    }),
  );
}
