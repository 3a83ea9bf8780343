import { defineConfig, type Plugin } from 'vite';
import solid from 'vite-plugin-solid';

// The shell serves ui/dist from its own scheme under its own CSP: scripts only from files, no
// eval. The application is one classic script, so it loads wherever a module script would need
// the scheme to allow cross-origin fetches.
function classicScript(): Plugin {
  return {
    name: 'quenlade-classic-script',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/<script type="module" crossorigin src=/g, '<script defer src=').replace(/ crossorigin href=/g, ' href='),
    },
  };
}

export default defineConfig({
  plugins: [solid(), classicScript()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: { format: 'iife', inlineDynamicImports: true },
    },
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
});
