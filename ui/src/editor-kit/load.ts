// Loads the editor (CodeMirror and its languages, a chunk of its own) once, on the first editor
// shown, so the first view's script holds none of it.

import type { EditorKit } from './types';

let loading: Promise<EditorKit> | null = null;

export function loadEditorKit(): Promise<EditorKit> {
  if (!loading) {
    loading = import('./kit').catch((error: unknown) => {
      // A later editor tries again.
      loading = null;
      throw error;
    });
  }
  return loading;
}
