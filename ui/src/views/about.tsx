// Two small views the settings host: About (the build's name, version and kind) and the system
// proxy as the operating system reports it, which requests set to "system" follow.

import { createResource, For, Show } from 'solid-js';
import { Button } from '../kit';
import type { Client } from '../api/client';
import { describe } from '../api/errors';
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
      <Show when={info()} fallback={<Show when={info.error}><p class="field-error">{describe(info.error)}</p></Show>}>
        {(i) => (
          <dl class="facts">
            <dt>Application</dt>
            <dd data-testid="about-name">{i().name}</dd>
            <dt>Version</dt>
            <dd data-testid="about-version">{i().version}</dd>
            <dt>Build</dt>
            <dd data-testid="about-build">{i().build}</dd>
          </dl>
        )}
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
      <p class="hint">
        Requests whose proxy is “system” use what the operating system reports:{' '}
        <Button variant="quiet" size="sm" onClick={() => void refetch()} testId="system-proxy-refresh">
          Read again
        </Button>
      </p>
      <Show when={proxy.error}>
        <p class="field-error" data-testid="system-proxy-error">{describe(proxy.error)}</p>
      </Show>
      <Show when={proxy()}>
        {(p) => (
          <Show when={proxyLines(p()).length > 0} fallback={<p data-testid="system-proxy-none">The system sets no proxy: requests go direct.</p>}>
            <dl class="facts" data-testid="system-proxy-lines">
              <For each={proxyLines(p())}>
                {([k, v]) => (
                  <>
                    <dt>{k}</dt>
                    <dd>{v}</dd>
                  </>
                )}
              </For>
            </dl>
          </Show>
        )}
      </Show>
    </div>
  );
}
