// The workspace's certificates: client certificates (with their keys) and CA certificates, each
// for a host, listed with kind, host, subject and expiry. PEM files are added as they are; a
// PKCS#12 file comes with its passphrase. Key and passphrase go to the command and nowhere else.

import ShieldCheck from 'lucide-solid/icons/shield-check';
import Trash from 'lucide-solid/icons/trash';
import { createSignal, onMount, Show } from 'solid-js';
import type { Uuid } from '../../api/types';
import { Badge, Button, EmptyState, FilePicker, FormActions, FormGrid, IconButton, InlineError, Page, PageSection, SegmentedControl, Table, TextField } from '../../kit';
import { absoluteTime, errorSentence, relativeTime } from '../../model/format';
import type { AppState } from '../../state';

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

// "in 11 months" for a certificate still good, "expired 3 days ago" for one that is not.
function expiry(at: string): { text: string; expired: boolean } {
  const t = new Date(at).getTime();
  if (Number.isNaN(t)) return { text: at, expired: false };
  const expired = t < Date.now();
  return { text: expired ? `expired ${relativeTime(at)}` : `expires ${relativeTime(at)}`, expired };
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
  const [passphraseError, setPassphraseError] = createSignal<string | null>(null);
  // Each add clears the form; the pickers are drawn anew so they forget their file.
  const [round, setRound] = createSignal(0);

  const load = async () => {
    try {
      setRows(await s.client.call<CertificateView[]>('certificates_list'));
    } catch (e) {
      setError(errorSentence(e, 'read the certificates'));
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
    setRound(round() + 1);
  };
  const add = async () => {
    setError(null);
    setPassphraseError(null);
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
      // A wrong passphrase is said at its field.
      if (mode() === 'pkcs12' && (e as { kind?: string }).kind === 'denied') setPassphraseError(errorSentence(e));
      else setError(errorSentence(e, 'add the certificate'));
    }
  };
  const remove = async (id: Uuid) => {
    try {
      await s.client.call('certificate_delete', { id });
    } catch (e) {
      setError(errorSentence(e, 'delete the certificate'));
    }
    await load();
  };
  const readText = async (file: File, into: (t: string) => void) => into(await file.text());
  const ready = () => name().trim() !== '' && host().trim() !== '' && (mode() === 'pem' ? certificate() !== '' : bundle() !== null);

  return (
    <Page title="Certificates" subtitle="Client certificates sent to a host, and the authorities a host's certificate is checked against." onClose={props.onClose} closeTestId="certificates-close" testId="certificates">
      <Show when={error()}>
        <InlineError testId="certificate-error">{error()}</InlineError>
      </Show>
      <PageSection title="Stored certificates">
        <Table
          label="Stored certificates"
          testId="certificate-list"
          rowTestId="certificate"
          rows={rows()}
          rowKey={(c) => c.id}
          columns={[
            { key: 'kind', header: 'Kind', width: '92px', text: (c) => (c.kind === 'ca' ? 'CA' : 'Client'), cell: (c) => <Badge kind="state" tone={c.kind === 'ca' ? 'accent' : 'neutral'}>{c.kind === 'ca' ? 'CA' : 'Client'}</Badge> },
            { key: 'name', header: 'Name', width: '18%', text: (c) => c.name },
            { key: 'host', header: 'Host', width: '22%', mono: true, text: (c) => c.host, cell: (c) => <span data-testid="certificate-host">{c.host}</span> },
            { key: 'subject', header: 'Subject', text: (c) => c.subject, cell: (c) => <span data-testid="certificate-subject">{c.subject}</span> },
            {
              key: 'expires',
              header: 'Expires',
              width: '150px',
              text: (c) => absoluteTime(c.expires),
              cell: (c) => {
                const e = expiry(c.expires);
                return e.expired ? <Badge kind="state" tone="bad">{e.text}</Badge> : <span>{e.text}</span>;
              },
            },
            {
              key: 'actions',
              header: '',
              width: '48px',
              align: 'end',
              cell: (c) => <IconButton label={`Delete ${c.name}`} icon={Trash} variant="danger" size="sm" onClick={() => void remove(c.id)} testId="certificate-delete" />,
            },
          ]}
          empty={<EmptyState compact icon={ShieldCheck} title="No certificates yet." text="Add a client certificate for a host that asks for one, or a CA certificate for a host signed by your own authority." />}
        />
      </PageSection>
      <PageSection title="Add a certificate">
        {/* Wide enough for a labelled choice of two on one line; it takes a row of its own when the window is not. */}
        <FormGrid min="290px">
          <SegmentedControl
            label="Format"
            labelHidden={false}
            options={[
              { value: 'pem', label: 'PEM files' },
              { value: 'pkcs12', label: 'PKCS#12 file' },
            ]}
            value={mode()}
            onChange={setMode}
            testId="certificate-mode"
          />
          {/* A PKCS#12 file holds a client's certificate and key: only PEM files can be an authority's. */}
          <Show when={mode() === 'pem'}>
            <SegmentedControl
              label="Kind"
              labelHidden={false}
              options={[
                { value: 'client', label: 'Client certificate' },
                { value: 'ca', label: 'CA certificate' },
              ]}
              value={kind()}
              onChange={setKind}
              testId="certificate-kind"
            />
          </Show>
        </FormGrid>
        <FormGrid min="220px">
          <TextField label="Name" value={name()} onInput={setName} placeholder="Staging client" testId="certificate-name" />
          <TextField label="Host" value={host()} onInput={setHost} placeholder="api.example.com:8443" mono testId="certificate-host-input" />
        </FormGrid>
        <Show keyed when={`${mode()}-${round()}`}>
          <FormGrid min="220px">
            <Show
              when={mode() === 'pem'}
              fallback={
                <>
                  <FilePicker label="PKCS#12 file" accept=".p12,.pfx" onFile={(f) => void base64Of(f).then(setBundle)} testId="certificate-pkcs12" />
                  <TextField label="Passphrase" type="password" value={passphrase()} onInput={setPassphrase} error={passphraseError()} autocomplete="off" testId="certificate-passphrase" />
                </>
              }
            >
              <FilePicker label="Certificate (PEM)" accept=".pem,.crt,.cer" onFile={(f) => void readText(f, setCertificate)} testId="certificate-file" />
              <Show when={kind() === 'client'}>
                <FilePicker label="Key (PEM)" accept=".pem,.key" description="Sent to the command only; never shown again." onFile={(f) => void readText(f, setKey)} testId="certificate-key-file" />
              </Show>
            </Show>
          </FormGrid>
        </Show>
        <FormActions>
          <Button variant="primary" disabled={!ready()} onClick={() => void add()} testId="certificate-add">
            Add certificate
          </Button>
        </FormActions>
      </PageSection>
    </Page>
  );
}
