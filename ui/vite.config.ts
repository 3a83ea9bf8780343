import { defineConfig, type Plugin } from 'vite';
import solid from 'vite-plugin-solid';

// Every `lucide-solid/icons/<name>` import becomes the icon's shapes drawn by kit/icon_of.ts, with
// the same attributes as the library's own component and a fraction of its cost.
function lightIcons(): Plugin {
  const prefix = '\0quenlade-icon:';
  return {
    name: 'quenlade-light-icons',
    enforce: 'pre',
    resolveId(source, importer) {
      if (!source.startsWith('lucide-solid/icons/') || importer?.startsWith(prefix)) return null;
      return prefix + source.slice('lucide-solid/icons/'.length);
    },
    load(id) {
      if (!id.startsWith(prefix)) return null;
      const name = id.slice(prefix.length);
      return `import { __iconData } from 'lucide-solid/icons/${name}';\nimport { iconOf } from '/src/kit/icon_of.ts';\nexport default iconOf(__iconData);\n`;
    },
  };
}

// The page is a module graph: the first view's code in the entry, every screen, tab body and the
// editor in chunks of their own that are fetched when first shown. The shell serves them from its
// own scheme (registered as one that modules may be fetched from) under its CSP: scripts only from
// the page's origin, no eval.
export default defineConfig({
  plugins: [lightIcons(), solid()],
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
