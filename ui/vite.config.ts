import { defineConfig } from 'vite';
import solid from 'vite-plugin-solid';

// The page is a module graph: the first view's code in the entry, every screen, tab body and the
// editor in chunks of their own that are fetched when first shown. The shell serves them from its
// own scheme (registered as one that modules may be fetched from) under its CSP: scripts only from
// the page's origin, no eval.
export default defineConfig({
  plugins: [solid()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // A chunk's imports are fetched by the module loader itself; the helper's polyfill would add
    // a script to the first view that every engine the page runs in does without.
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    chunkSizeWarningLimit: 2000,
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
});
