// Two small views the settings host: About (the build's name, version and kind) and the system
// proxy as the operating system reports it, which requests set to "system" follow.

import RefreshCw from 'lucide-solid/icons/refresh-cw';
import { createResource, Show } from 'solid-js';
import type { Client } from '../../api/client';
import { Button, Facts, InlineError, Note, Skeleton } from '../../kit';
import { errorSentence } from '../../model/format';
import './about.css';

interface AppInfo {
  name: string;
  version: string;
  build: string;
}

export function AboutView(props: { client: Client }) {
  const [info] = createResource(() => props.client.call<AppInfo>('app_info'));
  return (
    <section class="about" aria-label="About" data-testid="about">
      <Show when={!info.error} fallback={<InlineError>{errorSentence(info.error, 'read what this build is')}</InlineError>}>
        <Show when={info()} fallback={<Skeleton lines={1} />}>
          {(i) => (
            <Facts
              items={[
                { label: 'Application', value: i().name, testId: 'about-name' },
                { label: 'Version', value: i().version, testId: 'about-version' },
                { label: 'Build', value: i().build, testId: 'about-build' },
              ]}
            />
          )}
        </Show>
      </Show>
    </section>
  );
}

export interface SystemProxy {
  auto_detect: boolean;
  pac: string | null;
  http: string | null;
  https: string | null;
  all: string | null;
  bypass: string[];
}

// The lines of a system proxy record as shown, none when the system sets no proxy at all.
export function proxyLines(p: SystemProxy): [string, string][] {
  const lines: [string, string][] = [];
  if (p.auto_detect) lines.push(['Auto-discovery', 'on']);
  if (p.pac) lines.push(['Configuration file', p.pac]);
  if (p.http) lines.push(['HTTP', p.http]);
  if (p.https) lines.push(['HTTPS', p.https]);
  if (p.all) lines.push(['SOCKS', p.all]);
  if (p.bypass.length > 0) lines.push(['Bypassed', p.bypass.join(', ')]);
  return lines;
}

export function SystemProxyView(props: { client: Client }) {
  const [proxy, { refetch }] = createResource(() => props.client.call<SystemProxy>('system_proxy'));
  return (
    <div class="system-proxy" data-testid="system-proxy">
      <div class="system-proxy-head">
        <Note>Requests whose proxy is “system” use what the operating system reports.</Note>
        <Button variant="quiet" size="sm" icon={RefreshCw} busy={proxy.loading} onClick={() => void refetch()} testId="system-proxy-refresh">
          Read again
        </Button>
      </div>
      <Show when={proxy.error}>
        <InlineError testId="system-proxy-error">{errorSentence(proxy.error, 'read the system proxy')}</InlineError>
      </Show>
      <Show when={!proxy.error && proxy()}>
        {(p) => (
          <Show when={proxyLines(p()).length > 0} fallback={<Note testId="system-proxy-none">The system sets no proxy: requests go direct.</Note>}>
            <dl class="system-proxy-lines" data-testid="system-proxy-lines">
              {proxyLines(p()).map(([k, v]) => (
                <>
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </>
              ))}
            </dl>
          </Show>
        )}
      </Show>
    </div>
  );
}
