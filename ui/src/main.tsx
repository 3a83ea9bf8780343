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
