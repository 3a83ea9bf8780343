import './styles.css';
import { render } from 'solid-js/web';
import { Client } from './api/client';
import { chooseTransport } from './api/transport';
import { App } from './app';

// The front end's development server serves the page on a port of its own, not the host's.
const client = new Client(chooseTransport(window as unknown as Parameters<typeof chooseTransport>[0], import.meta.env.DEV));
const root = document.getElementById('root')!;
// The first render runs as a task of its own, after the script's evaluation: the two together
// held the page's thread for over 100 ms on two busy cores. The page's own markup draws the
// frame's outline until then; the application takes its place.
setTimeout(() => {
  root.textContent = '';
  render(() => <App client={client} />, root);
}, 0);
// The menus' library reads the reading direction of the browser's language when its first menu
// is made (vite.config.ts), and the first look-up loads the browser's locale data. Loaded here, in
// a task of its own after the first view's while the first reads are out, the header's task finds
// it at hand.
setTimeout(() => {
  try {
    new Intl.Locale(navigator.language || 'en-US').maximize();
  } catch {
    // A language the engine does not know: the library falls back as it would have.
  }
}, 0);
