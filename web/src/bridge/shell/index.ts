// Script interface of the shell's link-opening service.
import { invoke } from '../core';

export function open(address: string): Promise<unknown> {
  return invoke('plugin:shell|open', { path: address });
}
