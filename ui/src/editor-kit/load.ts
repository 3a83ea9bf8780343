// Loads the editor script once, on the first editor shown. The shell's page is one classic
// script (its scheme serves no module graph), so the editor comes as a second classic script
// next to it, found from the page script's own address; the development server serves modules
// and imports it directly.

import { KIT_FILE, KIT_GLOBAL, type EditorKit } from './types';

// Read while the page's script runs: later there is no current script.
const pageScript = typeof document !== 'undefined' ? (document.currentScript as HTMLScriptElement | null)?.src ?? null : null;

let loading: Promise<EditorKit> | null = null;

export function editorKitAddress(scriptSrc: string | null, baseUri: string): string {
  return scriptSrc ? new URL(KIT_FILE, scriptSrc).href : new URL(`assets/${KIT_FILE}`, baseUri).href;
}

function fromScript(): Promise<EditorKit> {
  return new Promise((resolve, reject) => {
    const held = () => (window as unknown as Record<string, EditorKit | undefined>)[KIT_GLOBAL];
    if (held()) return resolve(held()!);
    const script = document.createElement('script');
    script.src = editorKitAddress(pageScript, document.baseURI);
    script.onload = () => (held() ? resolve(held()!) : reject(new Error('the editor script defined no editor')));
    script.onerror = () => reject(new Error('the editor script did not load'));
    document.head.appendChild(script);
  });
}

export function loadEditorKit(): Promise<EditorKit> {
  if (!loading) {
    loading = (import.meta.env.DEV ? import('./kit') : fromScript()).catch((error: unknown) => {
      // A later editor tries again.
      loading = null;
      throw error;
    });
  }
  return loading;
}
