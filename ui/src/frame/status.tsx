// The window's status bar: the active environment (a card shows its variables and switches it), the workspace's sync
// state, the browser agent, the proxy requests go through, and the version. Each fact is read
// with the command that owns it, again whenever the frame says something may have changed.

import Globe from 'lucide-solid/icons/globe';
import Network from 'lucide-solid/icons/network';
import Plug from 'lucide-solid/icons/plug';
import { createEffect, createSignal, Show } from 'solid-js';
import { StatusBar, StatusItem } from '../kit';
import { EnvironmentQuickLook } from '../views/environments/quick_look';
import type { AppState } from '../state';
import { SyncBadge, type SyncStatus } from '../views/account/account';
import type { AgentStatus } from '../views/settings/agent';
import './frame.css';

interface SettingsView {
  requests?: { proxy?: string };
}

export function proxyText(proxy: string | undefined): string {
  if (proxy === 'system') return 'System proxy';
  if (proxy === undefined || proxy === '' || proxy === 'none') return 'No proxy';
  try {
    return `Proxy ${new URL(proxy).host}`;
  } catch {
    return 'No proxy';
  }
}

export function FrameStatus(props: { state: AppState; sync: SyncStatus | null; refresh: () => number; onOpen: (screen: 'settings') => void }) {
  const s = props.state;
  const [version, setVersion] = createSignal<string | null>(null);
  const [agent, setAgent] = createSignal<AgentStatus | null>(null);
  const [proxy, setProxy] = createSignal<string | null>(null);
  void s.client
    .call<{ version?: string }>('app_info')
    .then((i) => setVersion(i.version ?? null))
    .catch(() => undefined);
  createEffect(() => {
    props.refresh();
    // Outside the desktop the agent is not there to ask about.
    if (s.client.insideShell) void s.client.call<AgentStatus>('agent_get').then(setAgent, () => setAgent(null));
    void s.client.call<SettingsView>('settings_get').then(
      (v) => setProxy(proxyText(v.requests?.proxy)),
      () => setProxy(null),
    );
  });
  const environments = () => s.environments().filter((e) => !e.globals);
  const active = () => environments().find((e) => e.id === s.activeEnvironment()) ?? null;
  return (
    <StatusBar testId="status-bar">
      <EnvironmentQuickLook
        state={s}
        label={`Active environment: ${active()?.name ?? 'none'}. Look at its variables or switch environment`}
        class="k-status-item k-status-button f-status-env"
        placement="top-start"
        switcher
        testId="status-environment"
        trigger={
          <span>
            <span class="f-env-swatch" style={{ background: active()?.colour ?? undefined }} classList={{ 'f-env-none': !active() }} aria-hidden="true" />
            <span data-testid="status-environment-name">{active()?.name ?? 'No environment'}</span>
            <Show when={active()?.protected}>
              <span class="f-env-protected">protected</span>
            </Show>
          </span>
        }
      />
      <Show
        when={props.sync?.workspace}
        fallback={
          <StatusItem icon={Globe} title="This workspace is kept on this computer only." testId="status-local">
            Local workspace
          </StatusItem>
        }
      >
        <span class="f-status-sync">
          <SyncBadge state={s} status={props.sync} />
        </span>
      </Show>
      <Show when={agent()?.available}>
        <StatusItem
          icon={Plug}
          tone={agent()!.enabled ? (agent()!.error ? 'bad' : 'good') : 'neutral'}
          title={agent()!.error ?? 'The browser agent lets a paired browser send through this app.'}
          onClick={() => props.onOpen('settings')}
          testId="status-agent"
        >
          {agent()!.enabled ? (agent()!.port ? `Agent on port ${agent()!.port}` : 'Agent on') : 'Agent off'}
        </StatusItem>
      </Show>
      <Show when={proxy()}>
        <StatusItem icon={Network} title="Where requests go out through, from the request settings." onClick={() => props.onOpen('settings')} testId="status-proxy">
          {proxy()}
        </StatusItem>
      </Show>
      <Show when={version()}>
        <StatusItem end testId="status-version" title="The version of this app">
          Quenlade {version()}
        </StatusItem>
      </Show>
    </StatusBar>
  );
}
