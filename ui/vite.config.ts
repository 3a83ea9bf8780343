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

// Three libraries of the kit do at once what the page's first tasks cannot afford. The menus' and
// pickers' library works out the reading direction of the browser's language as its module is
// evaluated (the first such look-up loads the browser's locale data, most of the script's
// evaluation), and makes a collator for typing ahead in each list as the list is made (the first
// collator loads the collation data: the environment picker took 60 to 80 ms to draw). The first
// waits until a component asks for the language (app.tsx loads the locale data while the answer
// that lets the first view be drawn is on its way), the second until a key is typed in a list. The resizable
// panels read their root's width as they are made, which lays the whole page out in the middle of
// the task drawing it; they take the width from their resize observer instead, whose first report
// comes once the frame is laid out, before it is painted. The build fails if a text is not found,
// so an update of a library cannot undo it unseen.
const KOBALTE = /@kobalte\/core\/dist\/chunk\/[^/]+\.jsx?$/;
const DEFERRALS: { file: RegExp; from: string | RegExp; to: string }[] = [
  { file: KOBALTE, from: 'var currentLocale = getDefaultLocale();', to: 'var currentLocale;' },
  { file: KOBALTE, from: /createSignal(\d*)\(currentLocale\)/g, to: 'createSignal$1(currentLocale ??= getDefaultLocale())' },
  { file: KOBALTE, from: /return createMemo\d*\(\(\) => \{\n(\s*)const key = cacheKey\(\);/, to: 'return (() => {\n$1const key = cacheKey();' },
  { file: /@corvu\/utils\/dist\/create\/size\.jsx?$/, from: /( *)syncSize\(element\);\n(\s*)const observer/, to: '$2const observer' },
];
function deferredLibraryWork(): Plugin {
  const applied = new Set<number>();
  return {
    name: 'quenlade-deferred-library-work',
    enforce: 'pre',
    // The development server hands the libraries to the page prebundled, past this plugin.
    apply: 'build',
    transform(code, id) {
      let out = code;
      DEFERRALS.forEach((d, i) => {
        if (!d.file.test(id)) return;
        const next = out.replace(d.from as RegExp, d.to);
        if (next === out) return;
        out = next;
        applied.add(i);
      });
      return out === code ? null : { code: out, map: null };
    },
    buildEnd(error) {
      if (error) return;
      const missing = DEFERRALS.filter((_, i) => !applied.has(i));
      if (missing.length > 0) this.error(`library code changed: not found ${missing.map((d) => String(d.from)).join(', ')}`);
    },
  };
}

// The page is a module graph: the first view's code in the entry, every screen, tab body and the
// editor in chunks of their own that are fetched when first shown. The shell serves them from its
// own scheme (registered as one that modules may be fetched from) under its CSP: scripts only from
// the page's origin, no eval.
export default defineConfig({
  plugins: [lightIcons(), deferredLibraryWork(), solid()],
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
