import { render } from 'solid-js/web';
import { Client } from './api/client';
import { chooseTransport } from './api/transport';
import { App } from './app';
import './styles.css';

const client = new Client(chooseTransport(window as unknown as Parameters<typeof chooseTransport>[0]));
render(() => <App client={client} />, document.getElementById('root')!);
