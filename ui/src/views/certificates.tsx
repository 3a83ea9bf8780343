// The workspace's certificates: client certificates (with their keys) and CA certificates, each
// for a host, listed with kind, host, subject and expiry. PEM files are added as they are; a
// PKCS#12 file comes with its passphrase. Key and passphrase go to the command and nowhere else.

import { createSignal, For, onMount, Show } from 'solid-js';
import { describe } from '../api/errors';
import type { Uuid } from '../api/types';
import type { AppState } from '../state';

interface CertificateView {
  id: Uuid;
  kind: 'client' | 'ca';
  name: string;
  host: string;
  subject: string;
  expires: string;
}

async function base64Of(file: File): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function CertificatesScreen(props: { state: AppState; onClose: () => void }) {
  const s = props.state;
  const [rows, setRows] = createSignal<CertificateView[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [mode, setMode] = createSignal<'pem' | 'pkcs12'>('pem');
  const [kind, setKind] = createSignal<'client' | 'ca'>('client');
  const [name, setName] = createSignal('');
  const [host, setHost] = createSignal('');
  const [certificate, setCertificate] = createSignal('');
  const [key, setKey] = createSignal('');
  const [bundle, setBundle] = createSignal<string | null>(null);
  const [passphrase, setPassphrase] = createSignal('');

  const load = async () => {
    try {
      setRows(await s.client.call<CertificateView[]>('certificates_list'));
    } catch (e) {
      setError(describe(e));
    }
  };
  onMount(() => void load());
  const reset = () => {
    setName('');
    setHost('');
    setCertificate('');
    setKey('');
    setBundle(null);
    setPassphrase('');
  };
  const add = async () => {
    setError(null);
    try {
      if (mode() === 'pem') {
        await s.client.call('certificate_add', {
          kind: kind(),
          name: name(),
          host: host(),
          certificate: certificate(),
          key: kind() === 'client' && key() !== '' ? key() : null,
        });
      } else {
        await s.client.call('certificate_import', { name: name(), host: host(), file: bundle() ?? '', passphrase: passphrase() });
      }
      reset();
      await load();
    } catch (e) {
      setError(describe(e));
    }
  };
  const remove = async (id: Uuid) => {
    try {
      await s.client.call('certificate_delete', { id });
    } catch (e) {
      setError(describe(e));
    }
    await load();
  };
  const readText = async (file: File | undefined, into: (t: string) => void) => {
    if (file) into(await file.text());
  };

  return (
    <section class="runner" data-testid="certificates">
      <header class="runner-bar">
        <h2>Certificates</h2>
        <span class="spacer" />
        <button onClick={() => props.onClose()} data-testid="certificates-close">Close</button>
      </header>
      <table class="rows" data-testid="certificate-list">
        <thead>
          <tr>
            <th>Kind</th>
            <th>Name</th>
            <th>Host</th>
            <th>Subject</th>
            <th>Expires</th>
            <th />
          </tr>
        </thead>
        <tbody>
          <For each={rows()}>
            {(c) => (
              <tr data-testid="certificate">
                <td>{c.kind === 'ca' ? 'CA' : 'Client'}</td>
                <td>{c.name}</td>
                <td data-testid="certificate-host">{c.host}</td>
                <td data-testid="certificate-subject">{c.subject}</td>
                <td>{c.expires}</td>
                <td>
                  <button class="danger" onClick={() => void remove(c.id)} data-testid="certificate-delete">
                    Delete
                  </button>
                </td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <div class="runner-form">
        <label>
          Add
          <select value={mode()} onChange={(e) => setMode(e.currentTarget.value as 'pem' | 'pkcs12')} data-testid="certificate-mode">
            <option value="pem">PEM certificate and key</option>
            <option value="pkcs12">PKCS#12 file</option>
          </select>
        </label>
        <Show when={mode() === 'pem'}>
          <label>
            Kind
            <select value={kind()} onChange={(e) => setKind(e.currentTarget.value as 'client' | 'ca')} data-testid="certificate-kind">
              <option value="client">Client certificate</option>
              <option value="ca">CA certificate</option>
            </select>
          </label>
        </Show>
        <label>
          Name
          <input value={name()} onInput={(e) => setName(e.currentTarget.value)} data-testid="certificate-name" />
        </label>
        <label>
          Host
          <input value={host()} placeholder="api.example.com:8443" onInput={(e) => setHost(e.currentTarget.value)} data-testid="certificate-host-input" />
        </label>
        <Show
          when={mode() === 'pem'}
          fallback={
            <>
              <label>
                PKCS#12 file
                <input type="file" onChange={(e) => { const f = e.currentTarget.files?.[0]; if (f) void base64Of(f).then(setBundle); }} data-testid="certificate-pkcs12" />
              </label>
              <label>
                Passphrase
                <input type="password" value={passphrase()} onInput={(e) => setPassphrase(e.currentTarget.value)} data-testid="certificate-passphrase" />
              </label>
            </>
          }
        >
          <label>
            Certificate (PEM)
            <input type="file" onChange={(e) => void readText(e.currentTarget.files?.[0], setCertificate)} data-testid="certificate-file" />
          </label>
          <Show when={kind() === 'client'}>
            <label>
              Key (PEM)
              <input type="file" onChange={(e) => void readText(e.currentTarget.files?.[0], setKey)} data-testid="certificate-key-file" />
            </label>
          </Show>
        </Show>
        <button
          disabled={name().trim() === '' || host().trim() === '' || (mode() === 'pem' ? certificate() === '' : bundle() === null)}
          onClick={() => void add()}
          data-testid="certificate-add"
        >
          Add
        </button>
      </div>
      <Show when={error()}>
        <p class="field-error" data-testid="certificate-error">{error()}</p>
      </Show>
    </section>
  );
}
