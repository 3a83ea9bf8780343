import { defineConfig } from 'vite';
import { KIT_FILE, KIT_GLOBAL } from './src/editor-kit/types';

// The editor (CodeMirror and its languages) as a classic script of its own next to the page's,
// loaded the first time an editor is shown; see src/editor-kit/load.ts.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist/assets',
    emptyOutDir: false,
    target: 'es2022',
    copyPublicDir: false,
    lib: { entry: 'src/editor-kit/kit.ts', formats: ['iife'], name: KIT_GLOBAL, fileName: () => KIT_FILE },
  },
});
