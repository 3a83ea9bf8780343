import { defineConfig } from 'vite';
import solid from 'vite-plugin-solid';

// The shell serves ui/dist under its own CSP: scripts only from files (no inline module
// preloads), no eval.
export default defineConfig({
  plugins: [solid()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2000,
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
});
