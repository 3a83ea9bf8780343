// A quick look at the active environment: its variables as requests will read them (a secret's
// value masked, as the page never holds it), with the way to edit it, opened from the status bar
// and the header.

import Pencil from 'lucide-solid/icons/pencil';
import { createSignal, For, Show, type JSX } from 'solid-js';
import type { EnvironmentView, Uuid } from '../../api/types';
import { Button, Popover } from '../../kit';
import { MASK } from '../../model/variables';
import type { AppState } from '../../state';
import './quick_look.css';

// The button and its card; `switcher` adds the choice of another environment.
export function EnvironmentQuickLook(props: {
  state: AppState;
  trigger: JSX.Element;
  label: string;
  class?: string;
  placement?: 'bottom-end' | 'top-start';
  switcher?: boolean;
  testId: string;
}) {
  const s = props.state;
  const [open, setOpen] = createSignal(false);
  const environments = () => s.environments().filter((e) => !e.globals);
  const active = () => environments().find((e) => e.id === s.activeEnvironment()) ?? null;
  // The variables are those of the read the editor's references use, once it is of this environment.
  const view = (): EnvironmentView | null => {
    const v = s.scopeEnvironments().environment;
    return v && v.id === active()?.id ? v : null;
  };
  const choose = (id: Uuid | null) => {
    s.chooseEnvironment(id);
    setOpen(false);
  };
  return (
    <Popover
      label={props.label}
      class={props.class}
      placement={props.placement}
      trigger={props.trigger}
      open={open()}
      onOpenChange={setOpen}
      testId={props.testId}
      cardTestId="environment-look"
      title={
        <>
          <span class="f-env-swatch" style={{ background: active()?.colour ?? undefined }} classList={{ 'f-env-none': !active() }} aria-hidden="true" />
          <span class="env-look-name">{active()?.name ?? 'No environment'}</span>
          <Show when={active()?.protected}>
            <span class="f-env-protected">protected</span>
          </Show>
        </>
      }
    >
      <Show
        when={active()}
        fallback={<p class="env-look-note">No environment is active: requests read the variables of their collection and the globals.</p>}
      >
        {(env) => (
          <>
            <Show when={view()} fallback={<p class="env-look-note">Reading its variables…</p>}>
              {(v) => (
                <Show when={v().variables.length > 0} fallback={<p class="env-look-note">It has no variables yet.</p>}>
                  <dl class="env-look-vars" data-testid="environment-look-variables">
                    <For each={v().variables}>
                      {(x) => (
                        <div class="env-look-var" classList={{ 'env-look-off': !x.enabled }} data-testid="environment-look-variable">
                          <dt>{x.name}</dt>
                          <dd classList={{ 'env-look-masked': x.secret }} aria-label={x.secret ? 'secret, hidden' : undefined}>
                            {x.secret ? MASK : x.value === '' || x.value === null ? '(empty)' : x.value}
                          </dd>
                          <Show when={x.secret || !x.enabled}>
                            <dd class="env-look-tag">{!x.enabled ? 'off' : 'secret'}</dd>
                          </Show>
                        </div>
                      )}
                    </For>
                  </dl>
                </Show>
              )}
            </Show>
            <div class="env-look-actions">
              <Button
                size="sm"
                icon={Pencil}
                onClick={() => {
                  s.openEnvironment(env().id);
                  setOpen(false);
                }}
                testId="environment-look-edit"
              >
                Edit variables
              </Button>
            </div>
          </>
        )}
      </Show>
      <Show when={props.switcher}>
        <div class="env-look-switch" role="group" aria-label="Switch environment">
          <span class="env-look-heading">Switch to</span>
          <For each={[null, ...environments()]}>
            {(e) => (
              <button
                type="button"
                class="env-look-option"
                aria-pressed={(active()?.id ?? null) === (e?.id ?? null)}
                onClick={() => choose(e?.id ?? null)}
                data-testid="status-environment-option"
              >
                <span class="f-env-swatch" style={{ background: e?.colour ?? undefined }} classList={{ 'f-env-none': !e }} aria-hidden="true" />
                {e?.name ?? 'No environment'}
              </button>
            )}
          </For>
        </div>
      </Show>
    </Popover>
  );
}
