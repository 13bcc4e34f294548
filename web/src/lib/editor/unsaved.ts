// Questions asked before work is thrown away.

/** Asked before New or Open discard a project with unsaved changes. */
export function discardQuestion(action: 'new' | 'open', title: string): string {
  const name = title ? `“${title}”` : 'the open project';
  const then = action === 'new' ? 'start a new project' : 'open another project';
  return `Discard the unsaved changes to ${name} and ${then}?\n\nThey have not been saved.`;
}
