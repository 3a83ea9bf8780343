import './styles.css';
import { render } from 'solid-js/web';
import { Client } from './api/client';
import { chooseTransport } from './api/transport';
import { App } from './app';

// The front end's development server serves the page on a port of its own, not the host's.
const client = new Client(chooseTransport(window as unknown as Parameters<typeof chooseTransport>[0], import.meta.env.DEV));
const root = document.getElementById('root')!;
// The page's own markup drew the frame's outline until now; the application takes its place.
root.textContent = '';
render(() => <App client={client} />, root);
